// OmVpnReconnector: takes the SDK back to its engine after the connection
// to it was lost (the engine ended or crashed; its supervisor starts it
// again). From start() on, its thread tries again and again, the first try
// soon and later ones less often, until a try succeeds or it is stopped.
// Once the engine has stayed out of reach for the notice time, it says so,
// once per loss, and goes on trying, more seldom. Between the tries it asks
// the owner's probe, a quiet look whether the engine's socket accepts
// again, so an engine that comes back is tried at once, not at the end of a
// long pause.
//
// The tries and the notice are the owner's functions, run on this thread;
// the owner takes what locks they need. A loss reported while a try is
// under way (the channel just opened was lost again) is not missed: the
// thread goes on trying. Waits go by the owner's clock.
#pragma once

#include "sdk/OmVpnClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class OmVpnReconnector {
public:
    struct Timing {
        std::chrono::milliseconds firstTry{250};
        std::chrono::milliseconds longestPause{2000};
        std::chrono::milliseconds unreachableNotice{30000};
        // An engine that stayed away is looked for less often.
        std::chrono::milliseconds pauseOnceNoticed{10000};
        // How often a pause longer than this asks the probe.
        std::chrono::milliseconds probeEvery{500};
    };
    // One try: true once the SDK is the engine's client again. Both are
    // handed the reconnector, to ask whether it is being stopped.
    using Attempt = std::function<bool(const OmVpnReconnector& self)>;
    using Notice = std::function<void(const OmVpnReconnector& self)>;
    // True when the engine accepts connections. A probe that turns true
    // after it was false ends the pause at once; one that stays true (an
    // engine that answers but refuses us) leaves the pauses as they are,
    // and is asked once a pause only.
    using Probe = std::function<bool()>;

    OmVpnReconnector(std::shared_ptr<OmVpnClock> clock, Attempt attempt, Notice unreachable, Timing timing,
                     Probe accepting = {});
    ~OmVpnReconnector();

    // A loss: tries until the engine is back (a thread already trying goes
    // on, its notice counted from the first loss).
    void start();
    // Asks the thread to end after what it does now; returns at once.
    void requestStop();
    // requestStop, then waits for the thread, unless called on it (a
    // callback of a try or the notice that stops the SDK): that thread ends
    // by itself and is joined by the next start or stop on another thread.
    void stop();
    bool stopRequested() const { return m_stopRequested; }
    bool isTrying() const;
    uint64_t attemptsForTesting() const { return m_attempts; }

    OmVpnReconnector(const OmVpnReconnector&) = delete;
    OmVpnReconnector& operator=(const OmVpnReconnector&) = delete;

private:
    void run();
    // Waits `pause`, or less when the probe sees the engine come back;
    // false when asked to stop.
    bool pauseUnlessBack(std::chrono::milliseconds pause, bool& accepting);
    // Joins a thread that has finished (or been asked to); the caller holds
    // no lock the thread needs.
    void joinFinished(std::unique_ptr<std::thread> thread);

    std::shared_ptr<OmVpnClock> m_clock;
    Attempt m_attempt;
    Notice m_unreachable;
    Timing m_timing;
    Probe m_accepting;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::unique_ptr<std::thread> m_thread; // guarded by m_mutex
    bool m_trying = false;                 // guarded by m_mutex
    uint64_t m_losses = 0;                 // guarded by m_mutex
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint64_t> m_attempts{0};
};
