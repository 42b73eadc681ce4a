// Injected sleep and wake notices reach the callback, on the caller's queue,
// and none after stop().
#include "platform/power/InjectedPowerSource.h"
#include "platform/power/PowerMonitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

namespace {

TEST(PowerMonitorTest, InjectedNoticesReachTheCallbackOnTheQueue)
{
    auto source = std::make_shared<InjectedPowerSource>();
    PowerMonitor monitor(source);
    std::deque<std::function<void()>> queue;
    std::vector<PowerEvent> seen;
    ASSERT_TRUE(monitor.start([&](PowerEvent e) { seen.push_back(e); },
                              [&](std::function<void()> work) { queue.push_back(std::move(work)); }));
    const std::vector<PowerEvent> sequence{PowerEvent::WillSleep, PowerEvent::CanceledSleep,
                                           PowerEvent::WillSleep, PowerEvent::PoweredOn};
    // Injected from another thread, as a bus reader would.
    std::thread injector([&] {
        for (PowerEvent e : sequence)
            source->inject(e);
    });
    injector.join();
    EXPECT_TRUE(seen.empty()) << "delivered only when the queue runs";
    for (auto& work : queue)
        work();
    EXPECT_EQ(seen, sequence);

    queue.clear();
    seen.clear();
    source->inject(PowerEvent::WillSleep);
    monitor.stop();
    for (auto& work : queue)
        work(); // posted before stop(), run after: must not call back
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(source->inject(PowerEvent::PoweredOn)) << "source released on stop";
}

TEST(PowerMonitorTest, WithoutAQueueTheCallbackRunsAtOnce)
{
    auto source = std::make_shared<InjectedPowerSource>();
    PowerMonitor monitor(source);
    std::vector<PowerEvent> seen;
    ASSERT_TRUE(monitor.start([&](PowerEvent e) { seen.push_back(e); }));
    source->inject(PowerEvent::WillSleep);
    source->inject(PowerEvent::PoweredOn);
    EXPECT_EQ(seen, (std::vector<PowerEvent>{PowerEvent::WillSleep, PowerEvent::PoweredOn}));
}

} // namespace
