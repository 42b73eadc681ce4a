/*
 * Checks that a backoff delay is the step times the attempt number, held at a maximum, with random
 * jitter on top. A table of settings drives repeated calls of delay() and compares the smallest
 * and largest results with the expected bounds. Two further tests pin the default settings and
 * show that both ends of the jitter range occur.
 */
#include "common/VELBackoffDelay.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace {

struct BackoffRow {
    const char* label;
    int32_t attempt;
    bool jitter;
    int64_t maximum, step, lower, upper;
    int64_t expectedMin, expectedMax;
};

// Attempt 30 gives 150000, cut to 120000, and only then is jitter of 2000 to 12000 added, making
// 122000 to 132000. In the last row the plain product would overflow int64_t, so it must end at
// the cap.
const BackoffRow kRows[] = {
    {"DefaultsFirstAttempt", 1, true, 120000, 5000, 2000, 12000, 7000, 17000},
    {"DefaultsCapped", 30, true, 120000, 5000, 2000, 12000, 122000, 132000},
    {"NoJitterFirst", 1, false, 120000, 5000, 2000, 12000, 5000, 5000},
    {"NoJitterJustBelowCap", 23, false, 120000, 5000, 2000, 12000, 115000, 115000},
    {"NoJitterAtCap", 24, false, 120000, 5000, 2000, 12000, 120000, 120000},
    {"NoJitterPastCap", 30, false, 120000, 5000, 2000, 12000, 120000, 120000},
    {"ThrottleSettings", 3, true, 20000, 2000, 50, 2000, 6050, 8000},
    {"EqualBoundsMeanNoJitter", 2, true, 120000, 5000, 3000, 3000, 10000, 10000},
    {"ZeroUpperBoundMeansNoJitter", 2, true, 120000, 5000, -5, 0, 10000, 10000},
    {"HugeAttemptSaturates", INT_MAX, false, 120000, INT64_MAX / 2, 0, 0, 120000, 120000},
};

TEST(VELBackoffDelayTest, DefaultsAreTheDocumentedOnes)
{
    VELBackoffDelay d;
    EXPECT_EQ(d.attemptCount, 1);
    EXPECT_TRUE(d.jitterOn);
    EXPECT_EQ(d.maximum, 120000);
    EXPECT_EQ(d.step, 5000);
    EXPECT_EQ(d.jitterLowerBound, 2000);
    EXPECT_EQ(d.jitterUpperBound, 12000);
}

TEST(VELBackoffDelayTest, DelayIsCappedStepTimesAttemptPlusJitterWithinBounds)
{
    for (const BackoffRow& row : kRows) {
        SCOPED_TRACE(row.label);
        VELBackoffDelay d;
        d.attemptCount = row.attempt;
        d.jitterOn = row.jitter;
        d.maximum = row.maximum;
        d.step = row.step;
        d.jitterLowerBound = row.lower;
        d.jitterUpperBound = row.upper;
        int64_t lowest = INT64_MAX, highest = INT64_MIN;
        for (int i = 0; i < 2000; ++i) {
            const int64_t value = d.delay();
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
        EXPECT_GE(lowest, row.expectedMin);
        EXPECT_LE(highest, row.expectedMax);
        // Fixed results have no spread to test. For the first row the range is 10000 wide, so the
        // lowest and highest draw must differ by more than 5000.
        if (row.expectedMin < row.expectedMax) {
            EXPECT_GT(highest - lowest, (row.expectedMax - row.expectedMin) / 2) << "jitter barely spread";
        }
    }
}

TEST(VELBackoffDelayTest, JitterIsUniformOverTheWholeInclusiveRange)
{
    VELBackoffDelay d;
    // A step of zero leaves only the jitter in the result.
    d.step = 0;
    d.jitterLowerBound = 1;
    d.jitterUpperBound = 4;
    std::set<int64_t> seen;
    for (int i = 0; i < 400; ++i)
        seen.insert(d.delay());
    EXPECT_EQ(seen, (std::set<int64_t>{1, 2, 3, 4}));
}

} // namespace
