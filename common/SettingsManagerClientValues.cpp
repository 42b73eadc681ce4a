// The desktop client's named settings and the values it derives from the
// process-wide paths. The client only reads: every value here comes from
// the store (or the cache) with its default.
#include "common/SettingsManager.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSystemUtil.h"
#include "platform/paths/OmPaths.h"

#include <unistd.h>

#include <cstring>

namespace Keys = VELSettingsKeys;

namespace {

// Debian's connectivity check: a page the distribution serves over plain
// HTTP, so a captive portal can intercept it and show its log-in.
const char kCaptivePortalTestPage[] = "http://network-test.debian.org/nm";

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

std::string getUserIdString()
{
    // Read on every call: a process may change its user after start.
    return std::to_string(static_cast<unsigned long>(::getuid()));
}

std::string SettingsManager::getStringValueOrEmpty(const std::string& key) const
{
    return getStringValue(key, std::string());
}

bool SettingsManager::getBoolValueOrFalse(const std::string& key) const
{
    return getBoolValue(key, false);
}

int32_t SettingsManager::getIntValueOrZero(const std::string& key) const
{
    return getIntValue(key, 0);
}

bool SettingsManager::isRouteCheckNotificationEnabled() const
{
    return getBoolValue(Keys::kRouteCheckNotificationEnabled, false);
}

bool SettingsManager::isLaunchTaveloWhenSystemStartsEnabled() const
{
    return getBoolValue(Keys::kLaunchTaveloWhenSystemStarts, true);
}

bool SettingsManager::isSystemProxyConfigUsageEnabled() const
{
    return getBoolValue(Keys::kSystemProxyConfigUsageEnabled, true);
}

bool SettingsManager::isCaptivePortalDialogEnabled() const
{
    return getBoolValue(Keys::kCaptivePortalDialogEnabled, true);
}

bool SettingsManager::isImproveServiceEnabled() const
{
    return getBoolValue(Keys::kImproveServiceEnabled, false);
}

bool SettingsManager::isLumo2HttpsDisabledOverride(bool defaultValue) const
{
    return getBoolValue(Keys::kOverrideLumo2HttpsDisabled, defaultValue);
}

bool SettingsManager::isQtWebEngineUsed() const
{
    if (isIntelCpu())
        return getBoolValue(Keys::kUseQtWebEngineForIntel, true);
    return getBoolValue(Keys::kUseWkWebEngineForAppleSilicon, false);
}

std::string SettingsManager::getConfigName() const
{
    return getStringValue(Keys::kConfig, std::string());
}

SettingsManager::StringList SettingsManager::getRecentlyUsedSites() const
{
    return getStringListValue(Keys::kRecentlyUsedSites);
}

std::string SettingsManager::getUpdateUrl() const
{
    return getStringValue(Keys::kUpdateUrl, ::getUpdateUrl());
}

std::string SettingsManager::getUpdateDownloadUrl() const
{
    return getStringValue(Keys::kUpdateDownloadUrl, ::getUpdateDownloadUrl());
}

std::string SettingsManager::getUpdateChannelName() const
{
    const std::string channel = getStringValue(Keys::kOverrideUpdateChannelName, std::string());
    if (channel.empty())
        return getLumo2UpdateChannelName();
    OM::Log(OM::LogDebug, "getUpdateChannelName") << "Using update channel override:" << channel;
    return channel;
}

std::string SettingsManager::getLumo2UpdateDownloadUrl() const
{
    return ::getLumo2UpdateDownloadUrl();
}

std::string SettingsManager::getVersion() const
{
    return ::getVersion();
}

std::string SettingsManager::getProvisioningHost()
{
    // The customization's provisioning URL (the secure scheme and the host),
    // not an address a client stored: every leading scheme goes, also one
    // the host repeats.
    std::string host = getProvisionHost();
    if (host.empty() && isProvisioningUrlOverrideAllowed())
        return std::string();
    static const char kScheme[] = "https://";
    while (host.compare(0, std::strlen(kScheme), kScheme) == 0)
        host.erase(0, std::strlen(kScheme));
    return host;
}

std::string SettingsManager::getCaptivePortalLoginUrl() const
{
    return getStringValue(Keys::kCaptivePortalLoginUrl, kCaptivePortalTestPage);
}

std::string SettingsManager::getConflictingAppIniFilePath() const
{
    return getStringValue(Keys::kConflictingAppIniFilePath,
                          OmPaths::makerSupportFolder() + "/ommac/OmVpnConfiguration.ini");
}

std::string SettingsManager::getConflictingAppIniValueName() const
{
    return getStringValue(Keys::kConflictingAppIniValueName, "VPNNameAtSystemPreferences");
}

bool SettingsManager::isBackendMessageSystemNotificationShown(const std::string& messageId) const
{
    return isPresent(messageId + Keys::kSystemNotificationSuffix);
}

std::string SettingsManager::getResourcesPath()
{
    return joined(applicationPath(), "Resources");
}

std::string SettingsManager::getDataPipelineCachePath()
{
    return joined(credentialsPath(), "DataPipeline.cache");
}
