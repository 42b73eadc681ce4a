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
    // Whole-number steps while the divisor has two digits or more.
    while (result == OMCLM_SUCCESS && current.n.length >= 2) {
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
