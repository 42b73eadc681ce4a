// Single-threaded rules of the task scheduler, driven by a hand-moved clock:
// ordering, the at-most-once rule, cancellation, re-timing after wake,
// stopping with and without draining, jitter bounds.
#include "common/FuncTask.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/tests/ManualSchedulerClock.h"
#include "common/tests/RecordingTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using VELTest::Journal;
using VELTest::makeTask;
using Entries = std::vector<std::string>;

namespace {

// Tasks run on the test's own thread, and only when a test calls runDueTasksNow or workLoop, so
// the order of journal entries is exact and no waiting is needed.
class TaskSchedulerTest : public ::testing::Test {
protected:
    Journal journal; // declared first: outlives the tasks the scheduler destroys
    std::shared_ptr<VELTest::ManualSchedulerClock> clock = std::make_shared<VELTest::ManualSchedulerClock>();
    VEL::TaskScheduler scheduler{clock};
    // Members are initialized in declaration order, so clock must stay above this line. Due times
    // are in microseconds and delays in milliseconds, hence the expected values of the form t0 +
    // ms * 1000.
    const int64_t t0 = clock->nowMicros();

    // The label is what appears in the journal; the name is what the scheduler matches. Keeping
    // them apart lets several tasks share a name and still be told apart.
    std::unique_ptr<VEL::Task> task(const std::string& label, const std::string& name, bool unique = false,
                                    bool retime = false, const void* owner = nullptr)
    {
        return makeTask(journal, {label, name, unique, retime, owner});
    }
    // Steps add up: runsAfter(49) followed by runsAfter(51) stands at 100 ms. The journal is
    // cleared before running, so entries from posting or cancelling must be checked before this
    // call.
    Entries runsAfter(int64_t ms)
    {
        clock->advanceMs(ms);
        journal.clear();
        scheduler.runDueTasksNow(false);
        return journal.withPrefix("run:");
    }
};

TEST_F(TaskSchedulerTest, NowIsTheInjectedClock)
{
    EXPECT_EQ(scheduler.now(), t0);
    clock->advanceMs(5);
    EXPECT_EQ(scheduler.now(), t0 + 5000);
}

TEST_F(TaskSchedulerTest, DueTimeIsNowPlusDelayAndEqualDueTimesKeepPostingOrder)
{
    EXPECT_EQ(scheduler.postTask(task("a", "n"), 100), t0 + 100'000);
    scheduler.postTask(task("b", "n"), 100);
    scheduler.postTask(task("early", "n"), 50);
    scheduler.postTask(task("c", "n"), 100);
    scheduler.postTask(task("late", "n"), 150);

    // One millisecond before the first due time nothing runs. At 100 ms "early" (50) comes before
    // the three tasks due at 100, which keep their posting order around it, and "late" follows at
    // 150.
    EXPECT_EQ(runsAfter(49), Entries{});
    EXPECT_EQ(runsAfter(51), (Entries{"run:early", "run:a", "run:b", "run:c"}));
    EXPECT_EQ(runsAfter(50), Entries{"run:late"});
}

// The at-most-once rule, one row per situation of the same queued task
// ("healthcheck" due in 2 s).
struct UniqueRow {
    const char* label;
    int64_t newDelayMs;
    bool replacing;
    // The due time of whichever task stays queued: a refused post returns the old task's 2000, not
    // the delay it asked for.
    int64_t expectedDueMs;     // what the post returns
    const char* expectedRun;   // which of the two is left to run
};

class UniqueByNameTest : public TaskSchedulerTest, public ::testing::WithParamInterface<UniqueRow> {};

TEST_P(UniqueByNameTest, KeepsOneQueuedTaskOfTheName)
{
    const UniqueRow& row = GetParam();
    scheduler.postTask(task("old", "healthcheck", true), 2000);
    // Default arguments do not apply through a member pointer, so the call below passes the jitter
    // of 0 explicitly.
    auto post = row.replacing ? &VEL::TaskScheduler::postTaskReplacing : &VEL::TaskScheduler::postTask;
    EXPECT_EQ((scheduler.*post)(task("new", "healthcheck", true), row.newDelayMs, 0), t0 + row.expectedDueMs * 1000);

    // The loser is destroyed at once, unrun.
    const std::string loser = std::string(row.expectedRun) == "run:old" ? "destroyed:new" : "destroyed:old";
    EXPECT_EQ(journal.entries(), Entries{loser});
    // 10 s is past the latest due time of 5 s, so a second task left in the queue would show up as
    // an extra entry.
    EXPECT_EQ(runsAfter(10'000), Entries{row.expectedRun});
    EXPECT_FALSE(scheduler.hasTask("healthcheck"));
}

// Without replacing, the new task wins only if it is strictly earlier: 1000 beats 2000, but an
// equal 2000 is refused. With replacing it wins whether it is earlier or later.
INSTANTIATE_TEST_SUITE_P(
    Rows, UniqueByNameTest,
    ::testing::Values(UniqueRow{"LaterIsRefused", 5000, false, 2000, "run:old"},
                      UniqueRow{"SameTimeIsRefused", 2000, false, 2000, "run:old"},
                      UniqueRow{"EarlierReplaces", 1000, false, 1000, "run:new"},
                      UniqueRow{"ReplacingLater", 5000, true, 5000, "run:new"},
                      UniqueRow{"ReplacingEarlier", 1000, true, 1000, "run:new"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TaskSchedulerTest, UniqueRuleLooksOnlyAtTheFirstMatchAndNeverRemovesANewNonUniqueTask)
{
    scheduler.postTask(task("unique", "healthcheck", true), 2000);
    // A non-unique task of the same name is simply queued beside it.
    scheduler.postTask(task("plain", "healthcheck", false), 5000);
    scheduler.postTask(task("plain2", "healthcheck", false), 6000);
    // Replacing removes only the first match ("unique"), the plain ones stay.
    scheduler.postTaskReplacing(task("unique2", "healthcheck", true), 7000);
    // The remaining tasks are due at 5, 6 and 7 s. "unique", due at 2 s, would have been first had
    // it not been replaced.
    EXPECT_EQ(runsAfter(10'000), (Entries{"run:plain", "run:plain2", "run:unique2"}));
}

TEST_F(TaskSchedulerTest, FunctionTasksCarryTheirNamesAndFlags)
{
    int calls = 0;
    // The owner is just an address used as an identity, so any object will do.
    VEL::FuncTask generic([&] { ++calls; }, &calls);
    VEL::UniqueFuncTask named("backgroundupdate", [&] { calls += 10; }, nullptr, true);
    EXPECT_EQ(generic.name(), "FuncTask");
    EXPECT_FALSE(generic.uniqueByName());
    EXPECT_EQ(generic.owner(), &calls);
    EXPECT_EQ(named.name(), "backgroundupdate");
    EXPECT_TRUE(named.uniqueByName());
    EXPECT_TRUE(named.retimeAfterWake());
    generic.run();
    named.run();
    // 1 from the generic task plus 10 from the named one.
    EXPECT_EQ(calls, 11);

    // An empty function is accepted at construction and fails only when run.
    VEL::FuncTask empty{std::function<void()>()};
    EXPECT_THROW(empty.run(), std::bad_function_call);
}

TEST_F(TaskSchedulerTest, CancelTasksFromTheHeadUpToTheMaximum)
{
    for (const char* label : {"x1", "x2", "x3"})
        scheduler.postTask(task(label, "x"), 100);
    // Due first, so it sits at the head of the queue; cancelling by name has to pass over it.
    scheduler.postTask(task("y", "y"), 50);

    // With a maximum of 1, the match nearest the head goes, here the one posted first.
    EXPECT_EQ(scheduler.cancelTasks("x", 1), 1);
    EXPECT_EQ(journal.entries(), Entries{"destroyed:x1"});
    EXPECT_TRUE(scheduler.hasTask("x"));
    // 0 lifts the limit and removes both remaining matches.
    EXPECT_EQ(scheduler.cancelTasks("x", 0), 2);
    EXPECT_FALSE(scheduler.hasTask("x"));
    EXPECT_EQ(scheduler.cancelTasks("x", 0), 0);
    EXPECT_EQ(scheduler.cancelTasks("nothing", 0), 0);
    EXPECT_EQ(runsAfter(200), Entries{"run:y"});
}

TEST_F(TaskSchedulerTest, CancelByOwnerRemovesOnlyThatOwnersTasks)
{
    int ownerA = 0, ownerB = 0;
    scheduler.postTask(task("a1", "n", false, false, &ownerA), 10);
    scheduler.postTask(task("b1", "n", false, false, &ownerB), 20);
    // Differs from "a1" in name and in the unique flag, so only the owner can link the two.
    scheduler.postTask(task("a2", "m", true, false, &ownerA), 30);
    scheduler.postTask(task("none", "n"), 40);

    // A null owner matches nothing, not even "none", which was posted without an owner.
    EXPECT_EQ(scheduler.cancelTasksOfOwner(nullptr), 0);
    EXPECT_EQ(scheduler.cancelTasksOfOwner(&ownerA), 2);
    EXPECT_EQ(scheduler.cancelTasksOfOwner(&ownerA), 0);
    EXPECT_EQ(runsAfter(100), (Entries{"run:b1", "run:none"}));
}

TEST_F(TaskSchedulerTest, RecalculateMovesOnlyWakeSensitiveTasksDueWithinTheMargin)
{
    VELTest::LogCapture logs;
    // With a margin of 30 s, the task due at 10 s moves to 30 s, the one due at 60 s lies beyond
    // the margin and stays, and "plain10" stays because it lacks the retime flag.
    scheduler.postTask(task("retime10", "r10", true, true), 10'000);
    scheduler.postTask(task("retime60", "r60", true, true), 60'000);
    scheduler.postTask(task("plain10", "p10", true, false), 10'000);

    scheduler.Recalculate(30'000);
    const std::string moved = "Recalculate: Rescheduled task:r10, old time:" + std::to_string(t0 + 10'000'000) +
                              ", new time:" + std::to_string(t0 + 30'000'000);
    EXPECT_TRUE(logs.contains(OM::LogTrace, moved));
    EXPECT_FALSE(logs.contains(OM::LogTrace, "Rescheduled task:r60"));
    EXPECT_FALSE(logs.contains(OM::LogTrace, "Rescheduled task:p10"));

    // The steps add up to 10 s, 29.999 s, 30 s and 60 s, so the moved task is shown to run at
    // exactly 30 s and not a millisecond sooner.
    EXPECT_EQ(runsAfter(10'000), Entries{"run:plain10"});
    EXPECT_EQ(runsAfter(19'999), Entries{});
    EXPECT_EQ(runsAfter(1), Entries{"run:retime10"});
    EXPECT_EQ(runsAfter(30'000), Entries{"run:retime60"});
}

TEST_F(TaskSchedulerTest, RecalculateKeepsDueTimeOrderAndPostingOrderForEqualTimes)
{
    // After the move it ties with "at30" and still runs first, as it was posted earlier.
    scheduler.postTask(task("moved", "m", false, true), 1'000);   // moves to 30 s
    scheduler.postTask(task("at30", "p30", false, false), 30'000); // equal, posted later
    scheduler.postTask(task("at5", "p5", false, false), 5'000);
    scheduler.postTask(task("at31", "p31", false, false), 31'000);
    scheduler.Recalculate(30'000);

    // The work loop takes the head each time, so the order it runs
    // everything that is overdue is the queue order.
    scheduler.postTask(std::make_unique<VEL::UniqueFuncTask>("stopper", [&] { scheduler.stop(false); }), 39'000);
    clock->advanceMs(40'000);
    scheduler.workLoop();
    const Entries order = journal.withPrefix("run:");
    EXPECT_EQ(order, (Entries{"run:at5", "run:moved", "run:at30", "run:at31"}));
}

TEST_F(TaskSchedulerTest, StopWithoutDrainingLeavesTasksQueued)
{
    scheduler.postTask(task("a", "a"), 0);
    scheduler.postTask(task("b", "b"), 0);
    scheduler.stop(false);
    scheduler.workLoop(); // returns at once: stop comes before any task
    // The empty journal shows that the tasks were neither run nor discarded nor destroyed.
    EXPECT_EQ(journal.entries(), Entries{});
    EXPECT_TRUE(scheduler.hasTask("a"));
    EXPECT_TRUE(scheduler.hasTask("b"));
    // The scheduler is reusable: the tasks are still there to run.
    EXPECT_EQ(runsAfter(0), (Entries{"run:a", "run:b"}));
}

TEST_F(TaskSchedulerTest, StopWithDrainingDiscardsQueuedTasksInOrder)
{
    // Posted first but due last: its place at the end of the discards shows that draining follows
    // the queue, not the posting order, and takes tasks that are not yet due.
    scheduler.postTask(task("late", "late"), 5000);
    scheduler.postTask(task("a", "a"), 0);
    scheduler.postTask(task("b", "b"), 0);
    scheduler.stop(true);
    scheduler.workLoop();
    EXPECT_EQ(journal.entries(),
              (Entries{"discard:a", "discard:b", "discard:late", "destroyed:a", "destroyed:b", "destroyed:late"}));
    EXPECT_FALSE(scheduler.hasTask("late"));
}

TEST_F(TaskSchedulerTest, DestructorDestroysQueuedTasksWithoutDiscard)
{
    {
        // This scheduler shares the fixture's clock, and its task writes to the fixture's journal,
        // which outlives the inner scope.
        VEL::TaskScheduler local(clock);
        local.postTask(task("a", "a"), 1000);
    }
    // There is no "discard:a": only a draining stop calls discard, and mere destruction does not.
    EXPECT_EQ(journal.entries(), Entries{"destroyed:a"});
}

TEST_F(TaskSchedulerTest, RunDueTasksNowCanPickOnlyGenericTasks)
{
    int generic = 0;
    scheduler.postTask(std::make_unique<VEL::FuncTask>([&] { ++generic; }), 0);
    scheduler.postTask(task("named", "named"), 0);
    scheduler.postTask(std::make_unique<VEL::FuncTask>([&] { ++generic; }), 1000);

    // True restricts the run to generic tasks, and the result tells whether a task was run.
    // "named" is due as well but stays queued.
    EXPECT_TRUE(scheduler.runDueTasksNow(true));
    EXPECT_EQ(generic, 1);
    EXPECT_TRUE(scheduler.hasTask("named"));
    // Returns false although "named" is due: the only generic task left waits for 1000 ms.
    EXPECT_FALSE(scheduler.runDueTasksNow(true));
    EXPECT_TRUE(scheduler.runDueTasksNow(false));
    EXPECT_FALSE(scheduler.hasTask("named"));
    EXPECT_FALSE(scheduler.runDueTasksNow(false));
    clock->advanceMs(1000);
    EXPECT_TRUE(scheduler.runDueTasksNow(false));
    EXPECT_EQ(generic, 2);
}

TEST_F(TaskSchedulerTest, AnErrorEscapingATaskIsLoggedAndLaterTasksStillRun)
{
    VELTest::LogCapture logs;
    // Running the empty function raises std::bad_function_call, so this covers an error from the
    // library as well as the one thrown by the next task.
    scheduler.postTask(std::make_unique<VEL::FuncTask>(std::function<void()>()), 0);
    scheduler.postTask(std::make_unique<VEL::UniqueFuncTask>("throws", [] { throw std::runtime_error("boom"); }), 0);
    scheduler.postTask(task("after", "after"), 0);
    // A single call works through all three tasks; the two errors do not end it early.
    EXPECT_TRUE(scheduler.runDueTasksNow(false));
    EXPECT_EQ(journal.withPrefix("run:"), Entries{"run:after"});
    // The text after the colon is the exception's what(), which for this type is worded by the
    // standard library in use.
    EXPECT_TRUE(logs.contains(OM::LogError, "task FuncTask raised an error: bad_function_call"));
    EXPECT_TRUE(logs.contains(OM::LogError, "task throws raised an error: boom"));
}

TEST_F(TaskSchedulerTest, NullTaskIsRefused)
{
    // 0 cannot be mistaken for a real due time here, since those start from t0.
    EXPECT_EQ(scheduler.postTask(nullptr, 0), 0);
    EXPECT_FALSE(scheduler.runDueTasksNow(false));
}

TEST_F(TaskSchedulerTest, JitterIsAWholeNumberOfMillisecondsWithinBothBounds)
{
    // With no jitter the due time is exact on each post.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(scheduler.postTask(std::make_unique<VEL::FuncTask>([] {}), 250, 0), t0 + 250'000);

    std::set<int64_t> seen;
    for (int i = 0; i < 3000; ++i) {
        // The tasks are never run and simply pile up in the queue. Since the clock stands still,
        // the difference from t0 is delay plus jitter alone.
        const int64_t delayMicros = scheduler.postTask(std::make_unique<VEL::FuncTask>([] {}), 250, 100) - t0;
        ASSERT_EQ(delayMicros % 1000, 0);
        ASSERT_GE(delayMicros, 250'000);
        ASSERT_LE(delayMicros, 350'000);
        // Back to the bare jitter in milliseconds: 350'000 / 1000 - 250 = 100.
        seen.insert(delayMicros / 1000 - 250);
    }
    // Inclusive at both ends, and really spread out.
    EXPECT_EQ(*seen.begin(), 0);
    // There are 101 possible values. If they are equally likely, 3000 draws miss a given end with
    // a chance of about 1 in 10^13, so the checks on both ends are stable in practice.
    EXPECT_EQ(*seen.rbegin(), 100);
    EXPECT_GT(seen.size(), 90u);
}

TEST_F(TaskSchedulerTest, HugeDelaysDoNotOverflowTheDueTime)
{
    // Turning INT64_MAX milliseconds into microseconds, or adding the jitter to it, would exceed
    // int64_t. A wrapped result could be negative or in the past, and the task would then run at
    // once; the checks below exclude both.
    const int64_t due = scheduler.postTask(task("far", "far"), INT64_MAX, INT64_MAX);
    EXPECT_GT(due, t0);
    EXPECT_EQ(runsAfter(1000), Entries{});
}

} // namespace
