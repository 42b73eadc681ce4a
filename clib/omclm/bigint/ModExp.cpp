// Modular exponentiation: for odd moduli a sliding window over Montgomery
// products (a full product or square, then the reduction), for even ones
// the same window over general operations; the small-base forms multiply by
// a word (or shift) in place of a table.
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/bigint/clmMontgomeryIfma.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

#include <cstring>
#include <utility>

using namespace clm::bigint;

namespace {

// Exponents below 2^20 (the public ones such as 65537) are cheaper bit by
// bit than with any table; longer ones (private exponents among them) take
// a window, and on the 52-bit kernels a fixed one.
constexpr uint32_t kShortExponentBits = 20;

// Whether an exponentiation with an odd modulus and an exponent whose
// highest bit is h takes the 52-bit kernels.
bool wideKernelFits(const OmclmBigInt* m, uint32_t h)
{
    return h >= kShortExponentBits && clmIfmaLimbs(m->length) && clmIfmaUsable();
}

bool bitOf(const OmclmBigInt* e, uint32_t i)
{
    return (e->digits[i / 64] >> (i % 64)) & 1;
}

bool isOne(const OmclmBigInt* n)
{
    return n->length == 1 && n->digits[0] == 1 && !n->negative;
}

// The odd powers g^1, g^3, ... of a window of width w: 2^(w-1) numbers,
// each zeroised when the table goes.
class WindowTable {
public:
    explicit WindowTable(int width) : m_size(1u << (width - 1))
    {
        m_entries = static_cast<OmclmBigInt*>(clmCalloc(m_size, sizeof(OmclmBigInt)));
        if (m_entries)
            for (uint32_t i = 0; i < m_size; ++i)
                BigIntK_Initialize(&m_entries[i]);
    }
    ~WindowTable()
    {
        if (!m_entries)
            return;
        for (uint32_t i = 0; i < m_size; ++i)
            BigIntK_Zeroize(&m_entries[i]);
        omclm_free(m_entries);
    }
    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;

    bool ok() const { return m_entries != nullptr; }
    uint32_t size() const { return m_size; }
    OmclmBigInt* operator[](uint32_t i) { return &m_entries[i]; }

private:
    uint32_t m_size;
    OmclmBigInt* m_entries = nullptr;
};

// The window rule over the exponent's bits h..0: each bit costs one
// square, each window of up to `width` bits one multiplication by the table
// entry of its odd part.
template <class Square, class Multiply>
int slidingWindow(const OmclmBigInt* e, uint32_t h, int width, Square square, Multiply multiply)
{
    int64_t i = h;
    while (i >= 0) {
        int result = square();
        if (result != OMCLM_SUCCESS)
            return result;
        if (!bitOf(e, static_cast<uint32_t>(i))) {
            --i;
            continue;
        }
        uint32_t pattern = 1;
        int bits = 1;
        for (--i; bits < width && i >= 0; --i, ++bits)
            pattern = pattern << 1 | (bitOf(e, static_cast<uint32_t>(i)) ? 1 : 0);
        const int trailing = __builtin_ctz(pattern);
        for (int s = 0; s < bits - 1 - trailing; ++s)
            if ((result = square()) != OMCLM_SUCCESS)
                return result;
        if ((result = multiply((pattern >> trailing) >> 1)) != OMCLM_SUCCESS)
            return result;
        for (int s = 0; s < trailing; ++s)
            if ((result = square()) != OMCLM_SUCCESS)
                return result;
    }
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" int clmDivisionModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r,
                                 uint32_t h)
{
    const int width = h < 96 ? 3 : h < 256 ? 4 : 5;
    WindowTable table(width);
    if (!table.ok())
        return OMCLM_ERR_NO_MEMORY;
    Temp x, square;
    int result = copy(g, table[0]); // not reduced: the first product is
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSquare(g, square.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(square.get(), m, square.get());
    for (uint32_t i = 1; result == OMCLM_SUCCESS && i < table.size(); ++i) {
        result = omclm_BigIntMul(table[i - 1], square.get(), table[i]);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMod(table[i], m, table[i]);
    }
    if (result == OMCLM_SUCCESS)
        result = setDigit(x.get(), 1, false);
    if (result == OMCLM_SUCCESS)
        result = slidingWindow(
            e, h, width,
            [&] {
                int status = omclm_BigIntSquare(x.get(), x.get());
                return status != OMCLM_SUCCESS ? status : omclm_BigIntMod(x.get(), m, x.get());
            },
            [&](uint32_t v) {
                int status = omclm_BigIntMul(x.get(), table[v], x.get());
                return status != OMCLM_SUCCESS ? status : omclm_BigIntMod(x.get(), m, x.get());
            });
    return result != OMCLM_SUCCESS ? result : moveInto(r, x.get());
}

// Left-to-right binary method with a word base: x = x^2 mod m, then x * g
// unreduced on a 1 bit (a one-bit shift for 2).
extern "C" int clmDivisionModExpUInt(uint32_t g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r,
                                     uint32_t h)
{
    Temp x;
    int result = setDigit(x.get(), 1, false);
    for (int64_t i = h; result == OMCLM_SUCCESS && i >= 0; --i) {
        result = omclm_BigIntSquare(x.get(), x.get());
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMod(x.get(), m, x.get());
        if (result != OMCLM_SUCCESS || !bitOf(e, static_cast<uint32_t>(i)))
            continue;
        result = ensureCapacity(x.get(), uint64_t(x.n.length) + 2, true);
        if (result != OMCLM_SUCCESS)
            break;
        const int length = static_cast<int>(x.n.length);
        if (g == 2)
            BigIntK_MulExp2(x.n.digits, length, 1, x.n.digits);
        else
            BigIntK_MulUInt(x.n.digits, length, g, x.n.digits);
        x.n.length = length + 1;
        result = BigIntK_VerifyLength(x.get());
    }
    if (result == OMCLM_SUCCESS && bitOf(e, 0))
        result = omclm_BigIntMod(x.get(), m, x.get());
    return result != OMCLM_SUCCESS ? result : moveInto(r, x.get());
}

namespace {

// Products of Montgomery-form numbers (reduced, below N) over one work area
// of 2n + 2 digits: the full product or square, then the reduction. Results
// need n + 2 digits of room.
class Montgomery {
public:
    explicit Montgomery(const OmclmBigInt* modulus)
        : m_modulus(modulus), m_n(modulus->length), m_nprime(0 - BigIntK_InvModInt(modulus->digits[0]))
    {
    }

    int prepare() { return ensureCapacity(m_wide.get(), 2 * uint64_t(m_n) + 2, false); }
    uint64_t nprime() const { return m_nprime; }

    // out = a b R^-1 mod N
    void multiply(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* out)
    {
        const uint32_t la = a->length, lb = b->length;
        if (la == 0 || lb == 0)
            return setZero(out);
        uint64_t* t = m_wide.n.digits;
        if (la >= lb)
            BigIntK_Mul(a->digits, static_cast<int>(la), b->digits, static_cast<int>(lb), t);
        else
            BigIntK_Mul(b->digits, static_cast<int>(lb), a->digits, static_cast<int>(la), t);
        reduceInto(la + lb, out);
    }

    // out = a^2 R^-1 mod N
    void square(const OmclmBigInt* a, OmclmBigInt* out)
    {
        const uint32_t la = a->length;
        if (la == 0)
            return setZero(out);
        BigIntK_Square(a->digits, static_cast<int>(la), m_wide.n.digits);
        reduceInto(2 * la + 1, out);
    }

    // out = x R^-1 mod N: out of Montgomery form.
    void convertOut(const OmclmBigInt* x, OmclmBigInt* out)
    {
        if (x->length == 0)
            return setZero(out);
        std::memcpy(m_wide.n.digits, x->digits, sizeof(uint64_t) * x->length);
        reduceInto(x->length, out);
    }

private:
    static void setZero(OmclmBigInt* out)
    {
        out->length = 0;
        out->negative = 0;
    }

    // The work area holds `used` digits of the value: the rest up to 2n + 1
    // is cleared, the whole reduced and the result copied out.
    void reduceInto(uint32_t used, OmclmBigInt* out)
    {
        uint64_t* t = m_wide.n.digits;
        std::memset(t + used, 0, sizeof(uint64_t) * (2 * m_n + 1 - used));
        const int length = BigIntK_MontgomeryReduce(t, m_modulus->digits, static_cast<int>(m_n), m_nprime);
        std::memcpy(out->digits, t, sizeof(uint64_t) * m_n);
        out->digits[m_n] = 0;
        out->length = static_cast<uint32_t>(length);
        out->negative = 0;
    }

    const OmclmBigInt* m_modulus;
    uint32_t m_n;
    uint64_t m_nprime;
    Temp m_wide; // intermediate values: zeroised when it goes
};

// x = R mod N, where R = 2^(64 n).
int montgomeryOne(const OmclmBigInt* m, OmclmBigInt* x)
{
    int result = omclm_BigIntPowerOfTwo(x, 64 * m->length);
    return result != OMCLM_SUCCESS ? result : omclm_BigIntMod(x, m, x);
}

} // namespace

extern "C" {

int clmMontgomeryReduce(OmclmBigInt* x, const OmclmBigInt* n, uint64_t nprime)
{
    const uint32_t ln = n->length;
    if (x->length > 2 * ln)
        return OMCLM_ERR_RANGE;
    if (x->length == 0)
        return OMCLM_SUCCESS;
    int result = ensureCapacity(x, 2 * uint64_t(ln) + 2, true);
    if (result != OMCLM_SUCCESS)
        return result;
    Temp product;
    if ((result = ensureCapacity(product.get(), uint64_t(ln) + 2, false)) != OMCLM_SUCCESS)
        return result;
    std::memset(x->digits + x->length, 0, sizeof(uint64_t) * (2 * ln + 2 - x->length));
    // Digit i is cleared by adding N times (digit i * N') at digit i.
    for (uint32_t i = 0; i < ln; ++i) {
        const uint64_t digit = x->digits[i];
        if (digit == 0)
            continue;
        BigIntK_MulUInt(n->digits, static_cast<int>(ln), digit * nprime, product.n.digits);
        BigIntK_Add(x->digits + i, static_cast<int>(2 * ln + 1 - i), product.n.digits, static_cast<int>(ln + 1),
                    x->digits + i);
    }
    x->length = 2 * ln + 1;
    result = BigIntK_VerifyLength(x);
    if (result == OMCLM_SUCCESS)
        result = BigIntK_DShiftR(x, ln, x);
    if (result == OMCLM_SUCCESS && BigIntK_CompareAbs(x, n) >= 0)
        result = addSigned(x, false, n, true, x);
    return result;
}

int clmMontgomeryModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r,
                        uint32_t h)
{
    // A short exponent (a public one such as 65537) is cheaper without a
    // table to build.
    const int width = h < kShortExponentBits ? 1 : h < 160 ? 3 : h < 384 ? 4 : 5;
    const uint32_t n = m->length;
    Montgomery mont(m);
    WindowTable table(width);
    if (!table.ok())
        return OMCLM_ERR_NO_MEMORY;
    Temp x, work, squareOfG;
    int result = mont.prepare();
    if (result == OMCLM_SUCCESS)
        result = montgomeryOne(m, x.get());
    if (result == OMCLM_SUCCESS)
        result = BigIntK_DShiftL(g, n, table[0]); // g R, then reduced
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(table[0], m, table[0]);
    for (uint32_t i = 0; result == OMCLM_SUCCESS && i < table.size(); ++i)
        result = ensureCapacity(table[i], n + 2, true);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(squareOfG.get(), n + 2, false);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(x.get(), n + 2, true);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(work.get(), n + 2, false);
    if (result != OMCLM_SUCCESS)
        return result;
    if (table.size() > 1) {
        mont.square(table[0], squareOfG.get());
        for (uint32_t i = 1; i < table.size(); ++i)
            mont.multiply(table[i - 1], squareOfG.get(), table[i]);
    }

    // The running value alternates between x and work.
    result = slidingWindow(
        e, h, width,
        [&] {
            mont.square(x.get(), work.get());
            std::swap(x.n, work.n);
            return static_cast<int>(OMCLM_SUCCESS);
        },
        [&](uint32_t v) {
            mont.multiply(x.get(), table[v], work.get());
            std::swap(x.n, work.n);
            return static_cast<int>(OMCLM_SUCCESS);
        });
    if (result != OMCLM_SUCCESS)
        return result;
    mont.convertOut(x.get(), work.get());
    result = BigIntK_VerifyLength(work.get());
    return result != OMCLM_SUCCESS ? result : moveInto(r, work.get());
}

int clmMontModExpUInt(uint32_t g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r, uint32_t h)
{
    const uint32_t n = m->length;
    Montgomery mont(m);
    Temp x, work, divisor;
    int result = mont.prepare();
    if (result == OMCLM_SUCCESS)
        result = montgomeryOne(m, x.get());
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(x.get(), n + 2, true);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(work.get(), n + 2, false);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(divisor.get(), n + 1, false);
    if (result != OMCLM_SUCCESS)
        return result;
    std::memcpy(divisor.n.digits, m->digits, sizeof(uint64_t) * n);
    for (int64_t i = h; i >= 0; --i) {
        mont.square(x.get(), work.get());
        std::swap(x.n, work.n);
        if (!bitOf(e, static_cast<uint32_t>(i)))
            continue;
        // x g, one digit longer at most, brought back below N in place.
        const int length = static_cast<int>(x.n.length);
        if (length == 0)
            continue;
        if (g == 2)
            BigIntK_MulExp2(x.n.digits, length, 1, x.n.digits);
        else
            BigIntK_MulUInt(x.n.digits, length, g, x.n.digits);
        x.n.length = static_cast<uint32_t>(length + 1);
        while (x.n.length > 0 && x.n.digits[x.n.length - 1] == 0)
            --x.n.length;
        if (BigIntK_CompareAbs(x.get(), m) >= 0) {
            x.n.digits[x.n.length] = 0;
            BigIntK_Mod(x.n.digits, static_cast<int>(x.n.length), divisor.n.digits, static_cast<int>(n));
            x.n.length = n;
            while (x.n.length > 0 && x.n.digits[x.n.length - 1] == 0)
                --x.n.length;
        }
    }
    mont.convertOut(x.get(), work.get());
    result = BigIntK_VerifyLength(work.get());
    return result != OMCLM_SUCCESS ? result : moveInto(r, work.get());
}

int omclm_BigIntModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r)
{
    if (!g || !e || !m || !r)
        return OMCLM_ERR_NULL_POINTER;
    for (const OmclmBigInt* n : {g, e, m, static_cast<const OmclmBigInt*>(r)}) {
        int result = checkObject(n);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    for (const OmclmBigInt* n : {g, e, m}) {
        int result = checkOperand(n);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    if (m->length == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    if (g->negative || e->negative || m->negative || (g->length == 0 && e->length == 0))
        return OMCLM_ERR_RANGE;
    if (isOne(m) || g->length == 0)
        return setDigit(r, 0, false);
    if (isOne(g) || e->length == 0)
        return setDigit(r, 1, false);
    if (e->length == 1 && e->digits[0] == 2) {
        Temp square;
        int result = omclm_BigIntSquare(g, square.get());
        return result != OMCLM_SUCCESS ? result : omclm_BigIntMod(square.get(), m, r);
    }
    if (isOne(e))
        return omclm_BigIntMod(g, m, r);
    const uint32_t h = highestBit(e);
    // r may be an operand: work on a result of our own.
    Temp result;
    int status;
    if (!(m->digits[0] & 1))
        status = clmDivisionModExp(g, e, m, result.get(), h);
    else if (wideKernelFits(m, h))
        status = clmIfmaModExp(g, e, m, result.get());
    else
        status = clmMontgomeryModExp(g, e, m, result.get(), h);
    return status != OMCLM_SUCCESS ? status : moveInto(r, result.get());
}

int clmBigIntModExpPair(const OmclmBigInt* g, const OmclmBigInt* e1, const OmclmBigInt* m1, OmclmBigInt* r1,
                        const OmclmBigInt* e2, const OmclmBigInt* m2, OmclmBigInt* r2)
{
    // Only operands the checked entry would hand to the 52-bit kernel go
    // there side by side; everything else (errors included) takes it.
    auto fits = [g](const OmclmBigInt* e, const OmclmBigInt* m) {
        for (const OmclmBigInt* n : {g, e, m})
            if (!n || checkOperand(n) != OMCLM_SUCCESS || n->negative || n->length == 0)
                return false;
        return (m->digits[0] & 1) && wideKernelFits(m, highestBit(e));
    };
    if (!r1 || !r2 || checkObject(r1) != OMCLM_SUCCESS || checkObject(r2) != OMCLM_SUCCESS || !fits(e1, m1)
        || !fits(e2, m2) || m1->length != m2->length) {
        const int result = omclm_BigIntModExp(g, e1, m1, r1);
        return result != OMCLM_SUCCESS ? result : omclm_BigIntModExp(g, e2, m2, r2);
    }
    Temp first, second;
    const OmclmBigInt* const bases[2] = {g, g};
    const OmclmBigInt* const exponents[2] = {e1, e2};
    const OmclmBigInt* const moduli[2] = {m1, m2};
    OmclmBigInt* const results[2] = {first.get(), second.get()};
    int result = clmIfmaModExpPair(bases, exponents, moduli, results);
    if (result == OMCLM_SUCCESS)
        result = moveInto(r1, first.get());
    return result != OMCLM_SUCCESS ? result : moveInto(r2, second.get());
}

int omclm_BigIntModExpUInt(uint32_t g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r)
{
    if (!e || !m || !r)
        return OMCLM_ERR_NULL_POINTER;
    for (const OmclmBigInt* n : {e, m, static_cast<const OmclmBigInt*>(r)}) {
        int result = checkObject(n);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    for (const OmclmBigInt* n : {e, m}) {
        int result = checkOperand(n);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    if (e->negative || m->negative || (g == 0 && e->length == 0))
        return OMCLM_ERR_RANGE;
    if (m->length == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    if (isOne(m))
        return setDigit(r, 0, false);
    if (g <= 1)
        return setDigit(r, g, false);
    if (isOne(e)) {
        uint64_t value = g;
        if (m->length == 1)
            value %= m->digits[0];
        return setDigit(r, value, false);
    }
    if (e->length == 0)
        return setDigit(r, 1, false);
    const uint32_t h = highestBit(e);
    Temp result;
    int status = (m->digits[0] & 1) ? clmMontModExpUInt(g, e, m, result.get(), h)
                                     : clmDivisionModExpUInt(g, e, m, result.get(), h);
    return status != OMCLM_SUCCESS ? status : moveInto(r, result.get());
}

} // extern "C"
