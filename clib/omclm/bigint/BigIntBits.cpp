// Bit access and bit shifts of the magnitude; the sign is kept.
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/clmBigInt.h"

#include <cstring>

using namespace clm::bigint;

extern "C" {

// Reads, sets and shifts bits of a big integer's absolute value, counting from bit 0 at the low
// end; bit k lies in digit k / 64 at position k % 64. Negative numbers are not treated as two's
// complement. The shifts may write into their own operand, which fixes the order in which digits
// are read and overwritten. Changed numbers pass through BigIntK_VerifyLength, so a top digit that
// became zero is dropped.
int omclm_BigIntHighestBitIndex(const OmclmBigInt* n, uint32_t* index)
{
    if (!n || !index)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (n->length == 0)
        return OMCLM_ERR_MP_NO_SET_BIT;
    *index = highestBit(n);
    return OMCLM_SUCCESS;
}

int omclm_BigIntFirstSetBitIndex(const OmclmBigInt* n, uint32_t* index)
{
    if (!n || !index)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    for (uint32_t i = 0; i < n->length; ++i) {
        // Zero digits are skipped, as __builtin_ctzll is undefined for 0; digits {0, 8} give 64 +
        // 3 = 67.
        if (n->digits[i]) {
            *index = 64 * i + static_cast<uint32_t>(__builtin_ctzll(n->digits[i]));
            return OMCLM_SUCCESS;
        }
    }
    return OMCLM_ERR_MP_NO_SET_BIT;
}

int omclm_BigIntGetBit(const OmclmBigInt* n, uint32_t bit, uint32_t* value)
{
    if (!n || !value)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    // Bits above the top digit read as 0, also for negative numbers.
    const uint32_t i = bit / 64;
    *value = i < n->length ? static_cast<uint32_t>(n->digits[i] >> (bit % 64) & 1) : 0;
    return OMCLM_SUCCESS;
}

int omclm_BigIntSetBit(OmclmBigInt* n, uint32_t bit, uint32_t value)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (value > 1)
        return OMCLM_ERR_RANGE;
    const uint32_t i = bit / 64;
    const uint64_t mask = uint64_t(1) << (bit % 64);
    const bool below = i < n->length;
    const uint32_t current = below ? ((n->digits[i] & mask) ? 1 : 0) : 0;
    // Clearing a bit beyond the top digit ends here too, so past this point a bit outside the
    // number is being set to 1.
    if (current == value)
        return OMCLM_SUCCESS;
    result = ensureCapacity(n, uint64_t(i) + 2, true);
    if (result != OMCLM_SUCCESS)
        return result;
    if (below) {
        n->digits[i] ^= mask;
    } else {
        // Storage above length may hold old data. Setting bit 200 of a one-digit number gives i =
        // 3, so digits 1 and 2 are cleared and length becomes 4.
        std::memset(n->digits + n->length, 0, sizeof(uint64_t) * (i - n->length));
        n->digits[i] = mask;
        n->digits[i + 1] = 0;
        n->length = i + 1;
    }
    return BigIntK_VerifyLength(n);
}

int omclm_BigIntSHL(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r)
{
    if (!n || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (k == 0 || n->length == 0)
        return copy(n, r);
    const uint32_t length = n->length, wholeDigits = k / 64;
    const int bits = static_cast<int>(k % 64);
    const uint16_t negative = n->negative;
    result = ensureCapacity(r, uint64_t(length) + wholeDigits + 2, r == n);
    if (result != OMCLM_SUCCESS)
        return result;
    const uint64_t* source = n->digits; // r's storage when r is n
    // Top down, so an in-place shift reads every digit before it is
    // overwritten.
    if (bits)
        BigIntK_MulExp2(source, static_cast<int>(length), bits, r->digits + wholeDigits);
    else {
        std::memmove(r->digits + wholeDigits, source, sizeof(uint64_t) * length);
        // This digit is counted in length below, as the kernel's overflow digit is in the other
        // branch.
        r->digits[length + wholeDigits] = 0;
    }
    // Cleared last, because in place these digits are still source until the shift is done.
    std::memset(r->digits, 0, sizeof(uint64_t) * wholeDigits);
    r->digits[length + wholeDigits + 1] = 0;
    r->length = length + wholeDigits + 1;
    r->negative = negative;
    return BigIntK_VerifyLength(r);
}

// Truncates the magnitude, so -5 shifted by 1 gives -2 and not -3.
int omclm_BigIntSHR(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r)
{
    if (!n || !r)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(r);
    if (result == OMCLM_SUCCESS)
        result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (k == 0 || n->length == 0)
        return copy(n, r);
    // Past this check k / 64 is below length, so kept is at least 1.
    if (k > highestBit(n))
        return setDigit(r, 0, false);
    const uint32_t length = n->length, wholeDigits = k / 64, kept = length - wholeDigits;
    const int bits = static_cast<int>(k % 64);
    const uint16_t negative = n->negative;
    result = ensureCapacity(r, uint64_t(kept) + 1, r == n);
    if (result != OMCLM_SUCCESS)
        return result;
    const uint64_t* source = n->digits;
    // Bottom up, since each digit is built from its own position or higher ones: an in-place shift
    // never reads a digit it has already written.
    for (uint32_t i = 0; i < kept; ++i) {
        const uint64_t above = i + wholeDigits + 1 < length ? source[i + wholeDigits + 1] : 0;
        r->digits[i] = SHRD(source[i + wholeDigits], above, bits);
    }
    r->digits[kept] = 0;
    r->length = kept;
    r->negative = negative;
    return BigIntK_VerifyLength(r);
}

} // extern "C"
