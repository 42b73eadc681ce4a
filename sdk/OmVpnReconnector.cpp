#include "sdk/OmVpnReconnector.h"

#include "sdk/OmVpnLog.h"

#include <algorithm>

namespace {
constexpr const char* kReconnectorComponent = "OmVpnReconnector";
}

OmVpnReconnector::OmVpnReconnector(std::shared_ptr<OmVpnClock> clock, Attempt attempt, Notice unreachable,
                                   Timing timing)
    : m_clock(clock ? std::move(clock) : OmVpnClock::steady()),
      m_attempt(std::move(attempt)),
      m_unreachable(std::move(unreachable)),
      m_timing(timing)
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
        ++m_losses;
        if (m_thread && m_thread->get_id() == std::this_thread::get_id()) {
            // From inside a try or the notice: the loop sees the new loss.
            m_stopRequested = false;
            m_trying = true;
            return;
        }
        if (m_trying && !m_stopRequested)
            return;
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

void OmVpnReconnector::run()
{
    auto lostAt = m_clock->now();
    auto pause = m_timing.firstTry;
    bool noticed = false;
    for (;;) {
        uint64_t losses = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_clock->waitUntil(m_cv, lock, m_clock->now() + pause, [this] { return m_stopRequested.load(); });
            if (m_stopRequested) {
                m_trying = false;
                return;
            }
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
        if (!noticed && m_clock->now() - lostAt >= m_timing.unreachableNotice) {
            noticed = true;
            m_unreachable(*this);
        }
        pause = noticed ? m_timing.pauseOnceNoticed : std::min(pause * 2, m_timing.longestPause);
    }
}
