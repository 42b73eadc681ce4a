// Base64 encoding with line breaks and the lenient decoder.
#include "omclm/omclm_base64.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

#include <cstdint>
#include <cstring>

namespace {

// Converts bytes to Base64 text and back. omclm_GetBase64Length gives the exact text size with
// breaks and terminator, and omclm_EncodeBase64 relies on it for its buffer and compares it with
// what was written. Both converters work in a private buffer, copy to the caller only on success
// and wipe the buffer before freeing it. A null destination with length 0 asks for the size, which
// comes back with OMCLM_SIZE_REQUEST.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, -1 for any other byte.
int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

extern "C" {

int omclm_GetBase64Length(unsigned n, unsigned* out, unsigned lineLen, int crlf)
{
    if (!out)
        return OMCLM_ERR_NULL_POINTER;
    if (n == 0) {
        *out = 0;
        return OMCLM_SUCCESS;
    }
    // Each started group of three bytes gives four characters. The sum is done in 64 bits because
    // large inputs pass 32 bits before the check below.
    uint64_t chars = 4 * ((uint64_t(n) + 2) / 3);
    // Breaks stand between lines only, so there is one fewer than lines. 100 bytes give 136
    // characters; at 64 per line that is 3 lines and 2 breaks, 4 more characters with crlf, and
    // 141 with the terminator.
    if (lineLen != 0)
        chars += ((chars + lineLen - 1) / lineLen - 1) * (crlf ? 2 : 1);
    // A text this long would wrap the 32-bit length and undersize every
    // buffer sized by it.
    if (chars + 1 > UINT32_MAX) {
        *out = 0;
        return OMCLM_ERR_SIZE;
    }
    *out = static_cast<unsigned>(chars + 1);
    return OMCLM_SUCCESS;
}

int omclm_EncodeBase64(const unsigned char* data, unsigned n, char* dst, unsigned* dstLen, unsigned lineLen,
                       int crlf)
{
    if (!data || !dstLen || (!dst && *dstLen != 0))
        return OMCLM_ERR_NULL_POINTER;
    if (n == 0) {
        *dstLen = 0;
        return OMCLM_ERR_ZERO_INPUT;
    }
    unsigned needed = 0;
    int result = omclm_GetBase64Length(n, &needed, lineLen, crlf);
    if (result != OMCLM_SUCCESS)
        return result;
    if (*dstLen < needed) {
        *dstLen = needed;
        return dst ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
    }
    auto* text = static_cast<char*>(clmMalloc(needed));
    if (!text)
        return OMCLM_ERR_NO_MEMORY;

    size_t length = 0;
    size_t onLine = 0;
    // A break is written before the character that follows a full line, so
    // the text never ends with one. Writes stop at the computed room; a
    // mismatch is caught below.
    auto put = [&](char c) {
        if (lineLen != 0 && onLine == lineLen) {
            if (crlf && length < needed)
                text[length++] = '\r';
            if (length < needed)
                text[length++] = '\n';
            onLine = 0;
        }
        if (length < needed)
            text[length++] = c;
        ++onLine;
    };
    for (unsigned i = 0; i < n; i += 3) {
        uint32_t group = uint32_t(data[i]) << 16;
        // The last group may hold only one or two bytes; the missing ones stay zero in group and
        // become padding.
        unsigned have = n - i >= 3 ? 3 : n - i;
        if (have > 1)
            group |= uint32_t(data[i + 1]) << 8;
        if (have > 2)
            group |= data[i + 2];
        put(kAlphabet[group >> 18 & 63]);
        put(kAlphabet[group >> 12 & 63]);
        // The byte 0x41 alone gives the six-bit values 16 and 16, then two pads: QQ==.
        put(have > 1 ? kAlphabet[group >> 6 & 63] : '=');
        put(have > 2 ? kAlphabet[group & 63] : '=');
    }
    // The one added is the terminator. Should the size formula and the writer disagree, the text
    // is discarded before dst is touched.
    if (length + 1 != needed) {
        clmSecureZero(text, needed);
        omclm_free(text);
        return OMCLM_ERR_INTERNAL;
    }
    text[length] = '\0';
    // Copies the terminator too, and the length reported to the caller includes it.
    std::memcpy(dst, text, needed);
    *dstLen = needed;
    clmSecureZero(text, needed);
    omclm_free(text);
    return OMCLM_SUCCESS;
}

int omclm_DecodeBase64(const unsigned char* src, unsigned srcLen, unsigned char* dst, unsigned* dstLen)
{
    if (!src || !dstLen || (!dst && *dstLen != 0))
        return OMCLM_ERR_NULL_POINTER;
    if (srcLen == 0)
        return OMCLM_ERR_ZERO_INPUT;
    if (srcLen < 4)
        return OMCLM_ERR_RANGE;
    auto* work = static_cast<unsigned char*>(clmMalloc(srcLen));
    if (!work)
        return OMCLM_ERR_NO_MEMORY;
    // Once the work buffer exists, returns go through here, so decoded bytes are wiped on failure
    // as well.
    auto finish = [&](int code) {
        clmSecureZero(work, srcLen);
        omclm_free(work);
        return code;
    };

    size_t kept = 0;
    size_t firstPad = SIZE_MAX;
    for (unsigned i = 0; i < srcLen; ++i) {
        unsigned char c = src[i];
        // These bytes are skipped wherever they stand. Skipping zero lets the encoder's output be
        // passed with its full reported length, terminator included. A space is not skipped and
        // makes the input invalid.
        if (c == 0 || c == '\n' || c == '\r' || c == '*')
            continue;
        if (c == '=') {
            // Remembers the position among the kept characters, so line breaks do not disturb the
            // padding check.
            if (firstPad == SIZE_MAX)
                firstPad = kept;
        } else if (valueOf(c) < 0) {
            return finish(OMCLM_ERR_INVALID_ENCODING);
        }
        work[kept++] = c;
    }
    if (kept == 0 || kept % 4 != 0)
        return finish(OMCLM_ERR_INVALID_ENCODING);
    // Padding may start only at one of the last two places. kept is at least 4 here, so the
    // subtraction cannot wrap.
    if (firstPad != SIZE_MAX && firstPad < kept - 2)
        return finish(OMCLM_ERR_INVALID_ENCODING);
    // Refuses a last group such as QQ=A, where a character follows the pad.
    if (work[kept - 2] == '=' && work[kept - 1] != '=')
        return finish(OMCLM_ERR_INVALID_ENCODING);
    // Each pad takes one byte off the last group: QQ== gives 3 - 1 - 1 = 1.
    size_t decodedLen = 3 * (kept / 4) - (work[kept - 1] == '=') - (work[kept - 2] == '=');
    if (*dstLen < decodedLen) {
        *dstLen = static_cast<unsigned>(decodedLen);
        return finish(dst ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST);
    }

    // Decoded in place: group k's three bytes land at or before its four
    // characters.
    size_t produced = 0;
    for (size_t g = 0; g < kept; g += 4) {
        uint32_t group = 0;
        int pads = 0;
        for (size_t k = 0; k < 4; ++k) {
            unsigned char c = work[g + k];
            group <<= 6;
            // A pad adds six zero bits, so the group keeps its 24-bit layout. QQ== becomes
            // 0x410000, and its top byte 0x41 is the only one written.
            if (c == '=')
                ++pads;
            else
                group |= static_cast<uint32_t>(valueOf(c));
        }
        work[produced++] = static_cast<unsigned char>(group >> 16);
        if (pads < 2)
            work[produced++] = static_cast<unsigned char>(group >> 8);
        if (pads < 1)
            work[produced++] = static_cast<unsigned char>(group);
    }
    if (produced != decodedLen)
        return finish(OMCLM_ERR_INTERNAL);
    std::memcpy(dst, work, decodedLen);
    *dstLen = static_cast<unsigned>(decodedLen);
    return finish(OMCLM_SUCCESS);
}

} // extern "C"
