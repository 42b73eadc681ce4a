#include "common/OMAsyncUtil.h"
#include "common/tests/ManualSchedulerClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs `body` on a thread and reports whether it finished in time. A body
// that hangs is left behind (detached) so the test fails instead of hanging.
template <typename Body>
bool finishesWithin(std::chrono::milliseconds limit, Body body)
{
    auto done = std::make_shared<VELTest::Event>();
    std::thread worker([done, body]() mutable {
        body();
        done->set();
    });
    if (done->waitFor(limit)) {
        worker.join();
        return true;
    }
    worker.detach();
    return false;
}

TEST(OMAsyncUtilTest, SynchronousCompletionReturnsWithoutWaiting)
{
    bool actionRan = false;
    EXPECT_TRUE(finishesWithin(5000ms, [&] {
        OMAsyncUtil::waitWrap([&](const OMAsyncUtil::Completion& complete) { complete([&] { actionRan = true; }); });
    }));
    EXPECT_TRUE(actionRan);
}

TEST(OMAsyncUtilTest, WaitsForACompletionFromAnotherThread)
{
    // Immediate completions race the waiter going to sleep; late ones make
    // it really wait. Neither may be lost.
    for (const auto delay : {0ms, 1ms, 30ms}) {
        for (int round = 0; round < (delay == 0ms ? 200 : 3); ++round) {
            std::atomic<bool> actionRan{false};
            bool sawActionOnReturn = false;
            std::thread completer;
            const bool finished = finishesWithin(5000ms, [&] {
                OMAsyncUtil::waitWrap([&](const OMAsyncUtil::Completion& complete) {
                    completer = std::thread([complete, delay, &actionRan] {
                        std::this_thread::sleep_for(delay);
                        complete([&] { actionRan = true; });
                    });
                });
                sawActionOnReturn = actionRan.load();
            });
            ASSERT_TRUE(finished) << "waiter missed a completion after " << delay.count() << " ms";
            completer.join();
            EXPECT_TRUE(sawActionOnReturn);
        }
    }
}

TEST(OMAsyncUtilTest, WaitAsyncHandsBackTheCallbacksValue)
{
    std::string result = "unset";
    std::thread replier;
    const std::string returned = OMAsyncUtil::waitAsync(
        [&](const std::function<void(std::string)>& reply) {
            replier = std::thread([reply] { reply("pid 4711"); });
        },
        result);
    replier.join();
    EXPECT_EQ(result, "pid 4711");
    EXPECT_EQ(returned, "pid 4711");
}

TEST(OMAsyncUtilTest, ASecondCompletionIsIgnoredAfterTheWaiterReturned)
{
    VELTest::LogCapture logs;
    OMAsyncUtil::Completion kept;
    int value = 0;
    OMAsyncUtil::waitWrap([&](const OMAsyncUtil::Completion& complete) {
        kept = complete;
        complete([&] { value = 1; });
    });
    EXPECT_EQ(value, 1);
    // The waiter is gone; a stray second reply must not run its action.
    kept([&] { value = 2; });
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(logs.contains(OM::LogWarning, "completion called more than once; ignored"));
}

} // namespace
