// The representation of the big integers: lifecycle, storage and its
// normalisation, small values and comparison.
#include "clib/omclm/bigint/clmBigInt.h"

#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

#include <cstring>

namespace clm::bigint {

// Holds big integers as a sign flag, a count of 64-bit digits with the least significant first,
// and a heap buffer, and supplies the storage and comparison routines the arithmetic builds on. A
// writer calls ensureCapacity, fills digits, length and sign, clears the digit above the top one
// and ends in BigIntK_VerifyLength, which strips leading zero digits, drops the sign of zero and
// trims the buffer. The comparisons rely on that normal form. The marker tells a live object from
// a freed one, and a null digits pointer tells one that has no value yet.
int checkObject(const OmclmBigInt* n)
{
    return n->marker == OMCLM_BIGINT_MARKER ? OMCLM_SUCCESS : OMCLM_ERR_BAD_OBJECT;
}

int checkOperand(const OmclmBigInt* n)
{
    if (n->marker != OMCLM_BIGINT_MARKER)
        return OMCLM_ERR_BAD_OBJECT;
    return n->digits ? OMCLM_SUCCESS : OMCLM_ERR_MP_UNINITIALIZED;
}

// Makes room without settling the value: when the buffer is already large enough, length, sign and
// old digits stay even with keep false, so the caller must set them all. keep is needed when the
// object being resized is also an operand.
int ensureCapacity(OmclmBigInt* n, uint64_t digits, bool keep)
{
    if (digits > kMaxDigits)
        return OMCLM_ERR_MP_INTERNAL;
    if (n->digits && n->capacity >= digits)
        return OMCLM_SUCCESS;
    return BigIntK_Reallocate(n, static_cast<uint32_t>(digits), keep ? 1 : 0);
}

// The extra digit asked for is the zero kept above the top digit. src needs digits; dst may have
// none, as ensureCapacity then allocates them.
int copy(const OmclmBigInt* src, OmclmBigInt* dst)
{
    if (src == dst)
        return OMCLM_SUCCESS;
    int result = ensureCapacity(dst, uint64_t(src->length) + 1, false);
    if (result != OMCLM_SUCCESS)
        return result;
    std::memcpy(dst->digits, src->digits, sizeof(uint64_t) * src->length);
    dst->digits[src->length] = 0;
    dst->length = src->length;
    dst->negative = src->negative;
    return BigIntK_VerifyLength(dst);
}

// Hands tmp's buffer to dst instead of copying it. The old digits are wiped before release, and
// tmp is left without digits so that the buffer has one owner. dst and tmp must be different
// objects, or the buffer would be freed and then lost.
int moveInto(OmclmBigInt* dst, OmclmBigInt* tmp)
{
    if (dst->digits) {
        clmSecureZero(dst->digits, sizeof(uint64_t) * dst->capacity);
        omclm_free(dst->digits);
    }
    dst->digits = tmp->digits;
    dst->capacity = tmp->capacity;
    dst->length = tmp->length;
    dst->negative = tmp->negative;
    tmp->digits = nullptr;
    tmp->capacity = tmp->length = 0;
    tmp->negative = 0;
    return BigIntK_VerifyLength(dst);
}

int setDigit(OmclmBigInt* n, uint64_t d, bool negative)
{
    int result = ensureCapacity(n, 2, false);
    if (result != OMCLM_SUCCESS)
        return result;
    n->digits[0] = d;
    n->digits[1] = 0;
    // Zero is stored as length 0 with no sign, whatever negative says.
    n->length = d ? 1 : 0;
    n->negative = (d && negative) ? 1 : 0;
    return BigIntK_VerifyLength(n);
}

// Needs a normalised, nonzero number: length 0 would index below the buffer, and __builtin_clzll
// is undefined for a zero top digit. With two digits and a top digit of 1 the result is 64 + 63 -
// 63 = 64.
uint32_t highestBit(const OmclmBigInt* n)
{
    return 64 * (n->length - 1) + 63 - static_cast<uint32_t>(__builtin_clzll(n->digits[n->length - 1]));
}

} // namespace clm::bigint

using namespace clm::bigint;

extern "C" {

void BigIntK_Initialize(OmclmBigInt* n)
{
    n->marker = OMCLM_BIGINT_MARKER;
    n->negative = 0;
    n->capacity = 0;
    n->length = 0;
    n->digits = nullptr;
}

void BigIntK_Zeroize(OmclmBigInt* n)
{
    if (n->digits) {
        clmSecureZero(n->digits, sizeof(uint64_t) * n->capacity);
        omclm_free(n->digits);
    }
    n->digits = nullptr;
    n->marker = 0;
    n->negative = 0;
    n->capacity = 0;
    n->length = 0;
}

// Only keep == 1 preserves the value when the buffer changes. Shrinking then cuts high digits:
// length 5 resized to 4 digits becomes length 3, as one digit stays free above the number.
int BigIntK_Reallocate(OmclmBigInt* n, uint32_t digits, int keep)
{
    if (digits == 0 || digits > kMaxDigits)
        return OMCLM_ERR_MP_INTERNAL;
    if (digits == 1)
        digits = 2;
    // Storage that went missing after a failed allocation counts as none.
    const uint32_t oldCapacity = n->digits ? n->capacity : 0;
    if (n->digits && digits == oldCapacity)
        return OMCLM_SUCCESS;
    auto* fresh = static_cast<uint64_t*>(
        omclm_realloc(n->digits, oldCapacity * 8u, digits * 8u, n->digits && keep == 1 ? 1 : 0));
    if (!fresh) {
        // omclm_realloc already wiped and released the old digits.
        n->digits = nullptr;
        // The object stays live but without digits, so checkOperand refuses it until a new value
        // is stored.
        n->capacity = 0;
        n->length = 0;
        n->negative = 0;
        return OMCLM_ERR_NO_MEMORY;
    }
    n->digits = fresh;
    n->capacity = digits;
    if (keep != 1) {
        n->length = 0;
        n->negative = 0;
    } else if (n->length >= digits) {
        n->length = digits - 1;
    }
    return OMCLM_SUCCESS;
}

int BigIntK_VerifyLength(OmclmBigInt* n)
{
    if (!n->digits)
        return OMCLM_SUCCESS;
    while (n->length > 0 && n->digits[n->length - 1] == 0)
        --n->length;
    if (n->length == 0)
        n->negative = 0;
    // Capacity up to twice the length plus two is left alone, which avoids a reallocation after
    // small changes: length 3 keeps 8 digits, but 9 shrink to 4.
    if (n->capacity >= 2 && uint64_t(n->capacity) <= 2 * uint64_t(n->length) + 2)
        return OMCLM_SUCCESS;
    const uint32_t target = n->length == 0 ? 2 : n->length + 1;
    if (n->capacity == target)
        return OMCLM_SUCCESS;
    return BigIntK_Reallocate(n, target, 1);
}

int BigIntK_DShiftL(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r)
{
    if (k == 0 || n->length == 0)
        return copy(n, r);
    const uint32_t length = n->length;
    int result = ensureCapacity(r, uint64_t(length) + k + 1, r == n);
    if (result != OMCLM_SUCCESS)
        return result;
    // In place, both pointers are the same buffer, so the digits move up before the low k are
    // cleared: {5, 7} with k = 1 becomes {0, 5, 7}.
    std::memmove(r->digits + k, n->digits, sizeof(uint64_t) * length);
    std::memset(r->digits, 0, sizeof(uint64_t) * k);
    r->digits[length + k] = 0;
    r->length = length + k;
    r->negative = n->negative;
    return BigIntK_VerifyLength(r);
}

int BigIntK_DShiftR(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r)
{
    if (k == 0 || n->length == 0)
        return copy(n, r);
    if (k >= n->length)
        return setDigit(r, 0, false);
    const uint32_t length = n->length - k;
    const uint16_t negative = n->negative;
    int result = ensureCapacity(r, uint64_t(length) + 1, r == n);
    if (result != OMCLM_SUCCESS)
        return result;
    std::memmove(r->digits, n->digits + k, sizeof(uint64_t) * length);
    r->digits[length] = 0;
    r->length = length;
    r->negative = negative;
    return BigIntK_VerifyLength(r);
}

// A longer number counts as larger without a look at its digits, which holds only while neither
// has leading zero digits.
int BigIntK_CompareAbs(const OmclmBigInt* a, const OmclmBigInt* b)
{
    if (a->length != b->length)
        return a->length < b->length ? -1 : 1;
    for (uint32_t i = a->length; i-- > 0;) {
        if (a->digits[i] != b->digits[i])
            return a->digits[i] < b->digits[i] ? -1 : 1;
    }
    return 0;
}

int BigIntK_Compare(const OmclmBigInt* a, const OmclmBigInt* b)
{
    // Zero never carries a sign, so differing signs settle the order.
    if (a->negative != b->negative)
        return a->negative ? -1 : 1;
    int magnitude = BigIntK_CompareAbs(a, b);
    return a->negative ? -magnitude : magnitude;
}

int BigIntK_CompareUInt(const OmclmBigInt* a, uint32_t v)
{
    if (a->negative)
        return -1;
    // Two or more digits mean at least 2^64, above any 32-bit v.
    if (a->length > 1)
        return 1;
    uint64_t digit = a->length ? a->digits[0] : 0;
    return digit < v ? -1 : digit > v ? 1 : 0;
}

int BigIntK_CompareInt(const OmclmBigInt* a, int32_t v)
{
    const bool vNegative = v < 0;
    // Widened before the negation, since INT32_MIN has no positive int32_t: it becomes 2147483648.
    const uint64_t magnitude = vNegative ? uint64_t(-int64_t(v)) : uint64_t(v);
    if (bool(a->negative) != vNegative)
        return a->negative ? -1 : 1;
    const uint64_t digit = a->length ? a->digits[0] : 0;
    const int abs = a->length > 1 ? 1 : digit < magnitude ? -1 : digit > magnitude ? 1 : 0;
    return vNegative ? -abs : abs;
}

OmclmBigInt* omclm_BigIntAllocate(void)
{
    auto* n = static_cast<OmclmBigInt*>(clmMalloc(sizeof(OmclmBigInt)));
    if (n)
        BigIntK_Initialize(n);
    return n;
}

int omclm_BigIntFree(OmclmBigInt* n)
{
    if (!n)
        return OMCLM_SUCCESS;
    if (n->marker != OMCLM_BIGINT_MARKER)
        return OMCLM_ERR_BAD_OBJECT;
    BigIntK_Zeroize(n);
    omclm_free(n);
    return OMCLM_SUCCESS;
}

int omclm_BigIntAssign(const OmclmBigInt* src, OmclmBigInt* dst)
{
    if (!src || !dst)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(src);
    if (result == OMCLM_SUCCESS)
        result = checkObject(dst);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(src);
    if (result != OMCLM_SUCCESS)
        return result;
    return copy(src, dst);
}

int omclm_BigIntSetUInt(OmclmBigInt* n, uint32_t v)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    return result != OMCLM_SUCCESS ? result : setDigit(n, v, false);
}

int omclm_BigIntSetInt(OmclmBigInt* n, int32_t v)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    if (result != OMCLM_SUCCESS)
        return result;
    return setDigit(n, v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v), v < 0);
}

int clmBigIntSetDigit(OmclmBigInt* n, uint64_t d)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    return result != OMCLM_SUCCESS ? result : setDigit(n, d, false);
}

int omclm_BigIntPowerOfTwo(OmclmBigInt* n, uint32_t k)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    if (result == OMCLM_SUCCESS)
        result = ensureCapacity(n, k / 64 + 2, false);
    if (result != OMCLM_SUCCESS)
        return result;
    // k = 130 gives top 2 and bit 2, so the digits are {0, 0, 4} with one cleared digit above
    // them.
    const uint32_t top = k / 64;
    std::memset(n->digits, 0, sizeof(uint64_t) * (top + 2));
    n->digits[top] = uint64_t(1) << (k % 64);
    n->length = top + 1;
    n->negative = 0;
    return BigIntK_VerifyLength(n);
}

int omclm_BigIntCmp(const OmclmBigInt* a, const OmclmBigInt* b, int* result)
{
    if (!a || !b || !result)
        return OMCLM_ERR_NULL_POINTER;
    // Both markers are checked before either digits pointer, so a bad object is reported ahead of
    // an uninitialised one. On failure result is not written.
    int status = checkObject(a);
    if (status == OMCLM_SUCCESS)
        status = checkObject(b);
    if (status == OMCLM_SUCCESS)
        status = checkOperand(a);
    if (status == OMCLM_SUCCESS)
        status = checkOperand(b);
    if (status != OMCLM_SUCCESS)
        return status;
    *result = BigIntK_Compare(a, b);
    return OMCLM_SUCCESS;
}

int omclm_BigIntCmpUInt(const OmclmBigInt* a, uint32_t v, int* result)
{
    if (!a || !result)
        return OMCLM_ERR_NULL_POINTER;
    int status = checkOperand(a);
    if (status != OMCLM_SUCCESS)
        return status;
    *result = BigIntK_CompareUInt(a, v);
    return OMCLM_SUCCESS;
}

} // extern "C"
