// VELTimer on real threads and the real monotonic clock, with short timeouts
// and generous bounds so a loaded machine does not make them flaky.
#include "common/VELTimer.h"
#include "common/tests/ManualSchedulerClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using VELTest::eventually;

namespace {

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(VELTimerTest, NamesComeFromOneProcessWideCounter)
{
    VELTimer first;
    VELTimer second;
    EXPECT_EQ(first.name(), "timer_" + std::to_string(first.id()));
    EXPECT_EQ(second.id(), first.id() + 1);
    EXPECT_EQ(second.name(), "timer_" + std::to_string(first.id() + 1));
    EXPECT_FALSE(first.isRunning());
}

TEST(VELTimerTest, OneShotCallsOnceAfterTheTimeoutAndIsNotRunningDuringTheCall)
{
    VELTimer timer;
    int userData = 42;
    std::atomic<int> calls{0};
    std::atomic<int64_t> calledAfterMs{-1};
    std::atomic<bool> runningInCallback{true};
    void* seenUserData = nullptr;
    // Long enough that the timer is surely still waiting when the test asks
    // right after starting it, even on a loaded machine.
    constexpr int64_t kTimeoutMs = 1000;
    const auto start = Clock::now();
    ASSERT_TRUE(timer.setCallback(
        [&](void* data) {
            seenUserData = data;
            calledAfterMs = msSince(start);
            runningInCallback = timer.isRunning();
            ++calls;
            return true;
        },
        &userData, kTimeoutMs));
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(calledAfterMs.load(), kTimeoutMs);
    EXPECT_FALSE(runningInCallback.load());
    EXPECT_EQ(seenUserData, &userData);
    EXPECT_FALSE(timer.isRunning());
    // Once finished it can be set again.
    EXPECT_TRUE(timer.setCallback([&](void*) { ++calls; return true; }, nullptr, 1));
    ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
}

TEST(VELTimerTest, RepeatingPeriodRunsFromCallStartToCallStart)
{
    VELTimer timer;
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    ASSERT_TRUE(timer.setRepeatingCallback(
        [&](void*) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                starts.push_back(Clock::now());
            }
            std::this_thread::sleep_for(150ms); // a slow callback
            return true;
        },
        nullptr, 200));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return starts.size() >= 4;
    }));
    timer.stop();
    std::lock_guard<std::mutex> lock(mutex);
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(starts[3] - starts[0]).count();
    // Start to start: 3 × 200 ms. Counting from the call's end would give
    // 3 × 350 ms.
    EXPECT_GE(span, 3 * 200);
    EXPECT_LT(span, 3 * 300);
}

TEST(VELTimerTest, StopDuringTheWaitWakesAtOnceWithoutCalling)
{
    VELTimer timer;
    std::atomic<int> calls{0};
    ASSERT_TRUE(timer.setCallback([&](void*) { ++calls; return true; }, nullptr, 30'000));
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    timer.stop();
    EXPECT_LT(msSince(start), 2000);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(calls.load(), 0);
}

TEST(VELTimerTest, SettingARunningTimerChangesNothing)
{
    VELTimer timer;
    std::atomic<int> first{0}, second{0};
    // The first timer must still be waiting when the others are set.
    ASSERT_TRUE(timer.setCallback([&](void*) { ++first; return true; }, nullptr, 2000));
    EXPECT_FALSE(timer.setCallback([&](void*) { ++second; return true; }, nullptr, 1));
    EXPECT_FALSE(timer.setRepeatingCallback([&](void*) { ++second; return true; }, nullptr, 1));
    ASSERT_TRUE(eventually([&] { return first.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(second.load(), 0);
}

TEST(VELTimerTest, CallbackReturningFalseEndsARepeatingTimer)
{
    VELTest::LogCapture logs;
    std::atomic<int> calls{0};
    {
        VELTimer timer;
        ASSERT_TRUE(timer.setRepeatingCallback([&](void*) { ++calls; return false; }, nullptr, 10));
        ASSERT_TRUE(eventually([&] { return logs.contains(OM::LogDebug, "timerThreadFunc: Exiting abruptly from timer thread"); }));
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(calls.load(), 1);
}

TEST(VELTimerTest, AnErrorInTheCallbackIsLoggedAndTheTimerGoesOn)
{
    VELTest::LogCapture logs;
    std::atomic<int> calls{0};
    std::string name;
    {
        VELTimer timer;
        name = timer.name();
        ASSERT_TRUE(timer.setRepeatingCallback(
            [&](void*) -> bool {
                ++calls;
                throw std::runtime_error("boom");
            },
            nullptr, 10));
        ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
    }
    EXPECT_TRUE(logs.contains(OM::LogWarning,
                              "timerThreadFunc: Exception inside timer callback at:" + name + ", ex:boom"));
}

TEST(VELTimerTest, StartLogsNameAndTimeout)
{
    VELTest::LogCapture logs;
    {
        VELTimer timer;
        ASSERT_TRUE(timer.setCallback([](void*) { return true; }, nullptr, 10'000));
        EXPECT_TRUE(logs.contains(OM::LogDebug, "start: starting " + timer.name() + ", timeout (ms):10000"));
        EXPECT_TRUE(logs.contains(OM::LogDebug, "start: started timer"));
    }
    EXPECT_TRUE(logs.contains(OM::LogDebug, "stop: joining "));
}

// The restart fault: a callback that stops and restarts its own timer leaves
// its (detached) thread alive. That thread must end instead of serving the
// restarted timer alongside the new thread.
TEST(VELTimerTest, RestartFromTheCallbackLeavesOneThreadServingTheTimer)
{
    for (const bool oneShot : {false, true}) {
        SCOPED_TRACE(oneShot ? "one-shot" : "repeating");
        VELTest::LogCapture logs;
        std::mutex mutex;
        std::vector<std::thread::id> callers;
        std::atomic<int> restarts{0};
        VELTimer timer;
        VELTimer::Callback again = [&](void*) {
            std::lock_guard<std::mutex> lock(mutex);
            callers.push_back(std::this_thread::get_id());
            return true;
        };
        VELTimer::Callback restarting = [&](void*) {
            ++restarts;
            timer.stop(); // on its own thread: detaches it
            timer.setRepeatingCallback(again, nullptr, 10);
            return true; // the old thread is told to go on, but its start is over
        };
        ASSERT_TRUE(oneShot ? timer.setCallback(restarting, nullptr, 10)
                            : timer.setRepeatingCallback(restarting, nullptr, 10));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return callers.size() >= 15;
        }));
        // The detached thread says goodbye once its callback returned.
        ASSERT_TRUE(eventually([&] {
            for (const auto& line : logs.lines())
                if (line.find("Exiting " + timer.name() + " timer thread") != std::string::npos)
                    return true;
            return false;
        }));
        timer.stop();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(restarts.load(), 1);
        EXPECT_EQ(std::set<std::thread::id>(callers.begin(), callers.end()).size(), 1u)
            << "the restarted timer was served by more than one thread";
    }
}

TEST(VELTimerTest, DestroyingATimerFromItsOwnCallbackIsSafe)
{
    VELTest::LogCapture logs;
    auto* timer = new VELTimer;
    const std::string name = timer->name();
    ASSERT_TRUE(timer->setCallback(
        [](void* self) {
            delete static_cast<VELTimer*>(self); // stop on its own thread detaches
            return true;
        },
        timer, 5));
    ASSERT_TRUE(eventually([&] { return logs.contains(OM::LogDebug, "Exiting " + name + " timer thread"); }));
    EXPECT_TRUE(logs.contains(OM::LogDebug, "stop: detached " + name));
}

} // namespace
