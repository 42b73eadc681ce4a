/*
 * Computes a backend clock from a stored base time plus the time elapsed since, measured on a
 * steady clock. The constructor resumes it from the settings, updateBackendNow restarts it or
 * refreshes the stored difference, and getComputedBackendNow and now read it with different
 * rounding. m_base, m_baseDiff and m_reference describe one moment together, so they have to
 * change together.
 */
#include "engine/provisioning/VELBackendTime.h"

#include "common/Log.h"
#include "engine/provisioning/IProvisioningSettings.h"

#include <algorithm>
#include <ctime>

VELBackendTimeSettings::VELBackendTimeSettings(std::shared_ptr<IProvisioningSettings> settings)
    : m_settings(std::move(settings))
{
}

int64_t VELBackendTimeSettings::longLongValue(const std::string& key)
{
    return m_settings->int64Value(key, 0);
}

void VELBackendTimeSettings::setLongLongValue(const std::string& key, int64_t value, bool)
{
    m_settings->setInt64Value(key, value);
}

// m_reference is initialised by calling m_steady, so m_steady has to stay declared before it in
// the class.
VELBackendTime::VELBackendTime(std::shared_ptr<IVELBackendTimeSettings> settings, SteadyClock steady, WallClock wall)
    : m_settings(std::move(settings)),
      m_steady(steady ? std::move(steady) : [] { return std::chrono::steady_clock::now(); }),
      m_wall(wall ? std::move(wall) : [] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_reference(m_steady())
{
    const int64_t now = m_settings->longLongValue(kNowKey);
    if (now == 0)
        return;
    m_base = now;
    // Resume from the wall-clock time since the backend time arrived, but
    // never behind what was already counted.
    m_baseDiff = std::max<int64_t>(0, m_settings->longLongValue(kDiffKey));
    // With a diff of 100 stored, receipt at 5000 and a wall clock of 5300, counting resumes at
    // 300; a wall clock of 4900 gives -100, and the stored 100 stays.
    const int64_t receivedAt = m_settings->longLongValue(kReceivedAtKey);
    if (receivedAt > 0)
        m_baseDiff = std::max(m_baseDiff, m_wall() - receivedAt);
}

void VELBackendTime::updateBackendNow(int64_t backendNow)
{
    if (backendNow != 0) {
        OMLOG(OM::LogDebug) << "backend now:" << static_cast<long long>(backendNow);
        m_base = backendNow;
        m_reference = m_steady();
        m_baseDiff = 0;
        m_settings->setLongLongValue(kNowKey, backendNow, true);
        m_settings->setLongLongValue(kReceivedAtKey, m_wall(), true);
        m_settings->setLongLongValue(kDiffKey, 0, false);
        return;
    }
    if (m_settings->longLongValue(kNowKey) == 0)
        return;
    const int64_t ms = elapsedMs();
    // Whole seconds, rounded up: 1 ms counts as a second.
    const int64_t elapsed = ms <= 0 ? 0 : (ms + 999) / 1000;
    // Built on m_baseDiff, not on the stored diff, which may already hold seconds of this run and
    // would count them twice.
    const int64_t diff = m_baseDiff + elapsed;
    OMLOG(OM::LogDebug) << "No value received from backend, adjust with timer:" << static_cast<long long>(diff);
    m_settings->setLongLongValue(kDiffKey, diff, false);
}

int64_t VELBackendTime::getComputedBackendNow()
{
    updateBackendNow(0);
    const int64_t now = m_settings->longLongValue(kNowKey);
    const int64_t diff = m_settings->longLongValue(kDiffKey);
    OMLOG(OM::LogDebug) << "now:" << static_cast<long long>(now) << " diff:" << static_cast<long long>(diff);
    return now + diff;
}

int64_t VELBackendTime::now()
{
    // The wall clock is read here once; after that the steady clock carries the time on.
    if (m_base == 0) {
        m_base = m_wall();
        m_reference = m_steady();
        m_baseDiff = 0;
    }
    const int64_t ms = elapsedMs();
    // With m_base 1000, m_baseDiff 20 and 1500 ms elapsed this gives 1021, where
    // getComputedBackendNow rounds up to 1022.
    return m_base + m_baseDiff + (ms <= 0 ? 0 : ms / 1000);
}

int64_t VELBackendTime::elapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_steady() - m_reference).count();
}
