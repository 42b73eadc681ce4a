// The task scheduler with its work loop on a thread of its own: tasks become
// due as the (hand-moved) clock advances, other threads post and cancel while
// tasks run, stop ends the loop after the running task.
#include "common/FuncTask.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/tests/ManualSchedulerClock.h"
#include "common/tests/RecordingTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using VELTest::Event;
using VELTest::eventually;
using VELTest::Journal;
using VELTest::makeTask;
using Entries = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Runs the work loop on its own thread while the test thread moves the clock. Results are read
// through eventually(), because moving the clock only makes a task due; the loop thread still has
// to pick it up.
class WorkLoopTest : public ::testing::Test {
protected:
    void startLoop()
    {
        // The thread holds its own reference to this event, and each start makes a new one, so a
        // second loop in the same test does not see the first one's end.
        auto ended = std::make_shared<Event>();
        loopEnded = ended;
        loop = std::thread([this, ended] {
            scheduler.workLoop();
            ended->set();
        });
    }
    // The order matters: a task still blocked on release would hold up the join. A test that has
    // already joined the loop leaves it non-joinable, and stop is then skipped. Destroying a
    // joinable std::thread would terminate the process.
    void TearDown() override
    {
        // Release anything a test left blocked, then end the loop.
        release.set();
        if (loop.joinable()) {
            scheduler.stop(false);
            loop.join();
        }
    }
    Entries runs() { return journal.withPrefix("run:"); }

    Journal journal; // declared first: outlives the tasks the scheduler destroys
    std::shared_ptr<VELTest::ManualSchedulerClock> clock = std::make_shared<VELTest::ManualSchedulerClock>();
    VEL::TaskScheduler scheduler{clock};
    Event release;
    std::shared_ptr<Event> loopEnded;
    std::thread loop;
};

TEST_F(WorkLoopTest, RunsTasksWhenTheyFallDueInDueTimeOrder)
{
    startLoop();
    // Posted as b, a, b2 but due at 200, 100 and 200 ms. Due time puts a first, and posting order
    // decides between b and b2.
    scheduler.postTask(makeTask(journal, {"b", "n"}), 200);
    scheduler.postTask(makeTask(journal, {"a", "n"}), 100);
    scheduler.postTask(makeTask(journal, {"b2", "n"}), 200);

    std::this_thread::sleep_for(20ms); // real time passing must not matter
    EXPECT_EQ(runs(), Entries{});
    clock->advanceMs(100);
    ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
    EXPECT_EQ(runs(), Entries{"run:a"});
    clock->advanceMs(100);
    ASSERT_TRUE(eventually([&] { return runs().size() == 3; }));
    EXPECT_EQ(runs(), (Entries{"run:a", "run:b", "run:b2"}));
}

TEST_F(WorkLoopTest, ARetimedHeadDoesNotBlockTasksDueBeforeIt)
{
    // The two flags are unique and retime-after-wake. "wake" starts at the head, due at 1 s, and
    // Recalculate pushes it to 30 s, while "plain" keeps its 5 s.
    scheduler.postTask(makeTask(journal, {"wake", "backgroundupdate", true, true}), 1'000);
    scheduler.postTask(makeTask(journal, {"plain", "p"}), 5'000);
    scheduler.Recalculate(30'000); // "wake" now due at 30 s, behind "plain"
    startLoop();

    // At 5 s only "plain" is due. Had "wake" kept its place at the head, the loop would sleep
    // until 30 s and "plain" would run late. The next step reaches 5 + 25 = 30 s.
    clock->advanceMs(5'000);
    ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
    EXPECT_EQ(runs(), Entries{"run:plain"});
    clock->advanceMs(25'000);
    ASSERT_TRUE(eventually([&] { return runs().size() == 2; }));
    EXPECT_EQ(runs(), (Entries{"run:plain", "run:wake"}));
}

TEST_F(WorkLoopTest, OtherThreadsUseTheQueueWhileATaskRuns)
{
    Event running;
    scheduler.postTask(makeTask(journal, {"blocker", "blocker"}, [&] {
        running.set();
        // The wait is bounded, so a failure elsewhere cannot hang the test for good.
        release.waitFor(10s);
    }));
    startLoop();
    ASSERT_TRUE(running.waitFor(5s));

    // None of these may wait for the running task.
    std::atomic<bool> done{false};
    std::thread other([&] {
        scheduler.postTask(makeTask(journal, {"x", "x"}), 0);
        scheduler.postTask(makeTask(journal, {"y", "y"}), 0);
        EXPECT_TRUE(scheduler.hasTask("x"));
        // A maximum of 0 means no limit. "y" is certain to be still queued, because the loop is
        // busy with the blocker.
        EXPECT_EQ(scheduler.cancelTasks("y", 0), 1);
        done = true;
    });
    // 5 s is shorter than the blocker's 10 s, so an operation that waits for the running task
    // shows up as unfinished. The result is only stored here: release and join must come before
    // anything that can leave the test, since other is still joinable.
    const bool finished = eventually([&] { return done.load(); }, 5000ms);
    release.set();
    other.join();
    EXPECT_TRUE(finished) << "queue operations waited for a running task";

    ASSERT_TRUE(eventually([&] { return runs().size() == 2; }));
    EXPECT_EQ(runs(), (Entries{"run:blocker", "run:x"}));
}

TEST_F(WorkLoopTest, CancelByOwnerWaitsForThatOwnersRunningTask)
{
    int owner = 0, otherOwner = 0;
    Event running;
    std::atomic<bool> finishedRunning{false};
    scheduler.postTask(makeTask(journal, {"running", "r", false, false, &owner}, [&] {
        running.set();
        release.waitFor(10s);
        // The pause between release and the flag gives a cancel that returns too early time to see
        // finishedRunning still false.
        std::this_thread::sleep_for(10ms);
        finishedRunning = true;
    }));
    scheduler.postTask(makeTask(journal, {"queued1", "q", false, false, &owner}), 1000);
    scheduler.postTask(makeTask(journal, {"queued2", "q2", true, false, &owner}), 2000);
    scheduler.postTask(makeTask(journal, {"foreign", "f", false, false, &otherOwner}), 1000);
    startLoop();
    ASSERT_TRUE(running.waitFor(5s));

    // -1 means the cancel has not returned yet; a real result is 0 or more.
    std::atomic<int> removed{-1};
    std::atomic<bool> taskDoneWhenCancelReturned{false};
    std::thread canceller([&] {
        removed = scheduler.cancelTasksOfOwner(&owner);
        taskDoneWhenCancelReturned = finishedRunning.load();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(removed.load(), -1) << "cancel returned while the owner's task was still running";
    release.set();
    canceller.join();
    // Counts the two queued tasks only; the running one is waited for but not counted.
    EXPECT_EQ(removed.load(), 2);
    EXPECT_TRUE(taskDoneWhenCancelReturned.load());

    // 5 s is past both queued due times, so either task would run now if it had stayed in the
    // queue. "foreign" has the same due time as "queued1" but another owner, and survives.
    clock->advanceMs(5000);
    ASSERT_TRUE(eventually([&] { return runs().size() == 2; }));
    EXPECT_EQ(runs(), (Entries{"run:running", "run:foreign"}));
}

TEST_F(WorkLoopTest, ATaskMayCancelItsOwnOwnersTasksOnTheLoopThread)
{
    int owner = 0;
    Event done;
    std::atomic<int> removed{-1};
    // Due only after 1 s on a clock that is not moved, so this task is still queued when "self"
    // runs.
    scheduler.postTask(makeTask(journal, {"later", "l", false, false, &owner}), 1000);
    scheduler.postTask(makeTask(journal, {"self", "s", false, false, &owner}, [&] {
        removed = scheduler.cancelTasksOfOwner(&owner); // re-enters the execution lock
        done.set();
    }));
    startLoop();
    ASSERT_TRUE(done.waitFor(5s));
    // The count covers "later" alone. The running task neither counts itself nor waits for its own
    // end, which would be a deadlock.
    EXPECT_EQ(removed.load(), 1);
}

TEST_F(WorkLoopTest, StopLetsTheRunningTaskFinishAndEndsBeforeTheNextOne)
{
    // Both passes use the same scheduler, which also shows that a stopped scheduler can start a
    // new loop. The pass without draining therefore has to empty the queue itself before the next
    // one begins.
    for (const bool drain : {false, true}) {
        SCOPED_TRACE(drain ? "drain" : "no drain");
        journal.clear();
        Event running;
        Event mayFinish;
        scheduler.postTask(makeTask(journal, {"current", "c"}, [&] {
            running.set();
            mayFinish.waitFor(10s);
        }));
        scheduler.postTask(makeTask(journal, {"due", "d"}), 0);
        scheduler.postTask(makeTask(journal, {"later", "l"}), 1000);
        startLoop();
        ASSERT_TRUE(running.waitFor(5s));
        // Stop arrives while "current" runs and "due" is already due. That "due" does not run
        // shows the loop honours stop before it takes another task.
        scheduler.stop(drain);
        mayFinish.set();
        ASSERT_TRUE(loopEnded->waitFor(5s));
        // The join also makes loop assignable again; assigning a new thread to a joinable one
        // would terminate the process.
        loop.join();

        if (drain) {
            // Draining discards the tasks in queue order before it destroys any of them, including
            // "later", whose time has not come.
            EXPECT_EQ(journal.entries(), (Entries{"run:current", "destroyed:current", "discard:due", "discard:later",
                                                  "destroyed:due", "destroyed:later"}));
        } else {
            EXPECT_EQ(journal.entries(), (Entries{"run:current", "destroyed:current"}));
            EXPECT_TRUE(scheduler.hasTask("d"));
            EXPECT_TRUE(scheduler.hasTask("l"));
            // Removes what the pass left behind. The "destroyed" entries this writes are wiped by
            // the clear at the start of the next pass.
            EXPECT_EQ(scheduler.cancelTasks("d"), 1);
            EXPECT_EQ(scheduler.cancelTasks("l"), 1);
        }
    }
}

TEST_F(WorkLoopTest, RunDueTasksNowNeverOverlapsARunningTask)
{
    Event running;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    auto exclusive = [&] {
        // fetch_add returns the count before the increment, so anything but 0 means another task
        // is inside. The short sleep widens the window in which an overlap would be noticed.
        if (active.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(2ms);
        active.fetch_sub(1);
    };
    scheduler.postTask(std::make_unique<VEL::FuncTask>([&] {
        running.set();
        exclusive();
        release.waitFor(10s);
    }));
    startLoop();
    ASSERT_TRUE(running.waitFor(5s));
    for (int i = 0; i < 5; ++i)
        scheduler.postTask(std::make_unique<VEL::FuncTask>(exclusive), 0);

    std::atomic<bool> ranHere{false};
    std::thread caller([&] { ranHere = scheduler.runDueTasksNow(true); });
    std::this_thread::sleep_for(20ms);
    release.set();
    caller.join();
    // The queued tasks refer to locals of this test, so the queue has to be empty before it
    // returns. The test thread helps to run them until nothing is due and no task named "FuncTask"
    // is queued.
    ASSERT_TRUE(eventually([&] { return !scheduler.runDueTasksNow(false) && !scheduler.hasTask("FuncTask"); }));
    EXPECT_FALSE(overlapped.load());
}

TEST_F(WorkLoopTest, ManyThreadsPostingAndCancellingLoseNothing)
{
    startLoop();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<int> ran{0};
    std::atomic<int> cancelled{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each name is used once, so a cancel can hit only the task just posted, and
                // returns 0 if the loop has already taken it.
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                // Delays cycle through 0, 1 and 2 ms, mixing tasks that are due at once with tasks
                // that wait for a clock step.
                scheduler.postTask(std::make_unique<VEL::UniqueFuncTask>(name, [&] { ++ran; }), i % 3);
                if (i % 4 == 0)
                    cancelled += scheduler.cancelTasks(name, 1);
                if (i % 50 == 0)
                    clock->advanceMs(1);
            }
        });
    }
    for (auto& p : posters)
        p.join();
    // 10 ms exceeds the longest delay of 2 ms, so whatever is left in the queue falls due. Ran and
    // cancelled must then add up to 4 * 200 = 800.
    clock->advanceMs(10);
    // Every task either ran or was cancelled, exactly once.
    ASSERT_TRUE(eventually([&] { return ran.load() + cancelled.load() == kThreads * kPerThread; }))
        << "ran " << ran.load() << " cancelled " << cancelled.load();
}

TEST(TaskSchedulerWallClockTest, ProductionClockIsTheSystemWallClock)
{
    VEL::TaskScheduler scheduler; // no clock given: the system wall clock
    const auto wallMicros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The scheduler's reading must lie between two readings of the system clock, which holds as
    // long as the clock is not set back in between.
    const int64_t before = wallMicros();
    const int64_t now = scheduler.now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, wallMicros());

    Event ran;
    std::atomic<int64_t> ranAt{0};
    const int64_t due = scheduler.postTask(std::make_unique<VEL::FuncTask>([&] {
        ranAt = wallMicros();
        ran.set();
    }), 30);
    // A lower bound only: the post reads the clock again, after now was taken. 30 ms are 30'000
    // microseconds.
    EXPECT_GE(due, now + 30'000);
    std::thread loop([&] { scheduler.workLoop(); });
    // The result is kept until the loop is stopped and joined, because a failed ASSERT leaves the
    // function, and a joinable thread must not be destroyed.
    const bool finished = ran.waitFor(5s);
    scheduler.stop(false);
    loop.join();
    ASSERT_TRUE(finished);
    EXPECT_GE(ranAt.load(), due);
}

} // namespace
