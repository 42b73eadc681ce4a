/*
 * Splits, joins, trims and converts text, and works out UTC times. Both splitters run one
 * template, and the trimmers combine a left and a right pass. The UTF-8 check and the wide
 * conversion step through their input with readUtf8Sequence, relying on its reported length to
 * move forward. The number readers turn the standard library's exceptions into a warning and 0. No
 * state is kept between calls.
 */
#include "common/VELStringUtil.h"

#include "common/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

// Needs only push_back from the container, so vector and list share the same scan. With "a,b,c",
// "," and a limit of 1 it gives "a" and "b,c".
template <typename Container>
Container splitInto(const std::string& text, const std::string& delimiter, size_t maxSplits)
{
    Container pieces;
    // An empty delimiter would match at every position without moving forward, and the loop below
    // would not end.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t position = 0;
    size_t splits = 0;
    for (;;) {
        const size_t match = text.find(delimiter, position);
        if (match == std::string::npos)
            break;
        pieces.push_back(text.substr(position, match - position));
        position = match + delimiter.size();
        ++splits;
        // A limit of 0 means no limit.
        if (maxSplits != 0 && splits >= maxSplits)
            break;
    }
    // Added even when nothing is left, so "a," gives "a" and an empty piece.
    pieces.push_back(text.substr(position));
    return pieces;
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

} // namespace

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter, size_t maxSplits)
{
    return splitInto<std::vector<std::string>>(text, delimiter, maxSplits);
}

std::list<std::string> splitStringToList(const std::string& text, const std::string& delimiter, size_t maxSplits)
{
    return splitInto<std::list<std::string>>(text, delimiter, maxSplits);
}

std::string joinStrings(const std::string& separator, const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += separator;
        out += items[i];
    }
    return out;
}

std::string replaceAll(const std::string& text, const std::string& search, const std::string& replacement)
{
    // An empty search text would match without advancing position and loop forever.
    if (search.empty())
        return text;
    std::string out;
    size_t position = 0;
    for (;;) {
        const size_t match = text.find(search, position);
        if (match == std::string::npos)
            break;
        out.append(text, position, match - position);
        out += replacement;
        // Continues behind the whole match in the original text: replacing "aa" by "b" in "aaa"
        // gives "ba".
        position = match + search.size();
    }
    out.append(text, position, std::string::npos);
    return out;
}

// The token is matched as a whole, not as a set of characters: "ababa" with token "ab" leaves "a".
std::string trimLeft(const std::string& text, const std::string& token)
{
    if (token.empty() || text.size() < token.size())
        return text;
    size_t position = 0;
    // Position moves by whole matches, so it stops at the end of the text at the latest, where the
    // comparison with a non-empty token fails.
    while (text.compare(position, token.size(), token) == 0)
        position += token.size();
    return text.substr(position);
}

std::string trimRight(const std::string& text, const std::string& token)
{
    if (token.empty() || text.size() < token.size())
        return text;
    size_t end = text.size();
    // The size test comes first because the subtraction is unsigned and would wrap on a shorter
    // remainder.
    while (end >= token.size() && text.compare(end - token.size(), token.size(), token) == 0)
        end -= token.size();
    return text.substr(0, end);
}

std::string trimString(const std::string& text, const std::string& token)
{
    // The order shows when matches overlap: "ababa" with token "aba" gives "ba" here, but would
    // give "ab" if the right side went first.
    return trimRight(trimLeft(text, token), token);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // Checking the sizes first keeps the unsigned start position from wrapping when the suffix is
    // longer than the text. An empty suffix always matches.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string substringBefore(const std::string& text, const char* separator)
{
    // Null has to be ruled out before find, which reads through the pointer.
    if (separator == nullptr || *separator == '\0')
        return std::string();
    const size_t match = text.find(separator);
    return match == std::string::npos ? text : text.substr(0, match);
}

bool listContains(const std::vector<std::string>& list, const std::string& item)
{
    for (const auto& element : list) {
        if (element == item)
            return true;
    }
    return false;
}

std::string toLowerCase(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // Compared by range rather than with tolower, so the result does not depend on the
        // process's locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string bytesToHexString(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x3F becomes "3f".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string bytesToHexString(const std::vector<uint8_t>& bytes)
{
    return bytesToHexString(bytes.data(), bytes.size());
}

std::vector<uint8_t> hexStringToBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // The caller gets the same empty result as for an empty text and cannot tell the two apart.
    if (text.size() % 2 != 0)
        return bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        // strtoul reads the readable leading part of the pair ("1g" is 1,
        // "zz" is 0), the same reading the rest of the system expects.
        const char pair[3] = {text[i], text[i + 1], '\0'};
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return bytes;
}

int32_t stringToInt(const std::string& text)
{
    // stoi throws one exception for text without a number and another for a value out of range;
    // both derive from std::exception, so one handler covers them.
    try {
        return std::stoi(text);
    } catch (const std::exception& e) {
        OMLOG(OM::LogWarning) << "Failed to convert str:" << text << " to int, ex:" << e.what();
    }
    return 0;
}

uint32_t stringToUint(const std::string& text)
{
    unsigned long long value = 0;
    try {
        value = std::stoull(text);
    } catch (const std::exception& e) {
        OMLOG(OM::LogWarning) << "Failed to convert str:" << text << " to unsigned int, ex:" << e.what();
        return 0;
    }
    // stoull accepts 64-bit values, so the narrower range needs its own test: "4294967296" is read
    // without an exception but gives 0 here. "-1" wraps to the largest 64-bit value and is refused
    // the same way.
    if (value > std::numeric_limits<uint32_t>::max()) {
        OMLOG(OM::LogWarning) << "Converted value cannot be casted to uint";
        return 0;
    }
    return static_cast<uint32_t>(value);
}

int64_t stringToLongLong(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (const std::exception& e) {
        OMLOG(OM::LogWarning) << "Failed to convert str:" << text << " to longlong, ex:" << e.what();
    }
    return 0;
}

std::string formatTime(std::chrono::system_clock::time_point time, bool withDate)
{
    const time_t seconds = std::chrono::system_clock::to_time_t(time);
    struct tm fields {};
    // gmtime_r fills the local structure instead of a buffer shared by the process, which keeps
    // the function reentrant.
    if (gmtime_r(&seconds, &fields) == nullptr)
        return std::string();
    char buffer[64] = {};
    const size_t length = std::strftime(buffer, sizeof buffer, withDate ? "%m/%d/%y %H:%M:%S" : "%H:%M:%S", &fields);
    return std::string(buffer, length);
}

long long countDaysBetweenTimes(time_t later, time_t earlier)
{
    struct tm laterFields {};
    struct tm earlierFields {};
    if (gmtime_r(&later, &laterFields) == nullptr || gmtime_r(&earlier, &earlierFields) == nullptr) {
        OMLOG(OM::LogWarning) << "Could not convert time_t to local time";
        return 0;
    }
    // Dropping the time of day makes this a difference of dates: 23:59 and 00:01 on the next day
    // are two minutes apart but count as 1.
    laterFields.tm_hour = laterFields.tm_min = laterFields.tm_sec = 0;
    earlierFields.tm_hour = earlierFields.tm_min = earlierFields.tm_sec = 0;
    // Both dates are UTC calendar dates, so they go back through the UTC
    // conversion too: a local-time conversion would shift each midnight by
    // the zone's offset on that date, and across a daylight-saving change the
    // two offsets differ and the floor below loses a day.
    const time_t laterMidnight = timegm(&laterFields);
    const time_t earlierMidnight = timegm(&earlierFields);
    // A UTC midnight is a multiple of 86400 seconds, so -1 can only mean failure here and never a
    // real date.
    if (laterMidnight == static_cast<time_t>(-1) || earlierMidnight == static_cast<time_t>(-1)) {
        OMLOG(OM::LogWarning) << "Could not convert localtime to time_t";
        return 0;
    }
    const double days = static_cast<double>(laterMidnight - earlierMidnight) / 86400.0;
    return static_cast<long long>(std::floor(days));
}

// Reads bytes[0] without a check, so callers must have at least one byte left. The length starts
// at 1, which means an ASCII byte or an impossible lead byte takes exactly one byte.
Utf8Sequence readUtf8Sequence(const uint8_t* bytes, size_t available)
{
    Utf8Sequence sequence;
    const uint8_t lead = bytes[0];
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        sequence.codePoint = lead;
        sequence.valid = true;
        return sequence;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, sequence.codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, sequence.codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, sequence.codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return sequence;
    }
    // The reported length doubles as the loop counter, so an early return already holds the bytes
    // used. F0 9F 41 returns length 2, and the next read starts at 41.
    for (sequence.length = 1; sequence.length < length; ++sequence.length) {
        if (sequence.length >= available || (bytes[sequence.length] & 0xC0) != 0x80)
            return sequence;
        sequence.codePoint = (sequence.codePoint << 6) | (bytes[sequence.length] & 0x3F);
    }
    const char32_t code = sequence.codePoint;
    // Tested only once all bytes are read, so a rejected value still takes its full length: ED A0
    // 80 decodes to the surrogate 0xD800 and is invalid with length 3.
    sequence.valid = code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return sequence;
}

// Stops at the first invalid sequence; no bytes at all count as well formed. The loop condition
// guarantees the one byte that readUtf8Sequence needs.
bool isWellFormedUtf8(const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size;) {
        const Utf8Sequence sequence = readUtf8Sequence(bytes + i, size - i);
        if (!sequence.valid)
            return false;
        i += sequence.length;
    }
    return true;
}

bool isWellFormedUtf8(const std::string& text)
{
    return isWellFormedUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::wstring toWideString(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = readUtf8Sequence(bytes + i, text.size() - i);
        // One U+FFFD stands for the whole bad sequence, not for each of its bytes.
        out.push_back(static_cast<wchar_t>(sequence.valid ? sequence.codePoint : kReplacementCharacter));
        i += sequence.length;
    }
    return out;
}

// Takes each element as a complete code point and does not join surrogate pairs, so D83D followed
// by DE00 becomes two U+FFFD.
std::string toUtf8String(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t element : text) {
        char32_t c = static_cast<char32_t>(element);
        // A negative element turns into a very large value in the cast above and is replaced here
        // as well.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacementCharacter;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Formats twice, first into nothing to learn the length and then into a buffer of that size. Each
// pass works on its own copy, because vsnprintf uses up the list it is given; the caller still has
// to end its own list.
std::string formatStringV(const char* format, va_list args)
{
    if (format == nullptr)
        return std::string();
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return std::string();
    // One more than the measured length, for the terminating NUL that vsnprintf writes.
    std::vector<char> buffer(std::max<size_t>(128, static_cast<size_t>(length) + 1), '\0');
    va_list print;
    va_copy(print, args);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, print);
    va_end(print);
    if (written < 0)
        return std::string();
    // Built from a C string, so the result ends at the first NUL, even one that a %c argument put
    // there.
    return std::string(buffer.data());
}

std::string formatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = formatStringV(format, args);
    va_end(args);
    return out;
}

// Scans one character at a time, collecting into the key until the first "=" of a line and into
// the value after it, so "a=b=c" stores "b=c" under "a". Entries already in the map stay unless
// the text has the same key, and for repeated keys the last line wins.
bool parseCustomizationData(const std::string& text, std::map<std::string, std::string>& map)
{
    std::string key;
    std::string value;
    bool readingKey = true;
    // A line with an empty key is dropped, while a key without "=" is stored with an empty value.
    auto storePending = [&]() {
        if (!key.empty())
            map[key] = value;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool last = i + 1 == text.size();
        // A NUL ends the scan once a key has begun, after storing that pair; before that it is
        // skipped.
        if (c == '\0') {
            if (!key.empty()) {
                storePending();
                break;
            }
            continue;
        }
        if (c == '\n') {
            storePending();
            key.clear();
            value.clear();
            // Carriage returns are dropped wherever they stand, so CRLF text gives the same pairs
            // as LF text.
            readingKey = true;
        } else if (c != '\r') {
            if (readingKey && c == '=')
                readingKey = false;
            else
                (readingKey ? key : value).push_back(c);
        }
        // Stores a final line that has no newline. After a closing newline the key is already
        // empty, so nothing is stored twice.
        if (last)
            storePending();
    }
    return true;
}
