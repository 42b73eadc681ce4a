/*
 * Turns the "xn--" labels of a domain name back into readable UTF-8. toUnicode splits the name at
 * its dots and sends each such label through three stages: UTF-8 to code points, Punycode to code
 * points, and code points back to UTF-8. The converters and the array form of the decoder run over
 * their input twice, first to check and measure and then to write, so that each result is
 * allocated once. Results are handed over only on success, and a failure in any label makes
 * toUnicode give back the whole name as it came.
 */
#include "gui/views/VELPunycode.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DUtils.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kTag = "VELPunycode";
const char* const kAcePrefix = "xn--";
// Counts bytes of the label and also code points of its converted form; the two agree because the
// prefix is plain ASCII.
constexpr size_t kAcePrefixLength = 4;

// RFC 3492's parameters for Punycode.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 0x80;
constexpr int32_t kDelimiter = '-';
// The decoder keeps i, w and n at or below this, so its unsigned sums cannot wrap and n fits an
// int32_t cell.
constexpr uint32_t kMaxInt = 0x7FFFFFFF;

constexpr uint32_t kMaxCodePoint = 0x10FFFF;
// UTF-16's surrogate halves: code points no text holds, which no UTF-8
// writer may write.
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;

bool isSurrogate(uint32_t codePoint)
{
    return codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate;
}

// The digit value of a code point, or kBase when it is none.
uint32_t digitValue(int32_t c)
{
    // Letters of either case stand for 0 to 25 and the digits for 26 to 35: 'y' is 24 and '3' is
    // 29.
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0') + 26;
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a');
    return kBase;
}

// Sets the thresholds for the next number from the size of the last one, delta. The first delta is
// damped much harder than later ones. For delta 869 with 7 points, first: 869 / 700 = 1, 1 + 1 / 7
// = 1, the loop is skipped as 1 is not above 455, and the result is 36 * 1 / 39 = 0.
uint32_t adaptBias(uint32_t delta, uint32_t points, bool first)
{
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool isBasic(int32_t c)
{
    return c >= 0 && c < 0x80;
}

size_t utf8Length(uint32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

// Decodes one "xn--" label; false (logged) when any stage fails.
bool decodeLabel(const std::string& label, std::string& decoded)
{
    // Each stage frees its input before its status is tested, so no error path has an array left
    // to free.
    int32_t* wide = nullptr;
    size_t wideCount = 0;
    int status = utf8_to_utf32(&wide, &wideCount, label.c_str());
    if (status != VELPunycodeSuccess) {
        OM3DLogError(kTag, "Failed to convert to wchar. Error 0x%x", status);
        return false;
    }
    int32_t* points = nullptr;
    size_t pointCount = 0;
    // toUnicode only passes labels that start with the four prefix characters, so wideCount is at
    // least 4 and the subtraction cannot wrap.
    status = punycode_decode(wide + kAcePrefixLength, wideCount - kAcePrefixLength, &points, &pointCount);
    std::free(wide);
    if (status != VELPunycodeSuccess) {
        OM3DLogError(kTag, "Failed to decode punycode to unicode. Error 0x%x", status);
        return false;
    }
    char* text = nullptr;
    status = utf32_to_utf8(&text, points, pointCount);
    std::free(points);
    if (status != VELPunycodeSuccess) {
        OM3DLogError(kTag, "Failed to encode unicode to utf-8. Error 0x%x", status);
        return false;
    }
    decoded.assign(text);
    std::free(text);
    return true;
}

} // namespace

// The lead byte gives the length and the top bits, and each following byte adds six more. C3 BC
// gives 3, then 3 * 64 + 60 = 252. A failure returns the start position, so a caller that loops
// must test the status or it would never advance.
const char* utf8_decode_char(const char* position, size_t remaining, int32_t* codePoint, int* status)
{
    auto fail = [&] {
        *status = VELPunycodeBadUtf;
        return position;
    };
    if (remaining == 0)
        return fail();
    const auto* bytes = reinterpret_cast<const unsigned char*>(position);
    const unsigned char lead = bytes[0];
    uint32_t value = 0;
    size_t length = 0;
    if (lead < 0x80) {
        value = lead;
        length = 1;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        value = lead & 0x1Fu;
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        value = lead & 0x0Fu;
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        value = lead & 0x07u;
        length = 4;
    } else {
        return fail();
    }
    // Checked before the following bytes are read, so a sequence cut short at the end of the text
    // is not read past.
    if (length > remaining)
        return fail();
    for (size_t i = 1; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return fail();
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    // Only the shortest form of a value is valid, and only of a character.
    if (value > kMaxCodePoint || isSurrogate(value) || utf8Length(value) != length)
        return fail();
    if (codePoint)
        *codePoint = static_cast<int32_t>(value);
    *status = VELPunycodeSuccess;
    return position + length;
}

int utf8_to_utf32(int32_t** output, size_t* count, const char* text)
{
    *output = nullptr;
    *count = 0;
    const size_t total = std::strlen(text);
    // Measures first, so the result is allocated once at its size.
    size_t points = 0;
    for (size_t at = 0; at < total;) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // C0 and C1 could only begin overlong forms, and F5 to F7 only values above U+10FFFF;
        // higher bytes begin nothing.
        if (lead == 0xC0 || lead == 0xC1 || lead >= 0xF5)
            return VELPunycodeBadUtf;
        int status = VELPunycodeSuccess;
        const char* next = utf8_decode_char(text + at, total - at, nullptr, &status);
        if (status != VELPunycodeSuccess)
            return status;
        at = static_cast<size_t>(next - text);
        ++points;
    }
    // An empty text is a success with a null array and count 0.
    if (points == 0)
        return VELPunycodeSuccess;
    auto* cells = static_cast<int32_t*>(std::calloc(points, sizeof(int32_t)));
    if (!cells)
        return VELPunycodeOutOfMemory;
    size_t at = 0;
    for (size_t i = 0; i < points; ++i) {
        int status = VELPunycodeSuccess;
        const char* next = utf8_decode_char(text + at, total - at, &cells[i], &status);
        if (status != VELPunycodeSuccess) {
            std::free(cells);
            return status;
        }
        at = static_cast<size_t>(next - text);
    }
    *output = cells;
    *count = points;
    return VELPunycodeSuccess;
}

// The first loop checks every value, so the writing loop cannot fail. The extra zeroed byte is the
// terminator; with count 0 the result is an empty text that still has to be freed.
int utf32_to_utf8(char** output, const int32_t* codePoints, size_t count)
{
    *output = nullptr;
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        // Compared unsigned, so a negative value counts as too large.
        const auto value = static_cast<uint32_t>(codePoints[i]);
        if (value > kMaxCodePoint || isSurrogate(value))
            return VELPunycodeBadUtf;
        bytes += utf8Length(value);
    }
    auto* text = static_cast<char*>(std::calloc(bytes + 1, 1));
    if (!text)
        return VELPunycodeOutOfMemory;
    auto* out = reinterpret_cast<unsigned char*>(text);
    for (size_t i = 0; i < count; ++i) {
        const auto value = static_cast<uint32_t>(codePoints[i]);
        switch (utf8Length(value)) {
        case 1:
            *out++ = static_cast<unsigned char>(value);
            break;
        case 2:
            *out++ = static_cast<unsigned char>(0xC0 | (value >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
            break;
        case 3:
            *out++ = static_cast<unsigned char>(0xE0 | (value >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
            break;
        default:
            *out++ = static_cast<unsigned char>(0xF0 | (value >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
            break;
        }
    }
    *output = text;
    return VELPunycodeSuccess;
}

// Each number in the input tells how far to advance through all pairs of code point n and position
// i. "mnchen-3ya" first yields "mnchen"; then 3, y, a give 29 + 24 * 35 + 0 = 869. With 7 possible
// positions, n becomes 128 + 869 / 7 = 252 and i becomes 869 % 7 = 1, so the result is "münchen".
int punycode_decode_into(int32_t* output, size_t* outputLength, const int32_t* input, size_t inputLength)
{
    const size_t capacity = output ? *outputLength : 0;
    size_t length = 0;
    auto finish = [&](int status) {
        *outputLength = length;
        // length counts all the code points, stored or not, which is how a call without a buffer
        // learns the size needed.
        if (status == VELPunycodeSuccess && length > capacity)
            return static_cast<int>(VELPunycodeBigOutput);
        return status;
    };

    // The basic code points before the last delimiter come out as they are.
    size_t basicCount = 0;
    // Ends at the last delimiter, as the basic part may contain hyphens itself. A delimiter at
    // index 0 counts as none and is then refused as a digit.
    for (size_t i = 0; i < inputLength; ++i) {
        if (input[i] == kDelimiter)
            basicCount = i;
    }
    for (size_t i = 0; i < basicCount; ++i) {
        if (!isBasic(input[i]))
            return finish(VELPunycodeBadInput);
        if (length < capacity)
            output[length] = input[i];
        ++length;
    }

    uint32_t n = kInitialN;
    uint32_t i = 0;
    uint32_t bias = kInitialBias;
    for (size_t in = basicCount > 0 ? basicCount + 1 : 0; in < inputLength;) {
        // One variable-length integer: the growth of i.
        const uint32_t oldI = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= inputLength)
                return finish(VELPunycodeBadInput);
            const uint32_t digit = digitValue(input[in++]);
            if (digit >= kBase)
                return finish(VELPunycodeBadInput);
            // Tests by division before multiplying, so the sum below stays within kMaxInt.
            if (digit > (kMaxInt - i) / w)
                return finish(VELPunycodeBadInput);
            i += digit * w;
            // A digit below the threshold t ends the number. With bias 72, t is 1 for k = 36 and
            // 72, then 26; with bias 90, k = 108 gives 18.
            const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return finish(VELPunycodeBadInput);
            w *= kBase - t;
        }
        const auto points = static_cast<uint32_t>(length + 1);
        // oldI is 0 only for the first number, because i is at least 1 after every insertion.
        bias = adaptBias(i - oldI, points, oldI == 0);
        // Only overflow is caught here. A value above U+10FFFF passes and is refused later by
        // utf32_to_utf8.
        if (i / points > kMaxInt - n)
            return finish(VELPunycodeBadInput);
        n += i / points;
        i %= points;
        // A decoded label is text: a surrogate half is none.
        if (isSurrogate(n))
            return finish(VELPunycodeBadInput);
        // Insert n at i; cells past the capacity are only counted.
        if (i < capacity) {
            // When the buffer is full, the last cell is dropped to make room, so the buffer keeps
            // the start of the result.
            const size_t kept = (length < capacity ? length : capacity - 1);
            if (kept > i)
                std::memmove(output + i + 1, output + i, (kept - i) * sizeof(int32_t));
            output[i] = static_cast<int32_t>(n);
        }
        ++length;
        ++i;
    }
    return finish(VELPunycodeSuccess);
}

int punycode_decode(const int32_t* input, size_t inputLength, int32_t** output, size_t* outputLength)
{
    *output = nullptr;
    size_t needed = 0;
    const int status = punycode_decode_into(nullptr, &needed, input, inputLength);
    *outputLength = needed;
    // With no buffer, any non-empty result reports BigOutput. Success here therefore means an
    // empty result, which needs no array.
    if (status != VELPunycodeBigOutput)
        return status;
    auto* cells = static_cast<int32_t*>(std::calloc(needed, sizeof(int32_t)));
    if (!cells) {
        *outputLength = 0;
        return VELPunycodeOutOfMemory;
    }
    size_t written = needed;
    const int second = punycode_decode_into(cells, &written, input, inputLength);
    if (second != VELPunycodeSuccess) {
        std::free(cells);
        *outputLength = 0;
        return second;
    }
    *output = cells;
    return VELPunycodeSuccess;
}

bool VELPunycode::toUnicode(const std::string& domain, std::string& out)
{
    std::vector<std::string> labels = OM3DUtils::split(domain, ".");
    bool changed = false;
    for (std::string& label : labels) {
        // The prefix match is case-sensitive, and a bare "xn--" is left as it is.
        if (label.size() <= kAcePrefixLength || label.compare(0, kAcePrefixLength, kAcePrefix) != 0)
            continue;
        std::string decoded;
        if (!decodeLabel(label, decoded)) {
            // All or nothing: labels already decoded are dropped too, so the result never mixes
            // decoded labels with a failed one.
            out = domain;
            return false;
        }
        label = decoded;
        changed = true;
    }
    out = OM3DUtils::join(labels, ".");
    return changed;
}
