/*
 * Moves values between OmclmBigInt and GMP integers, checks a number's invariants, and generates
 * operands and random bytes from a seed. setValue writes the digits, length and sign directly and
 * valueOf reads them back the same way, so a fault in the module's own conversions cannot hide
 * itself. The random source is a plain callback that finds its state through one file-wide
 * pointer, so only one RandomSourceScope may live at a time.
 */
#include "clib/omclm/tests/BigIntTestKit.h"

#include "clib/omclm/frame/clmRandom.h"

#include <cstring>

namespace omclmtest {

mpz_class valueOf(const OmclmBigInt* n)
{
    mpz_class value;
    if (n->length)
        mpz_import(value.get_mpz_t(), n->length, -1, sizeof(uint64_t), 0, 0, n->digits);
    return n->negative ? mpz_class(-value) : value;
}

void setValue(OmclmBigInt* n, const mpz_class& value)
{
    // The size is that of the magnitude: 2^64 has 65 bits and gives (65 + 63) / 64 = 2. GMP
    // reports one bit for 0, so zero still gets storage while its length stays 0.
    const size_t digits = (mpz_sizeinbase(value.get_mpz_t(), 2) + 63) / 64;
    ASSERT_EQ(BigIntK_Reallocate(n, static_cast<uint32_t>(digits + 1), 0), 0);
    std::memset(n->digits, 0, sizeof(uint64_t) * (digits + 1));
    size_t written = 0;
    if (value != 0)
        mpz_export(n->digits, &written, -1, sizeof(uint64_t), 0, 0, value.get_mpz_t());
    n->length = static_cast<uint32_t>(written);
    n->negative = value < 0 ? 1 : 0;
    ASSERT_EQ(BigIntK_VerifyLength(n), 0);
}

::testing::AssertionResult wellFormed(const OmclmBigInt* n)
{
    if (n->marker != OMCLM_BIGINT_MARKER)
        return ::testing::AssertionFailure() << "marker " << n->marker;
    // This must come before the next check, which reads the top digit.
    if (!n->digits)
        return ::testing::AssertionFailure() << "no storage";
    if (n->length && n->digits[n->length - 1] == 0)
        return ::testing::AssertionFailure() << "leading zero digit at " << n->length - 1;
    if (!n->length && n->negative)
        return ::testing::AssertionFailure() << "negative zero";
    if (n->capacity < n->length + 1)
        return ::testing::AssertionFailure() << "capacity " << n->capacity << " for length " << n->length;
    return ::testing::AssertionSuccess();
}

Big::Big() : m_n(omclm_BigIntAllocate())
{
}

Big::Big(const mpz_class& value) : Big()
{
    setValue(m_n, value);
}

Big::~Big()
{
    omclm_BigIntFree(m_n);
}

uint64_t Rng::next()
{
    // A state of 0 would stay 0 for good, which is why the constructor replaces a seed of 0 by 1.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 0x2545F4914F6CDD1Dull;
}

uint64_t Rng::digit()
{
    switch (below(8)) {
    case 0: return ~uint64_t(0);
    case 1: return 0;
    case 2: return uint64_t(1) << 63;
    case 3: return ~uint64_t(0) - below(4);
    default: return next();
    }
}

mpz_class Rng::magnitude(uint32_t digits)
{
    std::vector<uint64_t> words(digits);
    for (auto& w : words)
        w = digit();
    // A zero on top would shorten the number; 1 + below(2^64 - 1) lies between 1 and 2^64 - 1 and
    // cannot overflow.
    if (digits && words.back() == 0)
        words.back() = 1 + below(~uint64_t(0));
    mpz_class value;
    if (digits)
        mpz_import(value.get_mpz_t(), digits, -1, sizeof(uint64_t), 0, 0, words.data());
    return value;
}

mpz_class Rng::signedValue(uint32_t maxDigits)
{
    mpz_class value = magnitude(static_cast<uint32_t>(below(maxDigits + 1)));
    return below(2) ? mpz_class(-value) : value;
}

namespace {

struct SourceState {
    Rng rng{1};
    int answer = 0;
    uint64_t bytes = 0;
    int requests = 0;
};

SourceState* gSource = nullptr;

int serve(void* out, int n, int, OmclmCallerRef)
{
    auto* bytes = static_cast<unsigned char*>(out);
    // Each byte costs one step of the generator, so the stream does not depend on how requests are
    // split.
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(gSource->rng.next() >> 56);
    gSource->bytes += static_cast<uint64_t>(n);
    ++gSource->requests;
    return gSource->answer;
}

} // namespace

RandomSourceScope::RandomSourceScope(uint64_t seed, int answer)
{
    // The state must exist before serve is installed; the destructor goes the other way round.
    gSource = new SourceState;
    gSource->rng = Rng(seed);
    gSource->answer = answer;
    clmSetRandomSource(serve);
}

RandomSourceScope::~RandomSourceScope()
{
    clmSetRandomSource(nullptr);
    delete gSource;
    gSource = nullptr;
}

uint64_t RandomSourceScope::bytesServed() const
{
    return gSource->bytes;
}

int RandomSourceScope::requests() const
{
    return gSource->requests;
}

} // namespace omclmtest
