// A UTC time as the 19 characters "YYYY-MM-DD_hh:mm:ss". The fixed layout
// makes byte order chronological order, so stamps compare as bytes; a stamp
// that does not have that exact layout and valid fields is refused when it
// is read and never compares true.
#pragma once

#include "clib/kora2/ByteString.h"

#include <ctime>

namespace OMKora2 {

const unsigned kTimeStampLength = 19;

class TimeStamp : public ByteString {
public:
    explicit TimeStamp(Kora2ContextStruct* dctx) : ByteString(dctx) {}

    // -1 when the time cannot be converted.
    int Set(time_t t);
    using ByteString::Set;
    // A stored atom that must be a valid stamp, else 34.
    int Import(OMsysutil::OmBuffer* buffer);
    bool IsValid() const;

    // False for null and for invalid stamps.
    bool IsBefore(const TimeStamp* other) const;
    bool IsBeforeOrEqual(const TimeStamp* other) const;
    bool IsAfter(const TimeStamp* other) const;
    bool IsAfterOrEqual(const TimeStamp* other) const;
    // Seconds since 1970-01-01 00:00:00 UTC, whatever the local zone; -1
    // for an invalid stamp.
    time_t ToTime() const;

protected:
    ~TimeStamp() override = default;

private:
    // <0, 0, >0, or 2 when either side is null or invalid.
    int Compare(const TimeStamp* other) const;
};

} // namespace OMKora2
