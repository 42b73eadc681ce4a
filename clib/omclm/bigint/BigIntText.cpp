// Big integers from text in radix 2, 8, 10 or 16, or with the radix
// detected from a 0x or 0 prefix (radix 0).
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/clmBigInt.h"

using namespace clm::bigint;

namespace {

// Skipping both the backslash and the line end lets a number continue over several lines.
bool ignored(char c)
{
    return c == 8 || c == 9 || c == 10 || c == 13 || c == 32 || c == '\\';
}

int digitValue(char c, int radix)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // The radix check also turns away decimal digits that are too large, such as 8 in radix 8.
    return value >= 0 && value < radix ? value : -1;
}

// n = n * radix + d. Powers of two shift, ten multiplies.
int appendDigit(OmclmBigInt* n, int radix, unsigned d)
{
    // Two spare digits: the kernel's top digit goes to index length, and the zero above it covers
    // a kernel reading one digit past the new length.
    int result = ensureCapacity(n, uint64_t(n->length) + 2, true);
    if (result != OMCLM_SUCCESS)
        return result;
    const int length = static_cast<int>(n->length);
    uint64_t top;
    if (radix == 10)
        top = length ? BigIntK_MulUInt(n->digits, length, 10, n->digits) : 0;
    else
        top = BigIntK_MulExp2(n->digits, length, radix == 2 ? 1 : radix == 8 ? 3 : 4, n->digits);
    n->digits[length] = top;
    n->digits[length + 1] = 0;
    n->length = length + 1;
    // Only radix 10 can carry here, as a shift leaves the low bits clear. For 18446744073709551619
    // the product's low digit is 2^64 - 6; adding 9 wraps it to 3, and 3 < 9 sends 1 into the next
    // digit.
    uint64_t carry = d;
    for (int i = 0; carry && i <= length; ++i) {
        n->digits[i] += carry;
        carry = n->digits[i] < carry;
    }
    // Zero is kept as length 0, so leading zeros in the text add no digits.
    while (n->length > 0 && n->digits[n->length - 1] == 0)
        --n->length;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" int omclm_BigIntStringIn(OmclmBigInt* n, const char* text, uint32_t len, int radix, int* consumed)
{
    if (!n || (!text && len > 0))
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    if (result != OMCLM_SUCCESS)
        return result;
    // A refused radix returns before setDigit, so n is not reset.
    if (radix != 0 && radix != 2 && radix != 8 && radix != 10 && radix != 16)
        return OMCLM_ERR_RANGE;
    result = setDigit(n, 0, false);
    if (result != OMCLM_SUCCESS)
        return result;
    // For codes other than success and OMCLM_ERR_DECODING, consumed is left untouched.
    auto report = [&](int code, uint32_t offset) {
        if (consumed && (code == OMCLM_SUCCESS || code == OMCLM_ERR_DECODING))
            *consumed = static_cast<int>(offset);
        return code;
    };
    if (len == 0)
        return report(OMCLM_SUCCESS, 0);

    uint32_t pos = 0;
    auto skipIgnored = [&] {
        while (pos < len && ignored(text[pos]))
            ++pos;
    };
    char sign = 0;
    if (radix == 0) {
        // Only a sign repeats the loop; a second one is refused, and every other character settles
        // the radix or returns.
        for (;;) {
            skipIgnored();
            if (pos == len)
                return report(OMCLM_ERR_INVALID_ENCODING, pos);
            const char c = text[pos];
            if (c == '+' || c == '-') {
                if (sign)
                    return report(OMCLM_ERR_INVALID_ENCODING, pos);
                sign = c;
                ++pos;
                continue;
            }
            if (c >= '1' && c <= '9') {
                radix = 10;
                break;
            }
            if (c != '0')
                return report(OMCLM_ERR_INVALID_ENCODING, pos);
            ++pos;
            skipIgnored();
            if (pos == len)
                return report(OMCLM_SUCCESS, len); // the value 0
            // Ignored characters may stand between the 0 and the x here, unlike with an explicit
            // radix 16. An octal digit is not consumed, so the digit loop reads it: 017 gives 1,
            // then 1 * 8 + 7 = 15. A second 0 or a capital X is an invalid encoding.
            const char next = text[pos];
            if (next == 'x') {
                radix = 16;
                ++pos;
            } else if (next >= '1' && next <= '7') {
                radix = 8;
            } else if (next == '8' || next == '9') {
                return report(OMCLM_ERR_DECODING, pos);
            } else {
                return report(OMCLM_ERR_INVALID_ENCODING, pos);
            }
            break;
        }
    } else {
        skipIgnored();
        if (pos < len && (text[pos] == '+' || text[pos] == '-'))
            sign = text[pos++];
        skipIgnored();
        // 0x directly after a single leading 0.
        if (radix == 16 && pos + 1 < len && text[pos] == '0' && text[pos + 1] == 'x')
            pos += 2;
    }

    for (; pos < len; ++pos) {
        const char c = text[pos];
        if (ignored(c))
            continue;
        const int d = digitValue(c, radix);
        // The digits before the bad character stay in n, and consumed gets its offset: 12z in
        // radix 10 reports 2.
        if (d < 0) {
            BigIntK_VerifyLength(n);
            return report(OMCLM_ERR_DECODING, pos);
        }
        result = appendDigit(n, radix, static_cast<unsigned>(d));
        if (result != OMCLM_SUCCESS)
            return result;
    }
    // Zero takes no sign, so -0 does not become negative.
    if (sign == '-' && n->length > 0)
        n->negative = 1;
    result = BigIntK_VerifyLength(n);
    if (result != OMCLM_SUCCESS)
        return result;
    return report(OMCLM_SUCCESS, len);
}
