// Base64 (RFC 4648 alphabet, padded, no line breaks). The decoder skips
// whitespace anywhere and treats the first '=' as the end of the data, so
// PEM bodies with their line breaks decode directly.
#define OM_ASSERT_SOURCE "util/ombase64"
#define OM_LOG_SOURCE "util/ombase64"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omutil.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: 'a' gives 26 and '/' gives 63. Anything outside the alphabet gives -1,
// including '=', which decodePass handles before calling this.
int sextet(unsigned char c)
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

// The characters are listed outright, so the result does not depend on the locale as isspace
// would.
bool isSkipped(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// One pass over the input: counts the output bytes when `out` is null, else
// writes them. An OM_ERROR_ code (logged on the counting pass).
int decodePass(const unsigned char* source, size_t len, unsigned char* out, size_t* count)
{
    size_t written = 0;
    uint32_t group = 0;
    int held = 0;
    int padding = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = source[i];
        if (isSkipped(c))
            continue;
        if (c == '=') {
            // The signs are counted across the whole input, so whitespace between them does not
            // matter. A third one is a syntax error, unlike a stray character, which is an invalid
            // argument.
            if (++padding > 2) {
                if (!out)
                    OM_LOG(OM_LOG_ERROR, "more than two padding characters present");
                return OM_ERROR_INVALID_SYNTAX;
            }
            continue;
        }
        if (padding > 0) {
            if (!out)
                OM_LOG(OM_LOG_ERROR, "unexpected character 0x%02x after padding", c);
            return OM_ERROR_INVALID_ARGUMENT;
        }
        const int value = sextet(c);
        if (value < 0) {
            if (!out)
                OM_LOG(OM_LOG_ERROR, "invalid input character 0x%02x for base64 decoder", c);
            return OM_ERROR_INVALID_ARGUMENT;
        }
        // Four values of six bits fill 24 bits, which are then cut into three bytes. For "Qzk5"
        // the values 16, 51, 36, 57 build 0x433939, written as 43 39 39.
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++held == 4) {
            if (out) {
                out[written] = static_cast<unsigned char>(group >> 16);
                out[written + 1] = static_cast<unsigned char>(group >> 8);
                out[written + 2] = static_cast<unsigned char>(group);
            }
            written += 3;
            group = 0;
            held = 0;
        }
    }
    // An incomplete final group gives the bytes its high bits cover.
    if (held == 1 || held == 2) {
        // Two characters hold 12 bits, of which the low four are dropped: "Aw" gives 0 and 48, and
        // 48 >> 4 is 3. A single character supplies the top six bits of its byte.
        if (out)
            out[written] = static_cast<unsigned char>(held == 2 ? group >> 4 : group << 2);
        written += 1;
    } else if (held == 3) {
        // Three characters hold 18 bits: two bytes and two spare low bits, which the shifts
        // discard.
        if (out) {
            out[written] = static_cast<unsigned char>(group >> 10);
            out[written + 1] = static_cast<unsigned char>(group >> 2);
        }
        written += 2;
    }
    *count = written;
    return OM_ERROR_NONE;
}

} // namespace

extern "C" {

char* om_base64_encode(const void* buf, size_t len)
{
    OM_ASSERT(buf != NULL);
    // Rounds up without computing len + 2, which could overflow. Seven bytes need 3 groups.
    const size_t groups = len / 3 + (len % 3 != 0);
    // The second test keeps groups * 4 + 1 within size_t, so the allocation cannot come out
    // shorter than the text.
    if (len >= static_cast<size_t>(-2) || groups > (static_cast<size_t>(-1) - 1) / 4) {
        OM_LOG(OM_LOG_ERROR, "size too large, would overflow");
        return nullptr;
    }
    auto* text = static_cast<char*>(om_malloc(groups * 4 + 1));
    if (!text) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for base64 encoding");
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(buf);
    char* at = text;
    for (size_t i = 0; i < len; i += 3) {
        const size_t left = len - i;
        // Missing bytes count as zero, and their characters become '='. The single byte 0x41 gives
        // 0x410000, hence "QQ==".
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(bytes[i + 2]) : 0);
        *at++ = kAlphabet[(group >> 18) & 63];
        *at++ = kAlphabet[(group >> 12) & 63];
        *at++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *at++ = left > 2 ? kAlphabet[group & 63] : '=';
    }
    *at = '\0';
    return text;
}

int om_base64_decode(unsigned char** destptr, size_t* destlenptr, const char* source, size_t len)
{
    OM_ASSERT(destptr != NULL);
    OM_ASSERT(destlenptr != NULL);
    OM_ASSERT(source != NULL);
    *destptr = nullptr;
    *destlenptr = 0;
    const auto* input = reinterpret_cast<const unsigned char*>(source);
    size_t count = 0;
    // The counting pass checks the entire input before anything is allocated, so bad input leaves
    // the outputs at null and 0.
    const int result = decodePass(input, len, nullptr, &count);
    if (result != OM_ERROR_NONE)
        return result;
    if (count + 1 == 0) {
        OM_LOG(OM_LOG_ERROR, "the result is too large to fit in the address space");
        return OM_ERROR_OUT_OF_RANGE;
    }
    auto* out = static_cast<unsigned char*>(om_malloc(count + 1));
    if (!out) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the destination buffer (%lu bytes)",
               static_cast<unsigned long>(count + 1));
        return OM_ERROR_NO_MEMORY;
    }
    // The result can be ignored: the same input has already passed, and this pass arrives at the
    // same count.
    decodePass(input, len, out, &count);
    // The extra zero byte is not included in the reported length, and it gives empty input a
    // buffer of one byte.
    out[count] = '\0';
    *destptr = out;
    *destlenptr = count;
    return OM_ERROR_NONE;
}

} // extern "C"
