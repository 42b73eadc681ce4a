/*
 * A small latch between one waiter and one reply handler: complete() marks the command done and
 * wakes wait(), which otherwise records its own expiry, all under one mutex.
 */
#include "helper/protocol/VELHelperToolCommandCompletion.h"

void VELHelperToolCommandCompletion::complete()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_cv.notify_all();
}

bool VELHelperToolCommandCompletion::wait(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a complete() that ran before the wait began, and spurious wake-ups.
    // Once set, m_timedOut is not cleared again.
    if (!m_cv.wait_for(lock, limit, [this] { return m_done; }))
        m_timedOut = true;
    return !m_timedOut;
}

bool VELHelperToolCommandCompletion::timedOut() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timedOut;
}
