// Injected sleep and wake notices reach the callback, on the caller's queue,
// and none after stop(); the source hears that a sleep notice was handled
// only once the callback has returned.
#include "platform/power/InjectedPowerSource.h"
#include "platform/power/PowerMonitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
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

// Records the callbacks and the source's hand-backs in one sequence.
class RecordingSource : public InjectedPowerSource {
public:
    explicit RecordingSource(std::vector<std::string>& trace) : m_trace(trace) {}
    void allowPowerChange() override { m_trace.push_back("allow"); }

private:
    std::vector<std::string>& m_trace;
};

TEST(PowerMonitorTest, TheSourceMaySleepOnlyAfterTheSleepNoticeWasHandled)
{
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "on a queue" : "at once");
        std::vector<std::string> trace;
        auto source = std::make_shared<RecordingSource>(trace);
        PowerMonitor monitor(source);
        std::deque<std::function<void()>> queue;
        PowerMonitor::Post post;
        if (queued)
            post = [&](std::function<void()> work) { queue.push_back(std::move(work)); };
        ASSERT_TRUE(monitor.start([&](PowerEvent e) { trace.push_back(PowerMonitor::eventText(e)); }, post));
        for (PowerEvent e : {PowerEvent::WillSleep, PowerEvent::PoweredOn, PowerEvent::WillSleep,
                             PowerEvent::CanceledSleep})
            source->inject(e);
        EXPECT_EQ(trace.empty(), queued);
        for (auto& work : queue)
            work();
        queue.clear();
        EXPECT_EQ(trace, (std::vector<std::string>{"System will sleep", "allow", "System has powered on",
                                                   "System will sleep", "allow",
                                                   "System canceled going to sleep"}));

        // A sleep notice still queued at stop() neither calls back nor hands
        // back: the stopped source has let go of everything already.
        trace.clear();
        source->inject(PowerEvent::WillSleep);
        monitor.stop();
        for (auto& work : queue)
            work();
        const std::vector<std::string> expected =
            queued ? std::vector<std::string>{} : std::vector<std::string>{"System will sleep", "allow"};
        EXPECT_EQ(trace, expected);
    }
}

} // namespace
