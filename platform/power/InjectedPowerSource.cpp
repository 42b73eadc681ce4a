/*
 * Stores one sink under a mutex and passes injected events to it on the caller's thread.
 */
#include "platform/power/InjectedPowerSource.h"

bool InjectedPowerSource::start(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
    return true;
}

void InjectedPowerSource::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = nullptr;
}

bool InjectedPowerSource::inject(PowerEvent event)
{
    // Called through a copy, unlocked, so the sink may itself call start() or stop().
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sink = m_sink;
    }
    if (!sink)
        return false;
    sink(event);
    return true;
}
