// Time stamps: the fixed UTC text, its conversion back in any local time
// zone, byte-wise comparisons, and the refusal of anything but a valid
// stamp of exactly 19 bytes.
#include "clib/kora2/TimeStamp.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kora2test {
namespace {

using OMKora2::TimeStamp;

class TimeStampTest : public Kora2Test {
protected:
    // Goes through the importer with a byte count in front, as in "19:2024-03-01_00:00:00", so
    // stamps made here pass the same checks as stamps read from a certificate.
    Held<TimeStamp> stamp(const std::string& text)
    {
        Held<TimeStamp> made;
        EXPECT_EQ(importAs(std::to_string(text.size()) + ":" + text, context, made), 0) << text;
        return made;
    }
};

// Sets TZ for the scope and restores it.
class ZoneOverride {
public:
    // TZ belongs to the whole process, so no other thread should work with local time while an
    // override is alive.
    explicit ZoneOverride(const char* zone)
    {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned.
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        // The C library keeps its zone data from an earlier call; tzset makes it read TZ again.
        tzset();
    }
    ~ZoneOverride()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    // Tells an unset TZ from one set to an empty value, so that the destructor restores the right
    // one of the two.
    bool m_had = false;
};

TEST_F(TimeStampTest, SetWritesUtcAndToTimeReadsItBackInEveryZone)
{
    struct Case {
        time_t when;
        const char* text;
    };
    // The epoch itself, the leap day of 2000, the last second of the leap day of 2024, and the
    // last second of 2099.
    const Case cases[] = {
        {0, "1970-01-01_00:00:00"},
        {951782400, "2000-02-29_00:00:00"},
        {1709251199, "2024-02-29_23:59:59"},
        {4102444799, "2099-12-31_23:59:59"},
    };
    // Kolkata and Chatham are off UTC by fractions of an hour, and Lord Howe shifts its clock by
    // half an hour, so a conversion that assumes whole hours would fail here.
    const char* const zones[] = {"UTC", "America/New_York", "Europe/London", "Asia/Kolkata", "Pacific/Chatham",
                                 "Australia/Lord_Howe"};
    for (const char* zone : zones) {
        // Declared inside the loop, so the previous zone is restored before the next one is set.
        ZoneOverride override(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.text);
            Held<TimeStamp> made(new TimeStamp(context));
            ASSERT_EQ(made->Set(c.when), 0);
            EXPECT_TRUE(made->IsEqual(c.text));
            EXPECT_EQ(made->ToTime(), c.when);
            EXPECT_EQ(stamp(c.text)->ToTime(), c.when);
        }
    }
}

TEST_F(TimeStampTest, ComparisonsFollowTimeAndNeverHoldForNull)
{
    // The two stamps are one second apart across the end of a leap day. The fields run from year
    // to second at fixed width, so comparing bytes gives the order in time.
    Held<TimeStamp> leapEnd = stamp("2024-02-29_23:59:59");
    Held<TimeStamp> march = stamp("2024-03-01_00:00:00");
    EXPECT_TRUE(leapEnd->IsBefore(march.get()));
    EXPECT_TRUE(leapEnd->IsBeforeOrEqual(march.get()));
    EXPECT_FALSE(leapEnd->IsAfter(march.get()));
    EXPECT_TRUE(march->IsAfter(leapEnd.get()));
    EXPECT_TRUE(march->IsAfterOrEqual(leapEnd.get()));
    EXPECT_TRUE(leapEnd->IsBeforeOrEqual(leapEnd.get()));
    EXPECT_TRUE(leapEnd->IsAfterOrEqual(leapEnd.get()));
    EXPECT_FALSE(leapEnd->IsBefore(leapEnd.get()));
    EXPECT_FALSE(leapEnd->IsAfter(leapEnd.get()));
    EXPECT_FALSE(leapEnd->IsBefore(nullptr));
    EXPECT_FALSE(leapEnd->IsBeforeOrEqual(nullptr));
    EXPECT_FALSE(leapEnd->IsAfter(nullptr));
    EXPECT_FALSE(leapEnd->IsAfterOrEqual(nullptr));

    // A stamp that never got a time compares with nothing.
    Held<TimeStamp> empty(new TimeStamp(context));
    // The stamp without a time is tried on both sides, and even the comparisons that allow
    // equality are false.
    EXPECT_FALSE(empty->IsBeforeOrEqual(march.get()));
    EXPECT_FALSE(march->IsAfterOrEqual(empty.get()));
    EXPECT_EQ(empty->ToTime(), static_cast<time_t>(-1));
}

TEST_F(TimeStampTest, OnlyValidStampsOfNineteenBytesAreRead)
{
    // Covers days outside their month, fields one past their range, wrong separators, wrong
    // lengths, and a sign or letter in place of a digit.
    const char* const refused[] = {
        "2024-02-30_00:00:00", // no such day
        "2023-02-29_00:00:00", // not a leap year
        "2100-02-29_00:00:00", // not a leap year either
        "2024-13-01_00:00:00", "2024-00-10_00:00:00", "2024-01-00_00:00:00", "2024-01-01_24:00:00",
        "2024-01-01_00:60:00", "2024-01-01_00:00:60", "2024-01-01 00:00:00", "2024/01/01_00:00:00",
        "2024-01-01_00:00:0",  // 18 bytes
        "2024-01-01_00:00:000", // 20 bytes
        "+024-01-01_00:00:00", "2024-1a-01_00:00:00", "", "1",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        Held<TimeStamp> made;
        // The count in front is taken from the text, so the atom itself is well formed and the
        // refusal is due to its content or length.
        EXPECT_EQ(importAs(std::to_string(std::strlen(text)) + ":" + text, context, made), KORA2_ERR_TIME_STAMP);
        EXPECT_EQ(made, nullptr);
    }
    // The years 0001 and 9999 are the ends of what four digits hold without year 0; 2000 is a leap
    // year because 400 divides it.
    const char* const accepted[] = {"2000-02-29_12:30:45", "0001-01-01_00:00:00", "9999-12-31_23:59:59"};
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        Held<TimeStamp> made = stamp(text);
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->IsValid());
    }
    // A short stamp made by hand is not read past its end.
    Held<TimeStamp> shortStamp(new TimeStamp(context));
    // Setting the bytes directly bypasses the length check that an import makes.
    ASSERT_EQ(shortStamp->Set(reinterpret_cast<const unsigned char*>("2024"), 4, OMKora2::ByteString::TYPE_NONE), 0);
    Held<TimeStamp> march = stamp("2024-03-01_00:00:00");
    // The bytes "2024" are a beginning of the other stamp and would sort before it, yet neither
    // direction holds: a stamp that is too short has no place in the order.
    EXPECT_FALSE(shortStamp->IsBefore(march.get()));
    EXPECT_FALSE(march->IsAfter(shortStamp.get()));
}

} // namespace
} // namespace kora2test
