/*
 * Runs one thread that alternates between a wait and, if there is reason for it, a tick that
 * queries the status. Callers change atomic flags first and then count a wake-up under m_mutex;
 * the thread marks the wake-ups as answered and only then reads the flags, so a change is seen in
 * this round or ends the next wait. Stopping goes the same way and then joins the thread, and a
 * later activation or forced query starts a new one.
 */
#include "sdk/OmVpnPoller.h"

#include "sdk/OmVpnImpl.h"
#include "sdk/OmVpnLog.h"

namespace {
constexpr const char* kPollerComponent = "OmVpnPoller";
}

void OmVpnPoller::pollerTick(OmVpnImpl& owner, bool waitTimedOut, bool forced)
{
    if (forced)
        owner.handleForcedClientStatus();
    else
        owner.handlePeriodicClientStatus(waitTimedOut);
}

OmVpnPoller::OmVpnPoller(OmVpnImpl& owner, std::shared_ptr<OmVpnClock> clock, Tick tick)
    : m_owner(owner), m_clock(clock ? std::move(clock) : OmVpnClock::steady()), m_tick(std::move(tick))
{
}

OmVpnPoller::~OmVpnPoller()
{
    stopPollerThread();
}

int OmVpnPoller::intervalByRule() const
{
    // Inactive gives 3600000 ms whatever the mode; active gives 5000 ms until the first wait has
    // ended and 120000 ms from then on.
    if (!m_clientActive)
        return kInactiveIntervalMs;
    return m_fastMode ? kFirstIntervalMs : kActiveIntervalMs;
}

void OmVpnPoller::setIsAppActive(bool active)
{
    OmVpnLog::info(kPollerComponent, "setIsAppActive, is active:%d", active ? 1 : 0);
    m_running = true;
    m_clientActive = active;
    if (active && m_fastMode) {
        OmVpnLog::info(kPollerComponent, "setIsAppActive, force next query");
        m_forceNextQuery = true;
    }
    // Going inactive also withdraws a forced query that is still pending, so the wake-up sent
    // below ends the wait without a tick.
    if (!active)
        m_forceNextQuery = false;
    m_intervalMs = intervalByRule();
    updatePollerThread();
}

void OmVpnPoller::forceClientStatusQuery()
{
    OmVpnLog::info(kPollerComponent, "forceClientStatusQuery");
    m_running = true;
    m_forceNextQuery = true;
    updatePollerThread();
}

void OmVpnPoller::updatePollerThread()
{
    OmVpnLog::debug(kPollerComponent, "updatePollerThread");
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_wakeups;
    if (!m_thread) {
        // The wake-up that starts the thread does not end its first wait:
        // that one runs its whole interval.
        m_answeredWakeups = m_wakeups;
        m_thread = std::make_unique<std::thread>([this] { pollerThreadFunc(); });
    }
    m_cv.notify_one();
}

void OmVpnPoller::stopPollerThread()
{
    OmVpnLog::debug(kPollerComponent, "stopPollerThread");
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        ++m_wakeups;
        m_cv.notify_one();
        // The thread is taken out under the lock but joined after it is released: the loop needs
        // m_mutex to leave its wait, so joining while holding it would deadlock.
        thread = std::move(m_thread);
    }
    if (thread && thread->joinable())
        thread->join();
}

void OmVpnPoller::pollerThreadFunc()
{
    OmVpnLog::info(kPollerComponent, "pollerThreadFunc, enter");
    doPolling();
    OmVpnLog::info(kPollerComponent, "pollerThreadFunc, exit");
}

void OmVpnPoller::doPolling()
{
    if (!m_running)
        return;
    while (m_running) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A stop may have come between the loop's test and taking the lock.
        if (!m_running)
            break;
        const int interval = m_intervalMs;
        bool timedOut = true;
        if (interval > 0) {
            // A wake-up not yet answered ends the wait at once: it came while
            // the thread was busy with the previous tick, and waiting for it
            // again would lose it (a forced query put off by a whole interval).
            const auto start = m_clock->now();
            const auto deadline = start + std::chrono::milliseconds(interval);
            m_waiting = true;
            m_clock->waitUntil(m_cv, lock, deadline, [&] { return m_wakeups != m_answeredWakeups; });
            m_waiting = false;
            // The result comes from the time elapsed, not from what ended the wait: a wake-up 3000
            // ms into a 5000 ms interval gives false. With an interval of 0 or less there is no
            // wait and it stays true.
            timedOut = m_clock->now() - start >= std::chrono::milliseconds(interval);
        }
        // The flags read below were set before these wake-ups were counted.
        m_answeredWakeups = m_wakeups;
        OmVpnLog::debug(kPollerComponent, "doPolling, wait completed, running:%d, client_active:%d, wait_res:%d",
                        m_running ? 1 : 0, m_clientActive ? 1 : 0, timedOut ? 1 : 0);
        m_fastMode = false;
        m_intervalMs = intervalByRule();
        if (m_running && (m_forceNextQuery || m_clientActive)) {
            // Taking the flag and clearing it in one step makes a request force one tick only. The
            // tick runs with m_mutex held, so it must not call the poller's own setters or stop,
            // which lock the same mutex.
            const bool forced = m_forceNextQuery.exchange(false);
            m_tick(m_owner, timedOut, forced);
        }
        ++m_completedWaits;
    }
}
