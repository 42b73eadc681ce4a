/*
 * Keeps trying to reach the engine on a thread of its own, which alternates between a pause and a
 * try until one succeeds or a stop is asked for. Losses are counted under m_mutex, and the thread
 * compares the count from before and after a try to tell whether the new channel has already gone.
 * The try, the notice and the probe run without m_mutex, so they can call back into this object.
 * Starting and stopping take the old thread out under the mutex and join it outside.
 */
#include "sdk/OmVpnReconnector.h"

#include "sdk/OmVpnLog.h"

#include <algorithm>

namespace {
constexpr const char* kReconnectorComponent = "OmVpnReconnector";
}

OmVpnReconnector::OmVpnReconnector(std::shared_ptr<OmVpnClock> clock, Attempt attempt, Notice unreachable,
                                   Timing timing, Probe accepting)
    : m_clock(clock ? std::move(clock) : OmVpnClock::steady()),
      m_attempt(std::move(attempt)),
      m_unreachable(std::move(unreachable)),
      m_timing(timing),
      m_accepting(std::move(accepting))
{
}

OmVpnReconnector::~OmVpnReconnector()
{
    stop();
}

bool OmVpnReconnector::isTrying() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trying;
}

void OmVpnReconnector::start()
{
    std::unique_ptr<std::thread> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before any return below, so that a try under way finds the count changed even
        // when no new thread is needed.
        ++m_losses;
        if (m_thread && m_thread->get_id() == std::this_thread::get_id()) {
            // From inside a try or the notice: the loop sees the new loss.
            m_stopRequested = false;
            m_trying = true;
            return;
        }
        if (m_trying && !m_stopRequested)
            return;
        // Joined only after the lock is released, since the ending thread takes m_mutex to clear
        // m_trying. The stop flag stays set until that join is done; clearing it earlier could set
        // the old thread going again.
        previous = std::move(m_thread);
    }
    // It has ended or was asked to, and gives up any wait for a lock.
    joinFinished(std::move(previous));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = false;
    m_trying = true;
    OmVpnLog::info(kReconnectorComponent, "Connecting to the engine again");
    m_thread = std::make_unique<std::thread>([this] { run(); });
}

void OmVpnReconnector::requestStop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex, so the change cannot slip in between the waiting thread's test of the
    // flag and its sleep, where the notification would be lost.
    m_stopRequested = true;
    m_cv.notify_all();
}

void OmVpnReconnector::stop()
{
    requestStop();
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread && m_thread->get_id() == std::this_thread::get_id())
            return;
        thread = std::move(m_thread);
    }
    joinFinished(std::move(thread));
}

void OmVpnReconnector::joinFinished(std::unique_ptr<std::thread> thread)
{
    if (thread && thread->joinable())
        thread->join();
}

bool OmVpnReconnector::pauseUnlessBack(std::chrono::milliseconds pause, bool& accepting)
{
    const auto end = m_clock->now() + pause;
    // Only pauses longer than probeEvery are probed: with the default timing, pauses of 250 and
    // 500 ms are slept through, while one of 1000 ms is probed once, at 500 ms.
    bool probing = m_accepting && m_timing.probeEvery.count() > 0 && pause > m_timing.probeEvery;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto next = probing ? std::min(end, m_clock->now() + m_timing.probeEvery) : end;
            m_clock->waitUntil(m_cv, lock, next, [this] { return m_stopRequested.load(); });
            if (m_stopRequested) {
                // Cleared under the same lock that saw the stop, so a later start() does not take
                // this thread for one still trying.
                m_trying = false;
                return false;
            }
        }
        if (!probing || m_clock->now() >= end)
            return true;
        const bool now = m_accepting();
        const bool cameBack = now && !accepting;
        // The last answer outlives this pause, as the variable belongs to run(): a refusal seen in
        // one pause lets an acceptance in the next count as a return.
        accepting = now;
        if (cameBack) {
            OmVpnLog::info(kReconnectorComponent, "The engine accepts connections again");
            return true;
        }
        // An engine that accepts but did not take us is asked once a pause.
        probing = !now;
    }
}

void OmVpnReconnector::run()
{
    auto lostAt = m_clock->now();
    auto pause = m_timing.firstTry;
    bool noticed = false;
    // The engine just lost may still accept for a moment; only a probe
    // that saw it refuse makes a later acceptance a return.
    bool accepting = true;
    for (;;) {
        if (!pauseUnlessBack(pause, accepting))
            return;
        uint64_t losses = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested) {
                m_trying = false;
                return;
            }
            // Noted before the try: if it is 1 here and start() makes it 2 during the try, even a
            // successful try is not taken as the end.
            losses = m_losses;
        }
        ++m_attempts;
        const bool back = m_attempt(*this);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested) {
                m_trying = false;
                return;
            }
            // The comparison and the clearing of m_trying share one lock. A loss reported before
            // it changes the count and keeps the loop going; one reported after it finds m_trying
            // false and starts a new thread.
            if (back && m_losses == losses) {
                m_trying = false;
                OmVpnLog::info(kReconnectorComponent, "The engine is back");
                return;
            }
        }
        if (back) {
            // The channel just opened was lost again: a new loss.
            lostAt = m_clock->now();
            pause = m_timing.firstTry;
            noticed = false;
            continue;
        }
        // Tested only after a failed try, so the notice comes with the first failure at or past
        // the limit, and time spent inside the tries counts towards it.
        if (!noticed && m_clock->now() - lostAt >= m_timing.unreachableNotice) {
            noticed = true;
            m_unreachable(*this);
        }
        // With the default timing the pauses run 250, 500, 1000, 2000 and then stay at 2000 ms,
        // until the notice raises them to 10000 ms.
        pause = noticed ? m_timing.pauseOnceNoticed : std::min(pause * 2, m_timing.longestPause);
    }
}
