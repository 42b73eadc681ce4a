/*
 * Turns raw cumulative byte counters into running totals by adding, for each direction, only the
 * growth since the previous report. load() seeds the totals, report() passes both directions
 * through add() before it moves the baselines, and restartBaseline() clears the baselines but
 * keeps the totals.
 */
#include "engine/uiipc/VELTrafficCounter.h"

#include <limits>

void VELTrafficCounter::load(int64_t totalIn, int64_t totalOut)
{
    // A negative stored total can only be damage; counting restarts from 0.
    m_totalIn = totalIn < 0 ? 0 : totalIn;
    m_totalOut = totalOut < 0 ? 0 : totalOut;
    m_lastIn = 0;
    m_lastOut = 0;
}

bool VELTrafficCounter::report(uint64_t rawIn, uint64_t rawOut, bool connecting)
{
    if (!connecting) {
        m_totalIn = add(m_totalIn, rawIn, m_lastIn);
        m_totalOut = add(m_totalOut, rawOut, m_lastOut);
    }
    m_lastIn = rawIn;
    m_lastOut = rawOut;
    return !connecting;
}

void VELTrafficCounter::restartBaseline()
{
    m_lastIn = 0;
    m_lastOut = 0;
}

int64_t VELTrafficCounter::total() const
{
    // Saturates instead of wrapping: a negative total would be nonsense.
    if (m_totalIn > std::numeric_limits<int64_t>::max() - m_totalOut)
        return std::numeric_limits<int64_t>::max();
    return m_totalIn + m_totalOut;
}

int64_t VELTrafficCounter::add(int64_t total, uint64_t raw, uint64_t baseline)
{
    // With a baseline of 100, a raw value of 150 adds 50, while a raw value of 30 adds 30.
    const uint64_t grown = raw < baseline ? raw : raw - baseline;
    // Cannot overflow, because load() clamps negative totals to 0 and add() only raises them.
    const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - total);
    return grown > room ? std::numeric_limits<int64_t>::max() : total + static_cast<int64_t>(grown);
}
