// The backend clock: it counts on from the last backend time on the steady
// clock, and across a restart from the wall clock.
#include "engine/provisioning/VELBackendTime.h"
#include "engine/provisioning/tests/BackendTimeFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using provisioningtest::ManualClocks;
using provisioningtest::MemoryTimeSettings;

TEST(BackendTimeTest, ElapsedTimeRoundsUpToWholeSeconds)
{
    struct Row {
        int64_t elapsedMs;
        int64_t diff;
    };
    for (const Row& row : std::vector<Row>{{0, 0}, {1, 1}, {1000, 1}, {1001, 2}, {1500, 2}, {86400000, 86400}}) {
        auto settings = std::make_shared<MemoryTimeSettings>();
        ManualClocks clocks;
        VELBackendTime time(settings, clocks.steady(), clocks.wall());
        time.updateBackendNow(1000000);
        clocks.steadyMs = row.elapsedMs;
        EXPECT_EQ(time.getComputedBackendNow(), 1000000 + row.diff) << row.elapsedMs;
        EXPECT_EQ(settings->longLongValue(VELBackendTime::kDiffKey), row.diff) << row.elapsedMs;
    }
}

TEST(BackendTimeTest, WithoutBackendTimeNothingIsWritten)
{
    auto settings = std::make_shared<MemoryTimeSettings>();
    ManualClocks clocks;
    VELBackendTime time(settings, clocks.steady(), clocks.wall());
    clocks.steadyMs = 5000;
    EXPECT_EQ(time.getComputedBackendNow(), 0);
    EXPECT_EQ(settings->writes, 0);
}

// The stamps read the same clock: from the wall clock until the backend
// reports a time, then from that time, in whole seconds truncated; they
// write nothing.
TEST(BackendTimeTest, StampsFollowTheBackendOnceItReported)
{
    auto settings = std::make_shared<MemoryTimeSettings>();
    ManualClocks clocks;
    const int64_t wall = clocks.wallSeconds;
    const int64_t backend = wall + 10 * 86400;
    VELBackendTime time(settings, clocks.steady(), clocks.wall());
    clocks.steadyMs = 700;
    EXPECT_EQ(time.now(), wall);
    clocks.steadyMs = 2199;
    EXPECT_EQ(time.now(), wall + 1);
    EXPECT_EQ(settings->writes, 0);

    time.updateBackendNow(backend);
    EXPECT_EQ(time.now(), backend);
    clocks.steadyMs += 2500;
    clocks.wallSeconds = clocks.wallSeconds - 3600; // the local clock moves; the stamps do not
    EXPECT_EQ(time.now(), backend + 2);
    EXPECT_EQ(time.getComputedBackendNow(), backend + 3);

    // After a restart the stamps go on from the stored backend time.
    ManualClocks later;
    later.wallSeconds = wall + 60;
    VELBackendTime second(settings, later.steady(), later.wall());
    EXPECT_EQ(second.now(), backend + 60);
}

// After a restart the time between receipt and restart still counts, and a
// wall clock set back never turns the backend clock back.
TEST(BackendTimeTest, RestartKeepsCountingFromReceipt)
{
    struct Row {
        const char* name;
        int64_t runBeforeRestartMs; // steady time of the first run
        int64_t wallAdvance;        // wall clock at restart minus at receipt
        int64_t afterRestartMs;     // steady time of the second run
        int64_t expectedDiff;
    };
    const std::vector<Row> rows = {
        {"engine stopped for an hour", 10000, 3600, 0, 3600},
        {"and ran 2.5 s since", 10000, 3600, 2500, 3603},
        {"wall clock set back", 10000, -7200, 0, 10},
        {"restart right away", 0, 0, 1, 1},
    };
    for (const Row& row : rows) {
        auto settings = std::make_shared<MemoryTimeSettings>();
        const int64_t backendNow = 1800000000;
        {
            ManualClocks clocks;
            VELBackendTime first(settings, clocks.steady(), clocks.wall());
            first.updateBackendNow(backendNow);
            clocks.steadyMs = row.runBeforeRestartMs;
            first.getComputedBackendNow();
        }
        ManualClocks clocks; // a new process: the steady clock starts over
        clocks.wallSeconds = clocks.wallSeconds + row.wallAdvance;
        VELBackendTime second(settings, clocks.steady(), clocks.wall());
        clocks.steadyMs = row.afterRestartMs;
        EXPECT_EQ(second.getComputedBackendNow(), backendNow + row.expectedDiff) << row.name;
    }
}
