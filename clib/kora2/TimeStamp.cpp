/*
 * Builds, checks and orders UTC times kept as text in the byte buffer inherited from ByteString.
 * Set renders a time_t into that buffer, while Import takes stored bytes and keeps them when
 * IsValid accepts them. Compare and ToTime run IsValid again before they read digits, because the
 * parsing helpers check nothing themselves. The four ordering predicates are thin tests on the
 * result of Compare.
 */
#include "clib/kora2/TimeStamp.h"

#include <cstring>
#include <new>

namespace OMKora2 {

namespace {

const char kPattern[] = "dddd-dd-dd_dd:dd:dd";

// Does no checking: a byte other than '0' to '9' would give a meaningless number, so callers match
// the layout first. Leading zeros are harmless, "08" gives 8.
int field(const unsigned char* text, int at, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 10 + (text[at + i] - '0');
    return value;
}

bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month indexes the table, so it must already be within 1 to 12.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    // January and February count as the end of the previous year, which puts the leap day last.
    // 1970-01-01 thus becomes year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080;
    // 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // The -3 wraps in unsigned arithmetic and the sum wraps back, so March gives 0 and February
    // gives 11.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

} // namespace

int TimeStamp::Set(time_t t)
{
    struct tm broken;
    std::memset(&broken, 0, sizeof(broken));
    if (OMsysutil::om_gmtime(&broken, &t) != 0)
        return -1;
    char text[32];
    const int count = std::snprintf(text, sizeof(text), "%04d-%02d-%02d_%02d:%02d:%02d", broken.tm_year + 1900,
                                    broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec);
    // A year above 9999 makes the text longer than 19 characters and is refused here, before the
    // stored value is touched.
    if (count != static_cast<int>(kTimeStampLength))
        return -1;
    if (!data_) {
        data_ = new (std::nothrow) unsigned char[kTimeStampLength + 1];
        if (!data_) {
            length_ = 0;
            return KORA2_ERR_MEM_ALLOC;
        }
    } else if (length_ < kTimeStampLength) {
        // Allocated before the old buffer is deleted, so a failure leaves the previous bytes and
        // length_ as they were.
        auto* room = new (std::nothrow) unsigned char[kTimeStampLength + 1];
        if (!room)
            return KORA2_ERR_MEM_ALLOC;
        delete[] data_;
        data_ = room;
    }
    std::memcpy(data_, text, kTimeStampLength + 1);
    length_ = kTimeStampLength;
    return KORA2_SUCCESS;
}

int TimeStamp::Import(OMsysutil::OmBuffer* buffer)
{
    int result = ByteString::Import(buffer);
    // Bytes that were read but are no valid stamp are cleared, so a refused text does not stay in
    // the object.
    if (result == KORA2_SUCCESS && !IsValid()) {
        Clear();
        result = KORA2_ERR_TIME_STAMP;
    }
    return result;
}

bool TimeStamp::IsValid() const
{
    if (length_ != kTimeStampLength || !data_)
        return false;
    for (unsigned i = 0; i < kTimeStampLength; ++i) {
        const bool digit = data_[i] >= '0' && data_[i] <= '9';
        // A 'd' in the pattern accepts a digit; other pattern characters must match exactly.
        if (kPattern[i] == 'd' ? !digit : data_[i] != static_cast<unsigned char>(kPattern[i]))
            return false;
    }
    const int year = field(data_, 0, 4);
    const int month = field(data_, 5, 2);
    const int day = field(data_, 8, 2);
    // The month test comes first because daysInMonth indexes with it. Digits cannot be negative,
    // so the clock fields need upper limits alone.
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && field(data_, 11, 2) <= 23 &&
           field(data_, 14, 2) <= 59 && field(data_, 17, 2) <= 59;
}

int TimeStamp::Compare(const TimeStamp* other) const
{
    if (!other || !IsValid() || !other->IsValid())
        return 2;
    // memcmp promises a sign and no particular size, so the result is reduced to -1, 0 or 1.
    const int order = std::memcmp(data_, other->data_, kTimeStampLength);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool TimeStamp::IsBefore(const TimeStamp* other) const
{
    return Compare(other) == -1;
}

bool TimeStamp::IsBeforeOrEqual(const TimeStamp* other) const
{
    const int order = Compare(other);
    return order == -1 || order == 0;
}

bool TimeStamp::IsAfter(const TimeStamp* other) const
{
    // Tested against 1 and not as "greater than 0", since 2 means that no comparison was possible.
    return Compare(other) == 1;
}

bool TimeStamp::IsAfterOrEqual(const TimeStamp* other) const
{
    const int order = Compare(other);
    return order == 1 || order == 0;
}

time_t TimeStamp::ToTime() const
{
    if (!IsValid())
        return static_cast<time_t>(-1);
    const long long days = daysFromCivil(field(data_, 0, 4), static_cast<unsigned>(field(data_, 5, 2)),
                                         static_cast<unsigned>(field(data_, 8, 2)));
    // days is a long long, so the multiplication is done in 64 bits. 1970-01-02_00:00:01 gives 1 *
    // 86400 + 1 = 86401.
    return static_cast<time_t>(days * 86400 + field(data_, 11, 2) * 3600 + field(data_, 14, 2) * 60 +
                               field(data_, 17, 2));
}

} // namespace OMKora2
