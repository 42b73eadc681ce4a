// The exponentiation over the 52-bit kernels: numbers move into 52-bit
// limbs and back, the base into Montgomery form through R^2 mod m, then a
// fixed window of five bits over every digit of the exponent. Each window
// costs five squares, one masked read of the whole table and one product
// whatever its bits are, and the number of windows follows only the
// exponent's digit count, so a private exponent's bits show neither in the
// sequence of operations nor in the memory read.
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/bigint/clmMontgomeryIfma.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

using namespace clm::bigint;

namespace {

constexpr int kWindow = 5;
constexpr int kEntries = 1 << kWindow;
constexpr uint64_t kLimbMask = (uint64_t(1) << 52) - 1;

// The digits d[0..len-1] as `stride` 52-bit limbs (the value must fit).
void toLimbs(const uint64_t* d, uint32_t len, uint64_t* limbs, int stride)
{
    unsigned __int128 acc = 0;
    int bits = 0;
    uint32_t next = 0;
    for (int j = 0; j < stride; ++j) {
        if (bits < 52 && next < len) {
            acc |= static_cast<unsigned __int128>(d[next++]) << bits;
            bits += 64;
        }
        limbs[j] = static_cast<uint64_t>(acc) & kLimbMask;
        acc >>= 52;
        bits = bits > 52 ? bits - 52 : 0;
    }
}

// n normalised limbs as `count` 64-bit digits.
void fromLimbs(const uint64_t* limbs, int n, uint64_t* d, uint32_t count)
{
    unsigned __int128 acc = 0;
    int bits = 0, next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        while (bits < 64 && next < n) {
            acc |= static_cast<unsigned __int128>(limbs[next++]) << bits;
            bits += 52;
        }
        d[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
        bits = bits > 64 ? bits - 64 : 0;
    }
}

// Bits pos..pos+4 of e (zeros past its digits). pos is public; the value
// is only ever compared under a mask.
uint64_t windowAt(const OmclmBigInt* e, uint32_t pos)
{
    const uint32_t word = pos / 64, shift = pos % 64;
    uint64_t v = word < e->length ? e->digits[word] >> shift : 0;
    if (shift > 64 - kWindow && word + 1 < e->length)
        v |= e->digits[word + 1] << (64 - shift);
    return v & (kEntries - 1);
}

// x = x - m when x >= m, without a branch on the comparison: both
// differences are formed and one kept by a mask.
void subtractIfNotBelow(uint64_t* x, const uint64_t* m, uint64_t* diff, uint32_t len)
{
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const unsigned __int128 t = static_cast<unsigned __int128>(x[i]) - m[i] - borrow;
        diff[i] = static_cast<uint64_t>(t);
        borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    const uint64_t keep = 0 - borrow; // all ones when x < m
    for (uint32_t i = 0; i < len; ++i)
        x[i] = (x[i] & keep) | (diff[i] & ~keep);
}

// The limb areas of one exponentiation in one block, wiped when it goes.
class Workspace {
public:
    explicit Workspace(int stride) : m_limbs(static_cast<size_t>(stride) * (kEntries + 6))
    {
        m_block = static_cast<uint64_t*>(clmCalloc(m_limbs, sizeof(uint64_t)));
    }
    ~Workspace()
    {
        if (!m_block)
            return;
        clmSecureZero(m_block, m_limbs * sizeof(uint64_t));
        omclm_free(m_block);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    bool ok() const { return m_block != nullptr; }
    uint64_t* at(int index, int stride) { return m_block + static_cast<size_t>(index) * stride; }

private:
    size_t m_limbs;
    uint64_t* m_block = nullptr;
};

} // namespace

extern "C" int clmIfmaModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r)
{
    const int n = clmIfmaLimbs(m->length);
    if (n == 0 || !(m->digits[0] & 1) || e->length == 0)
        return OMCLM_ERR_RANGE;
    const int stride = clmIfmaStride(n);
    Temp base, rr;
    int result = omclm_BigIntMod(g, m, base.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntPowerOfTwo(rr.get(), static_cast<uint32_t>(2 * 52 * n));
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(rr.get(), m, rr.get());
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(r, uint64_t(m->length) + 2, false);
    if (result != OMCLM_SUCCESS)
        return result;
    Workspace work(stride);
    if (!work.ok())
        return OMCLM_ERR_NO_MEMORY;
    uint64_t* table = work.at(0, stride);
    uint64_t* modulus = work.at(kEntries, stride);
    uint64_t* x = work.at(kEntries + 1, stride);
    uint64_t* picked = work.at(kEntries + 2, stride);
    uint64_t* one = work.at(kEntries + 3, stride);
    uint64_t* square = work.at(kEntries + 4, stride); // R^2 mod m
    uint64_t* spare = work.at(kEntries + 5, stride);
    toLimbs(m->digits, m->length, modulus, stride);
    toLimbs(rr.n.digits, rr.n.length, square, stride);
    toLimbs(base.n.digits, base.n.length, spare, stride);
    one[0] = 1;
    const uint64_t k0 = (0 - BigIntK_InvModInt(m->digits[0])) & kLimbMask;

    // table[i] = g^i R (almost reduced); table[0] = R.
    clmIfmaMontMul(table, square, one, modulus, k0, n);
    clmIfmaMontMul(table + stride, spare, square, modulus, k0, n);
    for (int i = 2; i < kEntries; ++i)
        clmIfmaMontMul(table + i * stride, table + (i - 1) * stride, table + stride, modulus, k0, n);

    const uint32_t windows = (64 * e->length + kWindow - 1) / kWindow;
    clmIfmaSelect(x, table, kEntries, windowAt(e, (windows - 1) * kWindow), n);
    for (uint32_t w = windows - 1; w-- > 0;) {
        for (int s = 0; s < kWindow; ++s)
            clmIfmaMontMul(x, x, x, modulus, k0, n);
        clmIfmaSelect(picked, table, kEntries, windowAt(e, w * kWindow), n);
        clmIfmaMontMul(x, x, picked, modulus, k0, n);
    }
    // Out of Montgomery form: x R^-1 is at most m, and m only for x = 0.
    clmIfmaMontMul(x, x, one, modulus, k0, n);
    fromLimbs(x, n, r->digits, m->length);
    subtractIfNotBelow(r->digits, m->digits, spare, m->length);
    r->digits[m->length] = 0;
    r->length = m->length;
    r->negative = 0;
    return BigIntK_VerifyLength(r);
}
