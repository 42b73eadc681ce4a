// Remainders by small moduli and powers of two, modular multiplication, the
// modular inverse and the greatest common divisor.
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/clmBigInt.h"

#include <cstring>
#include <utility>

using namespace clm::bigint;

namespace {

// The remainder of a one-word modulus; in place (a becomes it) when out is
// null.
int modWord(OmclmBigInt* a, uint64_t m, uint64_t* out)
{
    if (!a)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(a);
    if (result != OMCLM_SUCCESS)
        return result;
    if (m == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    uint64_t remainder = 0;
    if (m != 1 && a->length == 1) {
        remainder = a->digits[0] % m;
    } else if (m != 1 && a->length > 1) {
        uint64_t divisor = m;
        if (out) {
            Temp scratch;
            result = ensureCapacity(scratch.get(), uint64_t(a->length) + 1, false);
            if (result != OMCLM_SUCCESS)
                return result;
            std::memcpy(scratch.n.digits, a->digits, sizeof(uint64_t) * a->length);
            BigIntK_Mod(scratch.n.digits, static_cast<int>(a->length), &divisor, 1);
            remainder = scratch.n.digits[0];
        } else {
            BigIntK_Mod(a->digits, static_cast<int>(a->length), &divisor, 1);
            remainder = a->digits[0];
        }
    }
    if (a->negative && remainder != 0)
        remainder = m - remainder;
    if (out) {
        *out = remainder;
        return OMCLM_SUCCESS;
    }
    return setDigit(a, remainder, false);
}

uint64_t wordGcd(uint64_t x, uint64_t y)
{
    while (y != 0) {
        uint64_t t = x % y;
        x = y;
        y = t;
    }
    return x;
}

uint32_t trailingZeros(const OmclmBigInt* n)
{
    uint32_t i = 0;
    while (n->digits[i] == 0)
        ++i;
    return 64 * i + static_cast<uint32_t>(__builtin_ctzll(n->digits[i]));
}

// A Lehmer step of Euclid's algorithm on u > v >= 2^64: the quotients of
// the leading 62 bits (at the same shift) are taken as long as Knuth's test
// proves them to be the whole numbers' quotients, and folded into the
// matrix (a b; c d), which turns (u, v) into (a u + b v, c u + d v), the
// pair as many plain steps later. b = 0 when no quotient is certain. Every
// value stays below 2^62 in magnitude.
struct LehmerMatrix {
    int64_t a = 1, b = 0, c = 0, d = 1;
    int steps = 0;
};

uint64_t bitsAt(const OmclmBigInt* n, uint32_t shift)
{
    const uint32_t word = shift / 64, bit = shift % 64;
    uint64_t v = word < n->length ? n->digits[word] >> bit : 0;
    if (bit && word + 1 < n->length)
        v |= n->digits[word + 1] << (64 - bit);
    return v;
}

// n / d for 0 <= n and 0 < d: most quotients of Euclid's algorithm are 1
// to 3, cheaper by subtraction than by a divide.
int64_t smallQuotient(int64_t n, int64_t d)
{
    for (int64_t q = 0; q < 4; ++q, n -= d)
        if (n < d)
            return q;
    return 4 + n / d;
}

LehmerMatrix lehmerMatrix(const OmclmBigInt* u, const OmclmBigInt* v)
{
    const uint32_t bits = highestBit(u) + 1;
    const uint32_t shift = bits - 62;
    constexpr uint64_t kMask = (uint64_t(1) << 62) - 1;
    int64_t uh = static_cast<int64_t>(bitsAt(u, shift) & kMask), vh = static_cast<int64_t>(bitsAt(v, shift) & kMask);
    LehmerMatrix m;
    while (vh + m.c > 0 && vh + m.d > 0 && uh + m.a >= 0 && uh + m.b >= 0) {
        const int64_t q = smallQuotient(uh + m.a, vh + m.c);
        if (q != smallQuotient(uh + m.b, vh + m.d))
            break;
        int64_t t = m.a - q * m.c;
        m.a = m.c;
        m.c = t;
        t = m.b - q * m.d;
        m.b = m.d;
        m.d = t;
        t = uh - q * vh;
        uh = vh;
        vh = t;
        ++m.steps;
    }
    return m;
}

// |n| w over exactly len digits (len > n's length).
void timesWord(const OmclmBigInt* n, uint64_t w, uint64_t* out, uint32_t len)
{
    uint32_t used = 0;
    if (n->length && w) {
        BigIntK_MulUInt(n->digits, static_cast<int>(n->length), w, out);
        used = n->length + 1;
    }
    std::memset(out + used, 0, sizeof(uint64_t) * (len - used));
}

// out = p x + q y for word factors of any sign, on the digit kernels (this
// runs a few times per 30 bits of an inverse: no allocation once the
// numbers have grown); out is neither x nor y.
int combine(const OmclmBigInt* x, int64_t p, const OmclmBigInt* y, int64_t q, OmclmBigInt* scratch, OmclmBigInt* out)
{
    const bool negX = (x->negative != 0) != (p < 0), negY = (y->negative != 0) != (q < 0);
    const uint64_t pm = p < 0 ? 0 - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
    const uint64_t qm = q < 0 ? 0 - static_cast<uint64_t>(q) : static_cast<uint64_t>(q);
    const uint32_t len = (x->length > y->length ? x->length : y->length) + 1;
    int result = ensureCapacity(out, uint64_t(len) + 1, false);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(scratch, uint64_t(len) + 1, false);
    if (result != OMCLM_SUCCESS)
        return result;
    uint64_t* px = out->digits;
    uint64_t* qy = scratch->digits;
    timesWord(x, pm, px, len);
    timesWord(y, qm, qy, len);
    const int n = static_cast<int>(len);
    bool negative = negX;
    if (negX == negY) {
        BigIntK_Add(px, n, qy, n, px);
    } else {
        int i = n - 1;
        while (i > 0 && px[i] == qy[i])
            --i;
        if (px[i] >= qy[i]) {
            BigIntK_Sub(px, n, qy, n, px);
        } else {
            BigIntK_Sub(qy, n, px, n, px);
            negative = negY;
        }
    }
    uint32_t length = len;
    while (length && px[length - 1] == 0)
        --length;
    out->length = length;
    out->negative = length && negative;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int omclm_BigIntModUInt(OmclmBigInt* a, uint32_t m, uint32_t* remainder)
{
    uint64_t wide = 0;
    int result = modWord(a, m, remainder ? &wide : nullptr);
    if (result == OMCLM_SUCCESS && remainder)
        *remainder = static_cast<uint32_t>(wide);
    return result;
}

int clmBigIntModDigit(OmclmBigInt* a, uint64_t m, uint64_t* remainder)
{
    return modWord(a, m, remainder);
}

int omclm_BigIntModPowerOfTwo(const OmclmBigInt* a, uint32_t k, OmclmBigInt* r)
{
    if (!a || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(a);
    if (result != OMCLM_SUCCESS)
        return result;
    if (k == 0 || a->length == 0)
        return setDigit(r, 0, false);
    result = copy(a, r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (highestBit(r) >= k) {
        r->length = (k + 63) / 64;
        if (k % 64)
            r->digits[r->length - 1] &= (uint64_t(1) << (k % 64)) - 1;
        result = BigIntK_VerifyLength(r);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    if (r->negative && r->length) {
        Temp power;
        result = omclm_BigIntPowerOfTwo(power.get(), k);
        if (result == OMCLM_SUCCESS)
            result = addSigned(power.get(), false, r, true, r);
    }
    return result;
}

int omclm_BigIntModMul(const OmclmBigInt* a, const OmclmBigInt* b, const OmclmBigInt* m, OmclmBigInt* r)
{
    if (!a || !b || !m || !r)
        return OMCLM_ERR_NULL_POINTER;
    if (r == m)
        return OMCLM_ERR_RANGE;
    int result = omclm_BigIntMul(a, b, r);
    return result != OMCLM_SUCCESS ? result : omclm_BigIntMod(r, m, r);
}

int omclm_BigIntInvMod(const OmclmBigInt* x, const OmclmBigInt* n, OmclmBigInt* r)
{
    if (!x || !n || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(x);
    if (result == OMCLM_SUCCESS)
        result = checkObject(n);
    if (result == OMCLM_SUCCESS)
        result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(x);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (n->length == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    if (n->negative || (n->length == 1 && n->digits[0] == 1))
        return OMCLM_ERR_RANGE;

    Temp modulus;
    result = copy(n, modulus.get()); // r may be n
    if (result != OMCLM_SUCCESS)
        return result;
    auto noInverse = [&](const OmclmBigInt* gcd) {
        int status = copy(gcd, r);
        return status != OMCLM_SUCCESS ? status : static_cast<int>(OMCLM_ERR_MP_NO_INVERSE);
    };
    if (x->length == 0)
        return noInverse(modulus.get());

    // Extended Euclid on (n, x mod n), keeping the coefficients of x:
    // coefficient_i * x = remainder_i (mod n).
    Temp previous, current, next, cPrevious, cCurrent, cNext, quotient, product;
    result = omclm_BigIntMod(x, modulus.get(), current.get());
    if (result != OMCLM_SUCCESS)
        return result;
    if (current.n.length == 0)
        return noInverse(modulus.get());
    result = copy(modulus.get(), previous.get());
    if (result == OMCLM_SUCCESS)
        result = setDigit(cPrevious.get(), 0, false);
    if (result == OMCLM_SUCCESS)
        result = setDigit(cCurrent.get(), 1, false);
    auto rotate = [&] {
        // (previous, current) = (current, next); likewise the coefficients.
        std::swap(previous.n, current.n);
        std::swap(current.n, next.n);
        std::swap(cPrevious.n, cCurrent.n);
        std::swap(cCurrent.n, cNext.n);
    };
    // Lehmer steps, each worth a run of plain ones, and a whole-number step
    // where no quotient is certain from the leading bits, while the divisor
    // has two digits or more.
    Temp nextCoefficient, scratch;
    while (result == OMCLM_SUCCESS && current.n.length >= 2) {
        const LehmerMatrix lm = lehmerMatrix(previous.get(), current.get());
        if (lm.b != 0) {
            result = combine(previous.get(), lm.c, current.get(), lm.d, scratch.get(), next.get());
            if (result == OMCLM_SUCCESS)
                result = combine(previous.get(), lm.a, current.get(), lm.b, scratch.get(), product.get());
            if (result == OMCLM_SUCCESS)
                result = combine(cPrevious.get(), lm.c, cCurrent.get(), lm.d, scratch.get(), cNext.get());
            if (result == OMCLM_SUCCESS)
                result = combine(cPrevious.get(), lm.a, cCurrent.get(), lm.b, scratch.get(), nextCoefficient.get());
            if (result == OMCLM_SUCCESS) {
                std::swap(previous.n, product.n);
                std::swap(current.n, next.n);
                std::swap(cPrevious.n, nextCoefficient.n);
                std::swap(cCurrent.n, cNext.n);
            }
            continue;
        }
        result = divide(previous.get(), current.get(), quotient.get(), next.get());
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMul(quotient.get(), cCurrent.get(), product.get());
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntSub(cPrevious.get(), product.get(), cNext.get());
        if (result == OMCLM_SUCCESS)
            rotate();
    }
    // One digit-divisor step brings a longer dividend down to one digit.
    if (result == OMCLM_SUCCESS && current.n.length == 1 && previous.n.length > 1) {
        uint64_t remainder = 0;
        result = clmBigIntDivDigit(previous.get(), current.n.digits[0], quotient.get(), &remainder);
        if (result == OMCLM_SUCCESS)
            result = setDigit(next.get(), remainder, false);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMul(quotient.get(), cCurrent.get(), product.get());
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntSub(cPrevious.get(), product.get(), cNext.get());
        if (result == OMCLM_SUCCESS)
            rotate();
    }
    // The rest on 64-bit words.
    if (result == OMCLM_SUCCESS && current.n.length == 1) {
        uint64_t u = previous.n.digits[0], v = current.n.digits[0];
        while (result == OMCLM_SUCCESS && v != 0) {
            const uint64_t q = u / v, t = u % v;
            u = v;
            v = t;
            result = clmBigIntMulDigit(cCurrent.get(), q, product.get());
            if (result == OMCLM_SUCCESS)
                result = omclm_BigIntSub(cPrevious.get(), product.get(), cNext.get());
            if (result == OMCLM_SUCCESS) {
                std::swap(cPrevious.n, cCurrent.n);
                std::swap(cCurrent.n, cNext.n);
            }
        }
        if (result == OMCLM_SUCCESS)
            result = setDigit(previous.get(), u, false);
    }
    if (result != OMCLM_SUCCESS)
        return result;
    // previous holds the gcd, cPrevious its coefficient.
    if (!(previous.n.length == 1 && previous.n.digits[0] == 1))
        return noInverse(previous.get());
    if (cPrevious.n.negative) {
        result = omclm_BigIntAdd(cPrevious.get(), modulus.get(), cPrevious.get());
        if (result != OMCLM_SUCCESS)
            return result;
    }
    return copy(cPrevious.get(), r);
}

int omclm_BigIntGCD(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r)
{
    if (!a || !b || !r)
        return OMCLM_ERR_NULL_POINTER;
    if (!a->digits || !b->digits)
        return OMCLM_ERR_MP_UNINITIALIZED;
    int result = checkObject(r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (a->length == 0 && b->length == 0)
        return OMCLM_ERR_RANGE;
    if (a->length == 0 || b->length == 0) {
        result = copy(a->length == 0 ? b : a, r);
        if (result == OMCLM_SUCCESS)
            r->negative = 0;
        return result;
    }
    Temp p, q;
    result = copy(a, p.get());
    if (result == OMCLM_SUCCESS)
        result = copy(b, q.get());
    if (result != OMCLM_SUCCESS)
        return result;
    p.n.negative = q.n.negative = 0;
    uint32_t shift = 0;
    // Binary steps while both have two digits or more.
    if (p.n.length >= 2 && q.n.length >= 2) {
        const uint32_t zp = trailingZeros(p.get()), zq = trailingZeros(q.get());
        shift = zp < zq ? zp : zq;
        do {
            result = omclm_BigIntSHR(p.get(), trailingZeros(p.get()), p.get());
            if (result == OMCLM_SUCCESS)
                result = omclm_BigIntSHR(q.get(), trailingZeros(q.get()), q.get());
            if (result != OMCLM_SUCCESS)
                return result;
            if (BigIntK_CompareAbs(p.get(), q.get()) >= 0)
                result = addSigned(p.get(), false, q.get(), true, p.get());
            else
                result = addSigned(q.get(), false, p.get(), true, q.get());
            if (result != OMCLM_SUCCESS)
                return result;
        } while (p.n.length >= 2 && q.n.length >= 2);
    }
    if (p.n.length == 0 || q.n.length == 0)
        return omclm_BigIntSHL(p.n.length == 0 ? q.get() : p.get(), shift, r);
    // One copy is a single digit d; reduce the other mod d, then Euclid on
    // words.
    OmclmBigInt* single = p.n.length == 1 ? p.get() : q.get();
    OmclmBigInt* other = single == p.get() ? q.get() : p.get();
    const uint64_t d = single->digits[0];
    uint64_t reduced = other->digits[0];
    if (other->length > 1) {
        result = clmBigIntModDigit(other, d, &reduced);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    result = setDigit(r, wordGcd(d, reduced), false);
    return result != OMCLM_SUCCESS ? result : omclm_BigIntSHL(r, shift, r);
}

} // extern "C"
