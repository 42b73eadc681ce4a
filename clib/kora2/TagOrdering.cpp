// The five orderings of range values and their valid forms.
#include "clib/kora2/TagAlgebra.h"
#include "om/omsysutil.h"

#include <cstring>

namespace OMKora2 {

namespace {

// The length test comes first so that memcmp sees two hints of the same size, and is skipped when
// neither value has one.
bool sameHint(const AtomString* a, const AtomString* b)
{
    return a->hintLength == b->hintLength && (a->hintLength == 0 || std::memcmp(a->hint, b->hint, a->hintLength) == 0);
}

// Unsigned bytes; the end of a value counts as a 0 byte, and a 0 byte ends
// the comparison.
int compareBytes(const unsigned char* a, int32_t la, const unsigned char* b, int32_t lb)
{
    // The loop needs no bound of its own: past both ends the two bytes are 0 and equal, which
    // returns. "abc" against "ab" meets 'c' against 0 and gives 2.
    for (int32_t i = 0;; ++i) {
        const unsigned char ca = i < la ? a[i] : 0;
        const unsigned char cb = i < lb ? b[i] : 0;
        if (ca != cb)
            return ca < cb ? 1 : 2;
        if (ca == 0)
            return 0;
    }
}

int compareBinary(const unsigned char* a, int32_t la, const unsigned char* b, int32_t lb)
{
    // Extra leading bytes of the longer value are dropped while they are 0; the first nonzero one
    // decides the result. For 00 05 against 07 the 00 goes, and 05 against 07 then gives 1.
    while (la > lb) {
        if (*a != 0)
            return 2;
        ++a;
        --la;
    }
    while (lb > la) {
        if (*b != 0)
            return 1;
        ++b;
        --lb;
    }
    return compareBytes(a, la, b, lb);
}

// Works on the digits as text, without converting them, so long values cannot overflow. Once signs
// are off and the lengths match, the first differing digit decides.
int compareNumeric(const unsigned char* a, int32_t la, const unsigned char* b, int32_t lb)
{
    const bool negA = la > 0 && a[0] == '-';
    const bool negB = lb > 0 && b[0] == '-';
    if (negA != negB)
        return negA ? 1 : 2;
    if (la > 0 && (a[0] == '-' || a[0] == '+')) {
        ++a;
        --la;
    }
    if (lb > 0 && (b[0] == '-' || b[0] == '+')) {
        ++b;
        --lb;
    }
    int result = 0;
    // A nonzero digit in the surplus part means a larger magnitude. The result test in each later
    // loop keeps that decision from being overwritten.
    while (la > lb && result == 0) {
        if (*a != '0')
            result = 2;
        ++a;
        --la;
    }
    while (lb > la && result == 0) {
        if (*b != '0')
            result = 1;
        ++b;
        --lb;
    }
    for (int32_t i = 0; result == 0 && i < la; ++i) {
        if (a[i] != b[i])
            result = a[i] < b[i] ? 1 : 2;
    }
    // Both values are negative here, so the larger magnitude is the smaller number; 3 - result
    // swaps 1 and 2. For -12 against -7 the surplus '1' gives 2, which becomes 1.
    if (negA && result != 0)
        result = 3 - result;
    return result;
}

// Takes an optional sign and at least one digit. A leading zero is refused unless it is the only
// digit: "0" and "+7" pass, "007" and "-" do not.
bool validNumeric(const unsigned char* s, int32_t length)
{
    int32_t i = 0;
    if (i < length && (s[i] == '+' || s[i] == '-'))
        ++i;
    if (i >= length)
        return false;
    if (s[i] == '0' && i != length - 1)
        return false;
    for (; i < length; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

// A prefix of the pattern ending at one of the boundaries, '#' a digit.
bool matchesPattern(const unsigned char* s, int32_t length, const char* pattern, const int* boundaries,
                    int boundaryCount, int& fields)
{
    // fields becomes the number of parts present, and the length must match a boundary exactly.
    // With the date boundaries, "2024-02" has length 7 and gives 2. This also keeps pattern[i]
    // within the pattern, whose length is the last boundary.
    fields = 0;
    for (int i = 0; i < boundaryCount; ++i) {
        if (boundaries[i] == length)
            fields = i + 1;
    }
    if (fields == 0)
        return false;
    for (int32_t i = 0; i < length; ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (pattern[i] == '#' ? !digit : s[i] != static_cast<unsigned char>(pattern[i]))
            return false;
    }
    return true;
}

bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// fields counts the clock parts present; minute and second are looked at only when they were
// given.
bool validClock(int hour, int minute, int second, int fields)
{
    return hour <= 23 && (fields < 2 || minute <= 59) && (fields < 3 || second <= 59);
}

bool validDate(const unsigned char* s, int32_t length)
{
    static const int boundaries[] = {4, 7, 10, 13, 16, 19};
    int fields = 0;
    if (!matchesPattern(s, length, "####-##-##_##:##:##", boundaries, 6, fields))
        return false;
    // matchesPattern has limited the length to 19, so the copy fits and a terminating 0 remains.
    char text[20] = {};
    std::memcpy(text, s, length);
    // Month and day start at 1 so that a date cut short, such as "2024", passes the checks below.
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (OMsysutil::om_scan_numbers(text, fields, &year, &month, &day, &hour, &minute, &second) != fields)
        return false;
    if (month < 1 || month > 12)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // "2024-02-29" passes because 2024 is a leap year; "2023-02-29" exceeds 28 and is refused.
    const int monthDays = days[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
    if (day < 1 || day > monthDays)
        return false;
    // Year, month and day take the first three fields, so the clock gets what is left:
    // "2024-02-01_10" has 4 fields and passes 1.
    return fields < 4 || validClock(hour, minute, second, fields - 3);
}

bool validTime(const unsigned char* s, int32_t length)
{
    static const int boundaries[] = {2, 5, 8};
    int fields = 0;
    if (!matchesPattern(s, length, "##:##:##", boundaries, 3, fields))
        return false;
    char text[9] = {};
    std::memcpy(text, s, length);
    int hour = 0, minute = 0, second = 0;
    if (OMsysutil::om_scan_numbers(text, fields, &hour, &minute, &second) != fields)
        return false;
    return validClock(hour, minute, second, fields);
}

} // namespace

// Alpha and binary accept all bytes and display hints; the other three orderings refuse a hinted
// value before looking at its text.
bool IsValidRangeValue(int32_t ordering, const AtomString* value)
{
    if (!value)
        return false;
    switch (ordering) {
    case kKwAlpha:
    case kKwBinary:
        return true;
    case kKwNumeric:
        return !value->hint && validNumeric(value->data, value->dataLength);
    case kKwDate:
        return !value->hint && validDate(value->data, value->dataLength);
    case kKwTime:
        return !value->hint && validTime(value->data, value->dataLength);
    default:
        return false;
    }
}

// Does not validate the values itself; AddBound calls IsValidRangeValue before comparing.
int CompareRangeValues(int32_t ordering, const AtomString* a, const AtomString* b)
{
    if (!a || !b || !sameHint(a, b))
        return 3;
    switch (ordering) {
    case kKwAlpha:
    // Dates and times have fixed-width fields, largest unit first, so byte order is time order. A
    // shortened value sorts before its longer forms: "2024-02" is less than "2024-02-01".
    case kKwDate:
    case kKwTime:
        return compareBytes(a->data, a->dataLength, b->data, b->dataLength);
    case kKwBinary:
        return compareBinary(a->data, a->dataLength, b->data, b->dataLength);
    case kKwNumeric:
        return compareNumeric(a->data, a->dataLength, b->data, b->dataLength);
    default:
        return 3;
    }
}

} // namespace OMKora2
