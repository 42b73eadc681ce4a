// PvpnAgent: the client requests and route-monitor reports that belong to
// the handlers the agent owns, passed on unchanged. Clients and the route
// monitor keep seeing the agent; the work is the handler's.
#include "engine/core/PvpnAgent.h"

// Protection settings, the protection log and simple settings.
void PvpnAgent::updateTrackingProtection(bool enabled)
{
    // Settings requests go to mProtectionSettings without a look at the VPN state, so they are
    // passed on whether the VPN is off, connecting or connected.
    mProtectionSettings.updateTrackingProtection(enabled);
}

void PvpnAgent::updateBrowsingProtection(bool enabled)
{
    mProtectionSettings.updateBrowsingProtection(enabled);
}

void PvpnAgent::updateTrackingProtectionHttpsMode(int mode)
{
    // The mode is a plain int and is not range-checked here, so an unknown value reaches the
    // handler as it is.
    mProtectionSettings.updateTrackingProtectionHttpsMode(mode);
}

void PvpnAgent::updateBrowsingProtectionHttpsMode(int mode)
{
    mProtectionSettings.updateBrowsingProtectionHttpsMode(mode);
}

void PvpnAgent::getProtectionLogStatus(const std::string& userAccountId, bool forced)
{
    // Nothing is returned, so a caller cannot read the status from this call; any answer has to
    // reach the client another way.
    mProtectionSettings.getProtectionLogStatus(userAccountId, forced);
}

void PvpnAgent::updateProtectionLogConfig(const std::string& userAccountId, bool enabled)
{
    // The account id is passed on as given, even when empty; the agent does not compare it with a
    // current user.
    mProtectionSettings.updateProtectionLogConfig(userAccountId, enabled);
}

void PvpnAgent::clearProtectionLog(const std::string& userAccountId)
{
    mProtectionSettings.clearProtectionLog(userAccountId);
}

void PvpnAgent::clearExpiredProtectionLog()
{
    mProtectionSettings.clearExpiredProtectionLog();
}

void PvpnAgent::requestProtectionLog(const std::string& userAccountId)
{
    // As with the status request, the log cannot come back through the return value.
    mProtectionSettings.requestProtectionLog(userAccountId);
}

void PvpnAgent::updateLaunchAtStartup(bool enabled)
{
    // Launch and connect at startup are two separate requests. doVpnAutoStart decides by the
    // kLaunchAtStartup setting.
    mProtectionSettings.updateLaunchAtStartup(enabled);
}

void PvpnAgent::updateNotificationsEnabled(bool enabled)
{
    mProtectionSettings.updateNotificationsEnabled(enabled);
}

void PvpnAgent::changeCurrentLanguage(const std::string& language)
{
    mProtectionSettings.changeCurrentLanguage(language);
}

void PvpnAgent::updateConnectAtStartup(bool enabled)
{
    mProtectionSettings.updateConnectAtStartup(enabled);
}

void PvpnAgent::updateImproveServiceEnabled(bool enabled)
{
    mProtectionSettings.updateImproveServiceEnabled(enabled);
}

void PvpnAgent::updateKillswitchEnabled(bool enabled)
{
    // Passes through the settings handler and does not call the killswitch collaborator directly,
    // nor does it reset the retry count that tryVpnReconnect keeps.
    mProtectionSettings.updateKillswitchEnabled(enabled);
}

void PvpnAgent::updateLoweredProtection(bool enabled)
{
    mProtectionSettings.updateLoweredProtection(enabled);
}

void PvpnAgent::setProtectionLogNotificationShown()
{
    mProtectionSettings.setProtectionLogNotificationShown();
}

void PvpnAgent::hideTrayNotification(bool hidden)
{
    mProtectionSettings.hideTrayNotification(hidden);
}

void PvpnAgent::enableLocaleChangeNotification(bool enabled)
{
    mProtectionSettings.enableLocaleChangeNotification(enabled);
}

void PvpnAgent::setPulseEventSentTime(int timeStamp)
{
    mProtectionSettings.setPulseEventSentTime(timeStamp);
}

void PvpnAgent::setSurvey1ShownCounter(int counter)
{
    // The caller supplies the counter's full value; nothing is added to it here.
    mProtectionSettings.setSurvey1ShownCounter(counter);
}

void PvpnAgent::setProtectionLogTutorialShown()
{
    mProtectionSettings.setProtectionLogTutorialShown();
}

void PvpnAgent::setImproveServiceOptInOutStatusSentOnce()
{
    mProtectionSettings.setImproveServiceOptInOutStatusSentOnce();
}

void PvpnAgent::tutorialOnButtonShown()
{
    mProtectionSettings.tutorialOnButtonShown();
}

void PvpnAgent::tutorialLocationsShown()
{
    mProtectionSettings.tutorialLocationsShown();
}

void PvpnAgent::setOemWelcomeShown()
{
    mProtectionSettings.setOemWelcomeShown();
}

// Sites and flags.
void PvpnAgent::notifySiteList()
{
    mSites.notifySiteList();
}

void PvpnAgent::uiSetAutomaticSiteSelection(bool automatic)
{
    // Neither this nor uiSetCurrentSiteId calls startVpn itself.
    mSites.uiSetAutomaticSiteSelection(automatic);
}

void PvpnAgent::uiSetCurrentSiteId(const std::string& siteId)
{
    // The id is not checked here. startVpn reads the current site from the same mSites and refuses
    // to connect when that site's id is empty.
    mSites.uiSetCurrentSiteId(siteId);
}

void PvpnAgent::getSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool forceDownload)
{
    mSites.getSiteFlag(flagId, flagFilePath, forceDownload);
}

// Trusted networks and bypass apps.
void PvpnAgent::setIsTrustedNetwork(const std::string& networkUniqueId, bool trusted)
{
    mTrustedNetworks.setIsTrustedNetwork(networkUniqueId, trusted);
}

void PvpnAgent::setVpnBypassApps(const std::vector<std::string>& appIds)
{
    // The list is handed over whole, and an empty one is passed on like any other.
    mTrustedNetworks.setVpnBypassApps(appIds);
}

// Update hand-over and update bookkeeping.
void PvpnAgent::setUpdateAttemptsPerVersion(const std::string& version, int attempts)
{
    // The number of attempts comes from the caller and is not counted up here.
    mUpdateHandOver.setUpdateAttemptsPerVersion(version, attempts);
}

void PvpnAgent::setCurrentlyDownloadedUpdateVersion(const std::string& version)
{
    mUpdateHandOver.setCurrentlyDownloadedUpdateVersion(version);
}

void PvpnAgent::triggerDaemonToInstallUpgrade(const std::string& userId, const std::string& installerPath,
                                              const std::string& version)
{
    // All three arguments are strings, so swapping two of them would still compile; keep the order
    // user, installer path, version.
    mUpdateHandOver.triggerDaemonToInstallUpgrade(userId, installerPath, version);
}

// The route monitor's reports (its own thread: the checks only queue work).
void PvpnAgent::routingModified(bool trafficToTunnel)
{
    // Since this runs on the route monitor's thread, keep it a bare forward. Using agent state
    // such as mAutoRetryCount here could race with the connect and retry tasks.
    mNetworkChecks.routingModified(trafficToTunnel);
}

void PvpnAgent::gatewayAdded(uint64_t gateway, bool scoped)
{
    mNetworkChecks.gatewayAdded(gateway, scoped);
}

void PvpnAgent::gatewayRemoved(uint64_t gateway, bool scoped)
{
    // Takes the same gateway and scoped pair as gatewayAdded and passes both on, so the handler
    // can tell a scoped entry from an unscoped one with the same gateway.
    mNetworkChecks.gatewayRemoved(gateway, scoped);
}

void PvpnAgent::checkRoutesAsync()
{
    mNetworkChecks.checkRoutesAsync();
}
