/*
 * Passes the protection log's settings calls on to the shared SettingsManager. Without a manager,
 * reads give an empty string or 0 and writes do nothing, so callers need no check of their own.
 */
#include "engine/provisioning/VELProtectionLogSettings.h"

#include "common/SettingsManager.h"

VELProtectionLogSettings::VELProtectionLogSettings() : m_settings(SettingsManager::initialize()) {}

std::string VELProtectionLogSettings::stringValue(const std::string& key)
{
    return m_settings ? m_settings->getStringValue(key, std::string()) : std::string();
}

int64_t VELProtectionLogSettings::longLongValue(const std::string& key)
{
    return m_settings ? m_settings->getLongLongValue(key) : 0;
}

void VELProtectionLogSettings::setLongLongValue(const std::string& key, int64_t value)
{
    if (m_settings)
        m_settings->setLongLongValue(key, value);
}

void VELProtectionLogSettings::setProtectionLogConfig(const std::string& hashedUserId, const std::vector<uint8_t>& config)
{
    if (m_settings)
        m_settings->setProtectionLogConfig(hashedUserId, config);
}

void VELProtectionLogSettings::remove(const std::string& key, bool deferWrite)
{
    if (m_settings)
        m_settings->remove(key, deferWrite);
}

// A missing manager counts as not writable, which makes removeStoredConfiguration return before it
// queues any removal.
bool VELProtectionLogSettings::isWritable() { return m_settings && !m_settings->isReadOnly(); }
