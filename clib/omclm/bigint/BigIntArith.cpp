// Addition, subtraction, multiplication, squaring and Euclidean division of
// big integers. Results may be any operand: addition and subtraction work in
// place; the others compute into a temporary and move it into the result.
// Operands are never changed, not even for the duration of a call.
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

#include <cstring>

using namespace clm::bigint;

namespace clm::bigint {

// r = (-1)^negA |a| + (-1)^negB |b|.
int addSigned(const OmclmBigInt* a, bool negA, const OmclmBigInt* b, bool negB, OmclmBigInt* r)
{
    // copy brings along the other operand's own sign, so the sign asked for is set afterwards: 0 -
    // 5 arrives with b = 5 and negB true and must give -5. Zero keeps its sign clear.
    if (b->length == 0 || a->length == 0) {
        const OmclmBigInt* other = b->length == 0 ? a : b;
        const bool otherNegative = b->length == 0 ? negA : negB;
        int result = copy(other, r);
        if (result == OMCLM_SUCCESS)
            r->negative = (r->length && otherNegative) ? 1 : 0;
        return result;
    }
    // When r is an operand, a resize has to keep its digits, as they are still to be read.
    const bool aliased = r == a || r == b;
    if (negA == negB) {
        const OmclmBigInt* longer = a->length >= b->length ? a : b;
        const OmclmBigInt* shorter = longer == a ? b : a;
        const uint32_t la = longer->length, lb = shorter->length;
        // One digit beyond la takes a carry and one more stays zero above it.
        int result = ensureCapacity(r, uint64_t(la) + 2, aliased);
        if (result != OMCLM_SUCCESS)
            return result;
        // Read the digit pointers after the resize: r may be an operand.
        const uint64_t carry = BigIntK_Add(longer->digits, static_cast<int>(la), shorter->digits,
                                           static_cast<int>(lb), r->digits);
        // BigIntK_Add has to leave the carry in r->digits[la]; here length is only extended over
        // it. The longer operand's top digit is nonzero, so the sum has no leading zero digit and
        // needs no stripping.
        r->length = la + (carry ? 1 : 0);
        r->negative = negA ? 1 : 0;
        r->digits[r->length] = 0;
        if (r->capacity != r->length + 1)
            return BigIntK_Reallocate(r, r->length + 1, 1);
        return OMCLM_SUCCESS;
    }
    // With opposite signs the smaller magnitude is taken from the larger, so no borrow is left
    // over, and the result takes the sign of the larger. For -7 + 5 that is 7 - 5 = 2 with negA,
    // so -2.
    const int order = BigIntK_CompareAbs(a, b);
    if (order == 0)
        return setDigit(r, 0, false);
    const OmclmBigInt* larger = order > 0 ? a : b;
    const OmclmBigInt* smaller = order > 0 ? b : a;
    const bool negative = order > 0 ? negA : negB;
    const uint32_t la = larger->length, lb = smaller->length;
    int result = ensureCapacity(r, uint64_t(la) + 1, aliased);
    if (result != OMCLM_SUCCESS)
        return result;
    BigIntK_Sub(larger->digits, static_cast<int>(la), smaller->digits, static_cast<int>(lb), r->digits);
    r->length = la;
    r->negative = negative ? 1 : 0;
    return BigIntK_VerifyLength(r);
}


} // namespace clm::bigint

namespace {

// r needs only a valid marker, since its digits are allocated on demand; the operands must hold a
// value. All markers are checked before any digits.
int checkBinary(const OmclmBigInt* a, const OmclmBigInt* b, const OmclmBigInt* r)
{
    if (!a || !b || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(a);
    if (result == OMCLM_SUCCESS)
        result = checkObject(b);
    if (result == OMCLM_SUCCESS)
        result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(a);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(b);
    return result;
}

int checkUnary(const OmclmBigInt* a, const OmclmBigInt* r)
{
    if (!a || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(a);
    if (result == OMCLM_SUCCESS)
        result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(a);
    return result;
}

// Writes into r directly, or into a temporary when r is an operand.
template <class Compute>
int intoResult(OmclmBigInt* r, bool aliased, Compute compute)
{
    if (!aliased)
        return compute(r);
    Temp temp;
    int result = compute(temp.get());
    // Until moveInto runs, r still holds the operand, so a failed computation leaves it as it was.
    if (result != OMCLM_SUCCESS)
        return result;
    return moveInto(r, temp.get());
}

// out = a * b (b's digits given), out disjoint from both.
int multiply(const OmclmBigInt* a, const uint64_t* bDigits, uint32_t lb, bool negative, OmclmBigInt* out)
{
    const uint32_t la = a->length;
    // out must not share storage with an operand: this resize may drop the old digits, and the
    // kernel writes while it still reads. A product of la and lb digits has la + lb digits or one
    // fewer, so the top one may be zero and is stripped at the end.
    int result = ensureCapacity(out, uint64_t(la) + lb + 1, false);
    if (result != OMCLM_SUCCESS)
        return result;
    // The kernel's outer loop runs over its second operand: the shorter.
    if (la >= lb)
        BigIntK_Mul(a->digits, static_cast<int>(la), bDigits, static_cast<int>(lb), out->digits);
    else
        BigIntK_Mul(bDigits, static_cast<int>(lb), a->digits, static_cast<int>(la), out->digits);
    out->digits[la + lb] = 0;
    out->length = la + lb;
    out->negative = negative ? 1 : 0;
    return BigIntK_VerifyLength(out);
}

} // namespace

namespace clm::bigint {

// Euclidean division: a = q b + r with 0 <= r < |b|, whatever the signs. Special cases are settled
// without the kernel, which sees only |a| > |b| > 1. Both results are built in temporaries, so q
// and r may be a or b, and either may be null when not wanted. They must not be the same object,
// since the second move would replace the first.
int divide(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* q, OmclmBigInt* r)
{
    if (b->length == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    Temp quotient, remainder;
    int result = OMCLM_SUCCESS;
    const int order = BigIntK_CompareAbs(a, b);
    if (a->length == 0) {
        result = setDigit(quotient.get(), 0, false);
        if (result == OMCLM_SUCCESS)
            result = setDigit(remainder.get(), 0, false);
    } else if (b->length == 1 && b->digits[0] == 1) {
        result = copy(a, quotient.get());
        if (result == OMCLM_SUCCESS && b->negative && quotient.n.length)
            quotient.n.negative ^= 1;
        if (result == OMCLM_SUCCESS)
            result = setDigit(remainder.get(), 0, false);
    } else if (order == 0) {
        result = setDigit(quotient.get(), 1, a->negative != b->negative);
        if (result == OMCLM_SUCCESS)
            result = setDigit(remainder.get(), 0, false);
    } else if (order < 0) {
        if (!a->negative) {
            result = setDigit(quotient.get(), 0, false);
            if (result == OMCLM_SUCCESS)
                result = copy(a, remainder.get());
        } else {
            // A negative a needs a quotient one step away from zero: for -3 / 5 the quotient is -1
            // and the remainder -3 + 5 = 2; for -3 / -5 the quotient is 1 with the same remainder.
            result = setDigit(quotient.get(), 1, !b->negative);
            if (result == OMCLM_SUCCESS)
                result = addSigned(a, true, b, false, remainder.get());
        }
    } else {
        const uint32_t la = a->length, lb = b->length;
        Temp divisor;
        result = ensureCapacity(divisor.get(), uint64_t(lb) + 1, false);
        if (result == OMCLM_SUCCESS)
            result = ensureCapacity(quotient.get(), uint64_t(la) + 2, false);
        if (result == OMCLM_SUCCESS)
            result = ensureCapacity(remainder.get(), uint64_t(la) + 2, false);
        if (result != OMCLM_SUCCESS)
            return result;
        // The kernel normalises its divisor in place: it gets a copy.
        std::memcpy(divisor.n.digits, b->digits, sizeof(uint64_t) * lb);
        std::memset(quotient.n.digits, 0, sizeof(uint64_t) * (la + 2));
        std::memset(remainder.n.digits, 0, sizeof(uint64_t) * (la + 2));
        BigIntK_Div(a->digits, static_cast<int>(la), divisor.n.digits, static_cast<int>(lb), quotient.n.digits,
                    remainder.n.digits);
        // The quotient has at most la - lb + 1 digits and the remainder at most lb; both lengths
        // are upper bounds that BigIntK_VerifyLength tightens.
        quotient.n.length = lb == 1 ? la : la - lb + 1;
        quotient.n.negative = a->negative != b->negative;
        remainder.n.length = lb;
        // The remainder takes the sign of a, as in truncating division; if it is zero,
        // BigIntK_VerifyLength clears the sign and the correction below is skipped.
        remainder.n.negative = a->negative;
        result = BigIntK_VerifyLength(quotient.get());
        if (result == OMCLM_SUCCESS)
            result = BigIntK_VerifyLength(remainder.get());
        // For -7 / 5 the truncated results are -1 and -2, corrected to -2 and 3; for -7 / -5 they
        // are 1 and -2, corrected to 2 and 3.
        if (result == OMCLM_SUCCESS && remainder.n.negative) {
            // Euclidean: r + |b| >= 0, and q one step further from zero
            // so that a = q b + r still holds.
            result = addSigned(remainder.get(), true, b, false, remainder.get());
            DigitView one(1);
            // The quotient is nonzero here because |a| > |b|, so its sign flag is meaningful and
            // adding 1 with that sign moves it away from zero.
            if (result == OMCLM_SUCCESS)
                result = addSigned(quotient.get(), quotient.n.negative, &one.n, quotient.n.negative,
                                   quotient.get());
        }
    }
    if (result != OMCLM_SUCCESS)
        return result;
    // Nothing reaches q or r before all the arithmetic has succeeded. This move may replace a or
    // b, and neither is read again.
    if (q) {
        result = moveInto(q, quotient.get());
        if (result != OMCLM_SUCCESS)
            return result;
    }
    return r ? moveInto(r, remainder.get()) : OMCLM_SUCCESS;
}

} // namespace clm::bigint

extern "C" {

int omclm_BigIntAdd(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r)
{
    int result = checkBinary(a, b, r);
    return result != OMCLM_SUCCESS ? result : addSigned(a, a->negative, b, b->negative, r);
}

int omclm_BigIntSub(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r)
{
    int result = checkBinary(a, b, r);
    // Subtracts by passing b's sign inverted; b itself is not touched.
    return result != OMCLM_SUCCESS ? result : addSigned(a, a->negative, b, !b->negative, r);
}

int omclm_BigIntAddUInt(const OmclmBigInt* a, uint32_t v, OmclmBigInt* r)
{
    int result = checkUnary(a, r);
    if (result != OMCLM_SUCCESS)
        return result;
    DigitView value(v);
    return addSigned(a, a->negative, &value.n, false, r);
}

int omclm_BigIntSubUInt(const OmclmBigInt* a, uint32_t v, OmclmBigInt* r)
{
    int result = checkUnary(a, r);
    if (result != OMCLM_SUCCESS)
        return result;
    DigitView value(v);
    return addSigned(a, a->negative, &value.n, true, r);
}

int omclm_BigIntMul(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r)
{
    int result = checkBinary(a, b, r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (a->length == 0 || b->length == 0)
        return setDigit(r, 0, false);
    const bool negative = a->negative != b->negative;
    return intoResult(r, r == a || r == b,
                      [&](OmclmBigInt* out) { return multiply(a, b->digits, b->length, negative, out); });
}

// Takes a full 64-bit factor by handing the address of d to multiply as a one-digit number.
int clmBigIntMulDigit(const OmclmBigInt* a, uint64_t d, OmclmBigInt* r)
{
    int result = checkUnary(a, r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (a->length == 0 || d == 0)
        return setDigit(r, 0, false);
    return intoResult(r, r == a, [&](OmclmBigInt* out) { return multiply(a, &d, 1, a->negative, out); });
}

int omclm_BigIntMulUInt(const OmclmBigInt* a, uint32_t v, OmclmBigInt* r)
{
    int result = checkUnary(a, r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (a->length == 0 || v == 0)
        return setDigit(r, 0, false);
    const uint32_t la = a->length;
    const uint16_t negative = a->negative;
    // Works in place, unlike the other products: la digits times a 32-bit value fill at most la +
    // 1 digits, and one more is the cleared digit above. a->digits is read after this resize,
    // which may have moved it.
    result = ensureCapacity(r, uint64_t(la) + 2, r == a);
    if (result != OMCLM_SUCCESS)
        return result;
    BigIntK_MulUInt(a->digits, static_cast<int>(la), v, r->digits);
    r->digits[la + 1] = 0;
    r->length = la + 1;
    r->negative = negative;
    return BigIntK_VerifyLength(r);
}

int omclm_BigIntSquare(const OmclmBigInt* a, OmclmBigInt* r)
{
    int result = checkUnary(a, r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (a->length == 0)
        return setDigit(r, 0, false);
    return intoResult(r, r == a, [&](OmclmBigInt* out) {
        const uint32_t n = a->length;
        int status = ensureCapacity(out, 2 * uint64_t(n) + 1, false);
        if (status != OMCLM_SUCCESS)
            return status;
        // From 37 digits on, Karatsuba is used, which needs scratch space sized by
        // BigIntK_KaratsubaScratch.
        if (n < 37) {
            BigIntK_Square(a->digits, static_cast<int>(n), out->digits);
        } else {
            const size_t scratchDigits = BigIntK_KaratsubaScratch(n);
            auto* scratch = static_cast<uint64_t*>(clmMalloc(sizeof(uint64_t) * scratchDigits));
            if (!scratch)
                return static_cast<int>(OMCLM_ERR_NO_MEMORY);
            BigIntK_Square_Karatsuba(a->digits, static_cast<int>(n), out->digits, scratch);
            // The scratch holds values derived from the operand, so it is wiped before release.
            clmSecureZero(scratch, sizeof(uint64_t) * scratchDigits);
            omclm_free(scratch);
        }
        out->length = 2 * n;
        out->negative = 0;
        return BigIntK_VerifyLength(out);
    });
}

int omclm_BigIntDiv(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* q, OmclmBigInt* r)
{
    if (!a || !b || !q || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(a);
    if (result == OMCLM_SUCCESS)
        result = checkObject(b);
    if (result == OMCLM_SUCCESS)
        result = checkObject(q);
    if (result == OMCLM_SUCCESS)
        result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(a);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(b);
    if (result != OMCLM_SUCCESS)
        return result;
    if (q == r)
        return OMCLM_ERR_RANGE;
    return divide(a, b, q, r);
}

// The remainder is never negative: -7 by 5 gives q = -2 and a remainder of 3.
int clmBigIntDivDigit(const OmclmBigInt* a, uint64_t d, OmclmBigInt* q, uint64_t* rem)
{
    if (!a || !q || !rem)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkUnary(a, q);
    if (result != OMCLM_SUCCESS)
        return result;
    if (d == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    if (a->length == 0) {
        *rem = 0;
        return setDigit(q, 0, false);
    }
    DigitView divisor(d);
    Temp remainder;
    result = divide(a, &divisor.n, q, remainder.get());
    if (result != OMCLM_SUCCESS)
        return result;
    // A Euclidean remainder lies in 0 to d - 1 and so fits one digit; anything else is reported as
    // an internal error.
    if (remainder.n.length > 1 || (remainder.n.length == 1 && remainder.n.digits[0] >= d))
        return OMCLM_ERR_MP_INTERNAL;
    *rem = remainder.n.length ? remainder.n.digits[0] : 0;
    return OMCLM_SUCCESS;
}

// Gives the same remainder as divide, without building a quotient. The sign of m has no effect,
// and the result lies in 0 to |m| - 1.
int omclm_BigIntMod(const OmclmBigInt* a, const OmclmBigInt* m, OmclmBigInt* r)
{
    int result = checkBinary(a, m, r);
    if (result != OMCLM_SUCCESS)
        return result;
    if (m->length == 0)
        return OMCLM_ERR_MP_DIVIDE_BY_ZERO;
    const int order = BigIntK_CompareAbs(a, m);
    if ((m->length == 1 && m->digits[0] == 1) || order == 0)
        return setDigit(r, 0, false);
    if (order < 0)
        return a->negative ? addSigned(a, true, m, false, r) : copy(a, r);

    const uint32_t la = a->length, lm = m->length;
    const bool negative = a->negative;
    Temp work, divisor;
    result = ensureCapacity(work.get(), uint64_t(la) + 2, false);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(divisor.get(), uint64_t(lm) + 1, false);
    if (result != OMCLM_SUCCESS)
        return result;
    std::memcpy(work.n.digits, a->digits, sizeof(uint64_t) * la);
    // The kernel reduces its first argument in place, so it gets a copy of a, with two cleared
    // digits above the top.
    work.n.digits[la] = work.n.digits[la + 1] = 0;
    std::memcpy(divisor.n.digits, m->digits, sizeof(uint64_t) * lm);
    BigIntK_Mod(work.n.digits, static_cast<int>(la), divisor.n.digits, static_cast<int>(lm));
    work.n.length = lm;
    work.n.negative = 0;
    result = BigIntK_VerifyLength(work.get());
    // The kernel worked on |a|. For -7 mod 5 it leaves 2, and 5 - 2 = 3 is the result. A zero
    // remainder must be left out, or the result would be |m| itself.
    if (result == OMCLM_SUCCESS && negative && work.n.length)
        result = addSigned(m, false, work.get(), true, work.get()); // |m| - remainder
    if (result != OMCLM_SUCCESS)
        return result;
    return moveInto(r, work.get());
}

} // extern "C"
