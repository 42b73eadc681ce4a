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

constexpr int kIfmaWindow = 5;
constexpr int kIfmaEntries = 1 << kIfmaWindow;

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
        limbs[j] = static_cast<uint64_t>(acc) & kIfmaLimbMask;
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
    if (shift > 64 - kIfmaWindow && word + 1 < e->length)
        v |= e->digits[word + 1] << (64 - shift);
    return v & (kIfmaEntries - 1);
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

// One exponentiation's numbers: the limb areas in one block, wiped when
// it goes, with the modulus's constant k0.
class Power {
public:
    Power() = default;
    ~Power()
    {
        if (!m_block)
            return;
        clmSecureZero(m_block, m_limbs * sizeof(uint64_t));
        omclm_free(m_block);
    }
    Power(const Power&) = delete;
    Power& operator=(const Power&) = delete;

    // The modulus, the table of g^i R and the first window's power in x.
    int prepare(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, int n)
    {
        if (!(m->digits[0] & 1) || e->length == 0 || clmIfmaLimbs(m->length) != n)
            return OMCLM_ERR_RANGE;
        m_e = e;
        m_m = m;
        m_stride = clmIfmaStride(n);
        Temp base, rr;
        int result = omclm_BigIntMod(g, m, base.get());
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntPowerOfTwo(rr.get(), static_cast<uint32_t>(2 * 52 * n));
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMod(rr.get(), m, rr.get());
        if (result != OMCLM_SUCCESS)
            return result;
        m_limbs = static_cast<size_t>(m_stride) * (kIfmaEntries + 6);
        m_block = static_cast<uint64_t*>(clmCalloc(m_limbs, sizeof(uint64_t)));
        if (!m_block)
            return OMCLM_ERR_NO_MEMORY;
        toLimbs(m->digits, m->length, modulus(), m_stride);
        toLimbs(rr.n.digits, rr.n.length, square(), m_stride);
        toLimbs(base.n.digits, base.n.length, spare(), m_stride);
        one()[0] = 1;
        k0 = (0 - BigIntK_InvModInt(m->digits[0])) & kIfmaLimbMask;
        // table[i] = g^i R (almost reduced); table[0] = R.
        clmIfmaMontMul(entry(0), square(), one(), modulus(), k0, n);
        clmIfmaMontMul(entry(1), spare(), square(), modulus(), k0, n);
        for (int i = 2; i < kIfmaEntries; ++i)
            clmIfmaMontMul(entry(i), entry(i - 1), entry(1), modulus(), k0, n);
        return OMCLM_SUCCESS;
    }

    void pick(uint64_t* out, uint32_t window, int n)
    {
        clmIfmaSelect(out, entry(0), kIfmaEntries, windowAt(m_e, window * kIfmaWindow), n);
    }

    // x back out of Montgomery form into r: x R^-1 is at most m, and m
    // only for x = 0.
    int finish(OmclmBigInt* r, int n)
    {
        const uint32_t digits = m_m->length;
        int result = ensureCapacity(r, uint64_t(digits) + 2, false);
        if (result != OMCLM_SUCCESS)
            return result;
        clmIfmaMontMul(x(), x(), one(), modulus(), k0, n);
        fromLimbs(x(), n, r->digits, digits);
        subtractIfNotBelow(r->digits, m_m->digits, spare(), digits);
        r->digits[digits] = 0;
        r->length = digits;
        r->negative = 0;
        return BigIntK_VerifyLength(r);
    }

    uint64_t* entry(int i) { return m_block + static_cast<size_t>(i) * m_stride; }
    uint64_t* modulus() { return entry(kIfmaEntries); }
    uint64_t* x() { return entry(kIfmaEntries + 1); }
    uint64_t* picked() { return entry(kIfmaEntries + 2); }
    uint64_t* one() { return entry(kIfmaEntries + 3); }
    uint64_t* square() { return entry(kIfmaEntries + 4); } // R^2 mod m
    uint64_t* spare() { return entry(kIfmaEntries + 5); }
    uint32_t windows() const { return (64 * m_e->length + kIfmaWindow - 1) / kIfmaWindow; }

    uint64_t k0 = 0;

private:
    const OmclmBigInt* m_e = nullptr;
    const OmclmBigInt* m_m = nullptr;
    int m_stride = 0;
    size_t m_limbs = 0;
    uint64_t* m_block = nullptr;
};

// x = x * b over every power at once: the pair kernel for two.
template <int K>
void multiplyAll(Power (&powers)[K], uint64_t* (Power::*operand)(), int n)
{
    if (K == 1) {
        Power& p = powers[0];
        clmIfmaMontMul(p.x(), p.x(), (p.*operand)(), p.modulus(), p.k0, n);
        return;
    }
    uint64_t* r[2] = {powers[0].x(), powers[K - 1].x()};
    const uint64_t* a[2] = {powers[0].x(), powers[K - 1].x()};
    const uint64_t* b[2] = {(powers[0].*operand)(), (powers[K - 1].*operand)()};
    const uint64_t* m[2] = {powers[0].modulus(), powers[K - 1].modulus()};
    const uint64_t k0[2] = {powers[0].k0, powers[K - 1].k0};
    clmIfmaMontMulPair(r, a, b, m, k0, n);
}

// The fixed windows over K exponentiations in step; the shorter exponent
// reads zero windows at the top.
template <int K>
int run(const OmclmBigInt* const* g, const OmclmBigInt* const* e, const OmclmBigInt* const* m,
        OmclmBigInt* const* r)
{
    const int n = clmIfmaLimbs(m[0]->length);
    Power powers[K];
    uint32_t windows = 0;
    for (int k = 0; k < K; ++k) {
        const int result = powers[k].prepare(g[k], e[k], m[k], n);
        if (result != OMCLM_SUCCESS)
            return result;
        windows = powers[k].windows() > windows ? powers[k].windows() : windows;
    }
    for (Power& p : powers)
        p.pick(p.x(), windows - 1, n);
    for (uint32_t w = windows - 1; w-- > 0;) {
        for (int s = 0; s < kIfmaWindow; ++s)
            multiplyAll(powers, &Power::x, n);
        for (Power& p : powers)
            p.pick(p.picked(), w, n);
        multiplyAll(powers, &Power::picked, n);
    }
    for (int k = 0; k < K; ++k) {
        const int result = powers[k].finish(r[k], n);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int clmIfmaModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r)
{
    if (clmIfmaLimbs(m->length) == 0)
        return OMCLM_ERR_RANGE;
    return run<1>(&g, &e, &m, &r);
}

int clmIfmaModExpPair(const OmclmBigInt* const g[2], const OmclmBigInt* const e[2], const OmclmBigInt* const m[2],
                      OmclmBigInt* const r[2])
{
    if (clmIfmaLimbs(m[0]->length) == 0 || m[0]->length != m[1]->length)
        return OMCLM_ERR_RANGE;
    return run<2>(g, e, m, r);
}

} // extern "C"
