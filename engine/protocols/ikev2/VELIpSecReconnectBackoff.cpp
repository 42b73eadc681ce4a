/*
 * Yields a random first wait, then waits that grow by a fixed step up to a ceiling, from an
 * attempt counter and the last wait.
 */
#include "engine/protocols/ikev2/VELIpSecReconnectBackoff.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>

VELIpSecReconnectBackoff::VELIpSecReconnectBackoff(RandomSource random) : m_random(std::move(random)) {}

int32_t VELIpSecReconnectBackoff::nextWaitSeconds()
{
    // Capping at 50 before adding 10 keeps the sum within 60: after a first wait of 18 come 28,
    // 38, 48, 58, then 60 each time.
    if (m_attempts != 0)
        m_waitSeconds = std::min(m_waitSeconds, kMaxWaitSeconds - kStepSeconds) + kStepSeconds;
    else
        m_waitSeconds = m_random(kFirstWaitMin, kFirstWaitMax);
    return m_waitSeconds;
}

void VELIpSecReconnectBackoff::reconnectStarted()
{
    m_attempts = m_attempts == std::numeric_limits<uint64_t>::max() ? 1 : m_attempts + 1;
}

void VELIpSecReconnectBackoff::reset()
{
    m_attempts = 0;
    m_waitSeconds = 0;
}

VELIpSecReconnectBackoff::RandomSource VELIpSecReconnectBackoff::processRandom()
{
    return [](int32_t min, int32_t max) {
        static std::mutex mutex;
        static std::mt19937 generator{std::random_device{}()};
        std::lock_guard<std::mutex> lock(mutex);
        return std::uniform_int_distribution<int32_t>(min, max)(generator);
    };
}
