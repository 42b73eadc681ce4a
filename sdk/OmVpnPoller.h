// OmVpnPoller: decides when the SDK asks the engine for a fresh status on
// its own: once shortly after the application first becomes active, then
// on each wake-up while it stays active (the owner sends only while
// connected and at most once per its minimum interval), and at once when a
// refresh is forced. While the application is inactive it sends nothing.
//
// One thread, started on first need and joined by stopPollerThread (and
// the destructor). The tick runs on that thread with the poller's mutex
// held and takes no other lock of the SDK. Waits go by the owner's clock.
#pragma once

#include "sdk/OmVpnClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class OmVpnImpl;

class OmVpnPoller {
public:
    static constexpr int kInactiveIntervalMs = 3600000;
    static constexpr int kFirstIntervalMs = 5000;
    static constexpr int kActiveIntervalMs = 120000;

    // (owner, the whole interval passed, forced)
    using Tick = std::function<void(OmVpnImpl& owner, bool waitTimedOut, bool forced)>;
    static void pollerTick(OmVpnImpl& owner, bool waitTimedOut, bool forced);

    explicit OmVpnPoller(OmVpnImpl& owner, std::shared_ptr<OmVpnClock> clock = OmVpnClock::steady(),
                         Tick tick = &OmVpnPoller::pollerTick);
    ~OmVpnPoller();

    void setIsAppActive(bool active);
    void forceClientStatusQuery();
    void stopPollerThread();

    int intervalMsForTesting() const { return m_intervalMs; }
    // Waits done so far (each ends in a wake-up or a time-out).
    uint64_t completedWaitsForTesting() const { return m_completedWaits; }
    // True while the thread is inside a wait.
    bool waitingForTesting() const { return m_waiting; }

    OmVpnPoller(const OmVpnPoller&) = delete;
    OmVpnPoller& operator=(const OmVpnPoller&) = delete;

private:
    void updatePollerThread();
    void pollerThreadFunc();
    void doPolling();
    int intervalByRule() const;

    OmVpnImpl& m_owner;
    std::shared_ptr<OmVpnClock> m_clock;
    Tick m_tick;
    std::unique_ptr<std::thread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_wakeups = 0; // guarded by m_mutex
    // The wake-ups a wait has already answered (guarded by m_mutex): one that
    // comes while the thread is not waiting (in a tick) ends the next wait.
    uint64_t m_answeredWakeups = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_clientActive{false};
    std::atomic<bool> m_forceNextQuery{false};
    std::atomic<bool> m_fastMode{true};
    std::atomic<int> m_intervalMs{kInactiveIntervalMs};
    std::atomic<uint64_t> m_completedWaits{0};
    std::atomic<bool> m_waiting{false};
};
