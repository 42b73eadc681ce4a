// Progress accounting on a clock the test moves: at most one report per
// second unless forced, the numbers reported, and the size-change notice.
#include "clib/lumo2/omlumo2_progress.h"
#include "clib/tests/StreamsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using clibtest::FakeClock;
using clibtest::LogCapture;

// One call of the callback. The total is signed because -1 stands for a size that is not known
// yet.
struct Report {
    uint64_t done;
    int64_t total;
};

// The data pointer is the vector given at registration, which must outlive the reports. The answer
// 0 keeps the progress code from logging a warning.
int record(uint64_t done, int64_t total, void* data)
{
    static_cast<std::vector<Report>*>(data)->push_back({done, total});
    return 0;
}

TEST(LumoProgress, OneReportPerSecondUnlessForced)
{
    FakeClock clock;
    om_lumo2_progress* progress = om_lumo2_progress_create();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(om_lumo2_progress_check_callback(progress), 0); // no callback, nothing runs
    std::vector<Report> reports;
    om_lumo2_progress_set_process_callback(progress, record, &reports);

    // The first check reports at once, with 0 bytes done and total -1 because no size has been
    // set.
    om_lumo2_progress_check_callback(progress);
    clock.advanceMicroseconds(400000);
    om_lumo2_progress_increase_transferred(progress, 10);
    om_lumo2_progress_check_callback(progress); // same second: nothing
    om_lumo2_progress_force_next_update(progress);
    om_lumo2_progress_check_callback(progress); // forced
    // The clock now stands at 1.1 seconds, only 0.7 after the forced report. A report is still
    // due, so a forced one does not push back the next regular one. The second check below falls
    // into the same second and adds nothing, which makes three in all.
    clock.advanceMicroseconds(700000);
    om_lumo2_progress_set_update_size(progress, 100);
    om_lumo2_progress_check_callback(progress); // the next second
    om_lumo2_progress_check_callback(progress);

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].done, 0u);
    EXPECT_EQ(reports[0].total, -1);
    EXPECT_EQ(reports[1].done, 10u);
    EXPECT_EQ(reports[2].total, 100);

    // Header bytes count on both sides; the archive position only moves
    // the transferred count while counting is on.
    om_lumo2_progress_set_header_size(progress);
    // The 10 bytes transferred so far become the header size, so the total is 100 + 10 = 110.
    // Counting is off after the reset, so position 55 is ignored, and the done count is 10 + 20
    // verified = 30.
    om_lumo2_progress_reset_update_transferred(progress);
    om_lumo2_progress_update_currently_transferred(progress, 55);
    om_lumo2_progress_set_verified_bytes(progress, 20);
    // The clock has not moved since the last report, so without this the check would stay silent.
    om_lumo2_progress_force_next_update(progress);
    om_lumo2_progress_check_callback(progress);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].done, 30u);
    EXPECT_EQ(reports[3].total, 110);
    om_lumo2_progress_destroy(progress);
}

TEST(LumoProgress, ANonZeroAnswerIsLoggedAndAChangedSizeIsNoted)
{
    om_lumo2_progress* progress = om_lumo2_progress_create();
    ASSERT_NE(progress, nullptr);
    om_lumo2_progress_set_process_callback(progress, [](uint64_t, int64_t, void*) { return 7; }, nullptr);
    LogCapture log;
    // The callback's answer is also handed back to the caller, not just logged.
    EXPECT_EQ(om_lumo2_progress_check_callback(progress), 7);
    EXPECT_TRUE(clibtest::logged(log, OM_LOG_WARNING, "progress callback returned 7")) << log.all();

    struct Row {
        int64_t from;
        int64_t to;
        bool noted;
    };
    // A notice needs two known sizes that differ. Going from or to -1 only means that the size
    // became known or unknown.
    for (const Row& row : {Row{100, 200, true}, Row{-1, 200, false}, Row{200, -1, false}, Row{200, 200, false}}) {
        log.clear();
        // The reset forgets the size of the row before, so that setting row.from is not itself
        // taken for a change.
        om_lumo2_progress_reset(progress);
        om_lumo2_progress_set_update_size(progress, row.from);
        om_lumo2_progress_set_update_size(progress, row.to);
        EXPECT_EQ(log.has("Update size changed, old 100, new 200"), row.noted) << row.from << " " << row.to;
    }
    om_lumo2_progress_destroy(progress);
}

} // namespace
