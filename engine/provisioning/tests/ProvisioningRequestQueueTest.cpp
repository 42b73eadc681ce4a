// The request queue with a hand-driven clock: duplicates, forced requests,
// the history window, too-frequent URLs and the delay timer. Tasks run on
// this thread through runDueTasksNow, so every step is deterministic.
#include "common/TaskScheduler.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/IProvisioningRequestSendHandler.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "engine/provisioning/ProvisioningRequestQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Records each request and the thread it came on, but never reports an end. The queue counts a
// request as in flight until the test calls processNextRequest with its outcome, so forgetting
// that call holds back the ones behind it.
struct RecordingHandler : IProvisioningRequestSendHandler {
    void sendRequest(std::shared_ptr<ProvisioningRequest> request) override
    {
        sent.push_back(request);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::shared_ptr<ProvisioningRequest>> sent;
    std::vector<std::thread::id> threads;
};

class QueueTest : public ::testing::Test {
protected:
    QueueTest()
    {
        queue.setJitterRange(0, 0); // exact delays; the jitter has its own test
        // Stands in for the real timer: it notes the delay and keeps the callback for fireTimer.
        // Returning false tells the queue that no timer was started.
        queue.setDelayTimerStarter([this](int64_t delayMs, std::function<void()> fire) {
            delays.push_back(delayMs);
            pendingFire = std::move(fire);
            return timerWorks;
        });
    }

    // Requests to one URL differ here only by salt, which is part of the request hash. Two calls
    // with the same URL and salt therefore make duplicates.
    std::shared_ptr<ProvisioningRequest> request(const std::string& url, const std::string& salt = std::string())
    {
        return std::make_shared<ProvisioningRequest>(scheduler, session, url, "ua", "en", "", salt);
    }
    // Plays the end of the delay. The callback alone does not finish the job: the send runs as a
    // scheduler task, which runDueTasksNow then executes on this thread.
    void fireTimer()
    {
        ASSERT_TRUE(pendingFire);
        // The slot is emptied before the call, so a timer started from within the callback is kept
        // and not wiped afterwards.
        auto fire = std::move(pendingFire);
        pendingFire = nullptr;
        fire();
        scheduler->runDueTasksNow(true);
    }
    // Enqueues n requests to url (distinct salts) 100 ms apart, finishing each
    // before the next, as a burst of a busy client does.
    void burst(const std::string& url, int n, const std::string& tag)
    {
        for (int i = 0; i < n; ++i) {
            clock->advanceMs(100);
            ASSERT_TRUE(queue.queueRequest(request(url, tag + std::to_string(i)), false));
            // Finishes the request only if it really reached the handler. With sentBefore 0, the
            // third request (i = 2) must have brought the count to 3; a delayed one leaves it
            // lower and is not finished.
            if (handler.sent.size() == static_cast<size_t>(sentBefore + i + 1))
                queue.processNextRequest(true);
        }
    }

    // Declaration order matters from here on: the scheduler is built from the clock, and the queue
    // from the handler and the scheduler. The queue is also destroyed before both.
    std::shared_ptr<VELTest::ManualSchedulerClock> clock = std::make_shared<VELTest::ManualSchedulerClock>();
    std::shared_ptr<VEL::TaskScheduler> scheduler = std::make_shared<VEL::TaskScheduler>(clock);
    std::shared_ptr<Ombrix::VEL::HttpSession> session = std::make_shared<Ombrix::VEL::HttpSession>();
    RecordingHandler handler;
    ProvisioningRequestQueue queue{&handler, scheduler};
    std::vector<int64_t> delays;
    std::function<void()> pendingFire;
    bool timerWorks = true;
    int sentBefore = 0;
};

// The first request goes out inside queueRequest, the second only when the first is reported
// finished. A failed end (false) empties the queue just as a successful one does.
TEST_F(QueueTest, OneAtATimeInArrivalOrder)
{
    auto a = request("https://b/x/a");
    auto b = request("https://b/x/b");
    ASSERT_TRUE(queue.queueRequest(a, false));
    ASSERT_TRUE(queue.queueRequest(b, false));
    ASSERT_EQ(handler.sent.size(), 1u);
    EXPECT_EQ(handler.sent[0], a);
    queue.processNextRequest(true);
    ASSERT_EQ(handler.sent.size(), 2u);
    EXPECT_EQ(handler.sent[1], b);
    queue.processNextRequest(false);
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(QueueTest, DuplicatesForcedRequestsAndTheHistoryWindow)
{
    struct Row {
        const char* name;
        // Passed to processNextRequest, so it has no effect in rows where finishFirst is false.
        bool firstSucceeds; // how the first request ends (it is finished unless still waiting)
        bool finishFirst;
        int64_t afterMs;
        bool force;
        bool accepted;
    };
    // The window includes its end: a repeat 10000 ms after success is refused, one at 10001 ms
    // accepted. A failure leaves nothing that blocks a repeat, and force overrides both the
    // waiting and the history check.
    const std::vector<Row> rows = {
        {"still waiting", true, false, 0, false, false},
        {"still waiting, forced", true, false, 0, true, true},
        {"succeeded 5 s ago", true, true, 5000, false, false},
        {"succeeded exactly 10 s ago", true, true, 10000, false, false},
        {"succeeded 10.001 s ago", true, true, 10001, false, true},
        {"succeeded 1 s ago, forced", true, true, 1000, true, true},
        {"failed just now", false, true, 0, false, true},
    };
    for (const auto& row : rows) {
        // A new queue for each row keeps one row's history out of the next. The clock runs on
        // across rows, which is harmless since only the time between the two requests counts.
        RecordingHandler local;
        ProvisioningRequestQueue q(&local, scheduler);
        ASSERT_TRUE(q.queueRequest(request("https://b/vel-prov/0/a/config"), false)) << row.name;
        if (row.finishFirst)
            q.processNextRequest(row.firstSucceeds);
        clock->advanceMs(row.afterMs);
        EXPECT_EQ(q.queueRequest(request("https://b/vel-prov/0/a/config"), row.force), row.accepted) << row.name;
    }
}

// The four sends fall at 100 to 400 ms and the fifth arrives at 500 ms, so all lie well inside the
// window.
TEST_F(QueueTest, FifthRequestWithin12SecondsIsDelayedAndSentFromTheScheduler)
{
    burst("https://b/vel-prov/0/a/client-status", 4, "s");
    ASSERT_EQ(handler.sent.size(), 4u);
    EXPECT_TRUE(delays.empty());
    clock->advanceMs(100);
    ASSERT_TRUE(queue.queueRequest(request("https://b/vel-prov/0/a/client-status", "fifth"), false));
    EXPECT_EQ(handler.sent.size(), 4u);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], 5000);
    // A new arrival while the timer runs starts no second timer.
    clock->advanceMs(100);
    ASSERT_TRUE(queue.queueRequest(request("https://b/vel-prov/0/a/client-status", "sixth"), false));
    EXPECT_EQ(delays.size(), 1u);
    // Only the fifth goes out. The sixth keeps waiting because the fifth has not been reported
    // finished.
    fireTimer();
    ASSERT_EQ(handler.sent.size(), 5u);
    EXPECT_EQ(handler.threads.back(), std::this_thread::get_id());
}

TEST_F(QueueTest, SpacedOutRequestsAndOtherUrlsAreNotDelayed)
{
    // At 3 s spacing the fifth request comes at 15 s, when the first, sent at 3 s, is exactly 12 s
    // old and no longer counts.
    for (int i = 0; i < 6; ++i) {
        clock->advanceMs(3000);
        ASSERT_TRUE(queue.queueRequest(request("https://b/vel-prov/0/a/config", std::to_string(i)), false));
        queue.processNextRequest(true);
    }
    // These four share one instant but have different paths, so each URL has a single send to its
    // name.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.queueRequest(request("https://b/path" + std::to_string(i)), false));
        queue.processNextRequest(true);
    }
    EXPECT_TRUE(delays.empty());
    EXPECT_EQ(handler.sent.size(), 10u);
}

// The five URLs differ only after the question mark. Were the query counted, each would be a URL
// of its own and no delay would start.
TEST_F(QueueTest, QueryDoesNotMakeADifferentUrl)
{
    for (int i = 0; i < 5; ++i) {
        clock->advanceMs(100);
        ASSERT_TRUE(queue.queueRequest(
            request("https://b/vel-prov/0/a/protection-log?maxCount=3000&since=" + std::to_string(i)), false));
        // A pending timer means this request was held back, so there is nothing in flight to
        // finish.
        if (!pendingFire)
            queue.processNextRequest(true);
    }
    EXPECT_EQ(delays.size(), 1u);
}

TEST_F(QueueTest, DelayGrowsWithPressureAndFallsBackAfterQuietTime)
{
    const std::string url = "https://b/vel-prov/0/a/client-status";
    struct Step {
        int64_t quietMs; // before the burst
        int64_t expected;
    };
    // Each delay soon after the last adds 5000 ms: 5000, 10000, 15000. After 301 s of quiet it
    // starts again at 5000.
    const std::vector<Step> steps = {{0, 5000}, {1000, 10000}, {1000, 15000}, {301000, 5000}};
    int tag = 0;
    for (const auto& step : steps) {
        clock->advanceMs(step.quietMs);
        sentBefore = static_cast<int>(handler.sent.size());
        // Four quick sends fill the URL's window; the next one is delayed.
        for (int i = 0; i < 5; ++i) {
            clock->advanceMs(10);
            ASSERT_TRUE(queue.queueRequest(request(url, std::to_string(tag++)), false));
            // Stops at the first delay, which may come before the fifth request: 1 s after the
            // previous step, its sends still lie in the window.
            if (pendingFire)
                break;
            queue.processNextRequest(true);
        }
        ASSERT_FALSE(delays.empty());
        EXPECT_EQ(delays.back(), step.expected) << "after quiet " << step.quietMs;
        fireTimer();
        queue.processNextRequest(true);
    }
}

TEST_F(QueueTest, JitterStaysInItsRange)
{
    queue.setJitterRange(1000, 3000);
    for (int round = 0; round < 20; ++round) {
        clock->advanceMs(400000); // each round starts from the first delay
        for (int i = 0; i < 5 && !pendingFire; ++i) {
            clock->advanceMs(10);
            // The salt round * 10 + i is unique because i stays below 5 (round 2, i 3 gives 23),
            // so no request is refused as a duplicate.
            ASSERT_TRUE(queue.queueRequest(request("https://b/x", std::to_string(round * 10 + i)), false));
            if (!pendingFire)
                queue.processNextRequest(true);
        }
        ASSERT_FALSE(delays.empty());
        // The first delay of 5000 ms plus a jitter of 1000 to 3000 ms gives 6000 to 8000.
        EXPECT_GE(delays.back(), 6000);
        EXPECT_LE(delays.back(), 8000);
        fireTimer();
        queue.processNextRequest(true);
    }
}

// The queue asks for a timer once, learns that it did not start, and sends the fifth request at
// once, without fireTimer. Otherwise the request would be stuck with nothing to wake it.
TEST_F(QueueTest, RequestStillGoesOutWhenTheDelayTimerCannotStart)
{
    timerWorks = false;
    burst("https://b/vel-prov/0/a/client-status", 4, "s");
    clock->advanceMs(100);
    ASSERT_TRUE(queue.queueRequest(request("https://b/vel-prov/0/a/client-status", "fifth"), false));
    EXPECT_EQ(delays.size(), 1u);
    EXPECT_EQ(handler.sent.size(), 5u);
}

} // namespace
