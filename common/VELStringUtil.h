// String, number and time helpers shared by every part of the support code.
//
// All functions are stateless and reentrant: they read only their arguments
// and return a new value. Failures (unreadable numbers, times that cannot be
// broken down) are reported as a logged warning and a neutral result, never
// as an exception, so a caller never needs a try block around them.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <vector>

// Pieces between delimiters, in order; pieces are never dropped (an empty
// text gives one empty piece). With maxSplits above 0, the text behind the
// last allowed split is returned whole as the final piece. The delimiter must
// not be empty; an empty one gives the whole text as the only piece.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter, size_t maxSplits = 0);
// Same contract as splitString, for callers that want a list.
std::list<std::string> splitStringToList(const std::string& text, const std::string& delimiter, size_t maxSplits = 0);

std::string joinStrings(const std::string& separator, const std::vector<std::string>& items);
// Non-overlapping occurrences, left to right; the replacement is not searched again.
std::string replaceAll(const std::string& text, const std::string& search, const std::string& replacement);
std::string trimLeft(const std::string& text, const std::string& token);
std::string trimRight(const std::string& text, const std::string& token);
std::string trimString(const std::string& text, const std::string& token);
// "yes" or "no", as log lines show a flag.
inline const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
// The text before the first separator; the whole text when there is none;
// an empty (or null) separator gives "".
std::string substringBefore(const std::string& text, const char* separator);
bool listContains(const std::vector<std::string>& list, const std::string& item);
// ASCII letters only; bytes of UTF-8 sequences are left alone.
std::string toLowerCase(const std::string& text);

std::string bytesToHexString(const uint8_t* data, size_t size);
std::string bytesToHexString(const std::vector<uint8_t>& bytes);
// Two characters per byte; an odd length gives no bytes.
std::vector<uint8_t> hexStringToBytes(const std::string& text);

// Base-10 readers with the standard library's rules (leading blanks, a sign,
// trailing garbage ignored). Unreadable or out-of-range text logs a warning
// and gives 0.
int32_t stringToInt(const std::string& text);
uint32_t stringToUint(const std::string& text);
int64_t stringToLongLong(const std::string& text);

// UTC, "%m/%d/%y %H:%M:%S" or "%H:%M:%S"; "" when the time cannot be broken down.
std::string formatTime(std::chrono::system_clock::time_point time, bool withDate);
// Whole days between the UTC calendar dates of the two times (later minus
// earlier); negative when the first argument is the earlier date.
long long countDaysBetweenTimes(time_t later, time_t earlier);

// One UTF-8 sequence read from `bytes` (at most `available` of them, at least
// one): its code point and how many bytes it takes. A malformed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF) is not valid and takes the bytes up to where it went
// wrong, so a reader that goes on after it resynchronises.
struct Utf8Sequence {
    char32_t codePoint = 0;
    size_t length = 1;
    bool valid = false;
};
Utf8Sequence readUtf8Sequence(const uint8_t* bytes, size_t available);
// Every sequence of the bytes is valid (NUL is a valid one).
bool isWellFormedUtf8(const uint8_t* bytes, size_t size);
bool isWellFormedUtf8(const std::string& text);

// UTF-8 <-> one code point per element. Malformed input and code points that
// cannot be encoded become U+FFFD, so the result is always well formed.
std::wstring toWideString(const std::string& text);
std::string toUtf8String(const std::wstring& text);

// printf-style formatting into a text of any length; "" on an encoding error.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// key=value lines into the map (see the .cpp for the exact scanning rules);
// always returns true.
bool parseCustomizationData(const std::string& text, std::map<std::string, std::string>& map);
