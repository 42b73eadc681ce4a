// The queue's own delay timer: a delayed request reaches the send handler on
// the scheduler's thread, never on the timer's.
#include "common/FuncTask.h"
#include "common/TaskScheduler.h"
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/IProvisioningRequestSendHandler.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "engine/provisioning/ProvisioningRequestQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

// Called on the scheduler's thread while the test thread reads the list, hence the mutex. The
// notification wakes the test's wait for the fifth send.
struct Handler : IProvisioningRequestSendHandler {
    void sendRequest(std::shared_ptr<ProvisioningRequest>) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
};

// Uses a real scheduler loop and the real timer, so a run takes at least the 5 s delay.
TEST(QueueDelayTimer, DelayedSendArrivesOnTheSchedulerThread)
{
    auto scheduler = std::make_shared<VEL::TaskScheduler>();
    std::thread loop([scheduler] { scheduler->workLoop(); });
    auto session = std::make_shared<Ombrix::VEL::HttpSession>();
    Handler handler;
    // Held by pointer so that it can be destroyed in a task on the scheduler's thread, where it is
    // also used.
    auto queue = std::make_unique<ProvisioningRequestQueue>(&handler, scheduler);
    queue->setJitterRange(0, 0);
    std::promise<void> queued;
    // Capturing locals by reference works because the test waits for the promise before it goes
    // on.
    scheduler->postTask(std::make_unique<VEL::FuncTask>([&] {
        for (int i = 0; i < 5; ++i) {
            queue->queueRequest(std::make_shared<ProvisioningRequest>(scheduler, session, "https://b/x", "ua", "en", "",
                                                                      std::to_string(i)),
                                false);
            // The fifth request is still held back by the delay, so there is no send of it to
            // finish.
            if (i < 4)
                queue->processNextRequest(true);
        }
        queued.set_value();
    }),
                        0);
    ASSERT_EQ(queued.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    {
        // Held for the size check and the id loop; wait_for releases it while waiting, so
        // sendRequest can add the fifth entry.
        std::unique_lock<std::mutex> lock(handler.mutex);
        EXPECT_EQ(handler.threads.size(), 4u);
        // The fifth waits for the 5 s delay (no jitter), then goes out.
        EXPECT_TRUE(handler.changed.wait_for(lock, std::chrono::seconds(15), [&] { return handler.threads.size() == 5; }));
        for (const auto& id : handler.threads)
            EXPECT_EQ(id, loop.get_id());
    }
    // Waiting here ensures the queue is gone before the loop is stopped and before the handler it
    // points to goes out of scope.
    std::promise<void> destroyed;
    scheduler->postTask(std::make_unique<VEL::FuncTask>([&] {
        queue.reset();
        destroyed.set_value();
    }),
                        0);
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    scheduler->stop(false);
    loop.join();
}

} // namespace
