// VELAgentProtectionSettings: protection settings, the protection log and the
// simple settings a client stores through the engine.
//
// Protection choices that the backend applies are followed by a settings
// upload (merged by the backend configuration handler); protection-log
// requests go to provisioning under a salted hash of the account id, and
// their answers go back only to the connections of the user who asked, since
// the log shows which sites that user visited.
#include "engine/core/VELAgentProtectionSettings.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/SettingsSecrets.h"
#include "common/VELSettingsKeys.h"
#include "common/VELStringUtil.h"
#include "engine/core/IVELAgentHost.h"
#include "engine/core/IVELAgentProvisioning.h"
#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/uiipc/VELIpcEventSender.h"

namespace Keys = VELSettingsKeys;

VELAgentProtectionSettings::VELAgentProtectionSettings(SettingsManager& settings, IVELAgentProvisioning& provisioning,
                                                       IVELKillswitchHandler& killswitch, VELIpcEventSender& events,
                                                       IVELServiceStateProvider& state, IVELAgentHost& host)
    : mSettings(settings), mProvisioning(provisioning), mKillswitch(killswitch), mEvents(events), mState(state),
      mHost(host)
{
}

ProtLogClientInfo VELAgentProtectionSettings::makeProtLogClientInfo(const std::string& userAccountId)
{
    ProtLogClientInfo info;
    info.userAccountId = userAccountId;
    // The salt is the one the client uses for its own hashed ids, so both
    // sides name a user alike.
    info.hashedUserId = makeSaltedSha256Hex(userAccountId, SettingsSecrets::kRidSalt);
    return info;
}

namespace {

// The common part of the two on/off protections: store, have the backend
// follow, and tell the clients only when the value really changed (or was
// never stored, so clients learn the first value).
void updateProtection(SettingsManager& settings, IVELAgentProvisioning& provisioning, const std::string& key,
                      const char* changedLogName, bool enabled, bool& notify)
{
    notify = true;
    if (settings.isPresent(key)) {
        const bool old = settings.getBoolValue(key, false);
        notify = old != enabled;
    }
    settings.setBoolValue(key, enabled);
    OM::Log(OM::LogDebug, changedLogName) << changedLogName;
    provisioning.userInitiatedSettingsToggle();
}

} // namespace

void VELAgentProtectionSettings::updateTrackingProtection(bool enabled)
{
    OMLOG(OM::LogInfo) << yesNo(enabled);
    mHost.ensurePostStart();
    bool notify = false;
    updateProtection(mSettings, mProvisioning, Keys::kTrackingProtection, "trackingProtectionChanged",
                     enabled, notify);
    if (!notify)
        return;
    OMLOG(OM::LogDebug) << "notify all clients about change";
    mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::updateBrowsingProtection(bool enabled)
{
    OMLOG(OM::LogInfo) << yesNo(enabled);
    mHost.ensurePostStart();
    bool notify = false;
    updateProtection(mSettings, mProvisioning, Keys::kBrowsingProtection, "browsingProtectionChanged",
                     enabled, notify);
    if (!notify)
        return;
    OMLOG(OM::LogDebug) << "notify all clients about change";
    mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::updateTrackingProtectionHttpsMode(int mode)
{
    OMLOG(OM::LogInfo) << "Tracking protection HTTPS mode:" << mode;
    mHost.ensurePostStart();
    if (mSettings.getIntValue(Keys::kTrackingProtectionHttpsMode, 0) == mode)
        return;
    mSettings.setIntValue(Keys::kTrackingProtectionHttpsMode, mode);
    mProvisioning.userInitiatedSettingsToggle();
    OMLOG(OM::LogDebug) << "notify all clients about change";
    mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::updateBrowsingProtectionHttpsMode(int mode)
{
    OMLOG(OM::LogInfo) << "Browsing protection HTTPS mode:" << mode;
    mHost.ensurePostStart();
    if (mSettings.getIntValue(Keys::kBrowsingProtectionHttpsMode, 0) == mode)
        return;
    mSettings.setIntValue(Keys::kBrowsingProtectionHttpsMode, mode);
    mProvisioning.userInitiatedSettingsToggle();
    OMLOG(OM::LogDebug) << "notify all clients about change";
    mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::getProtectionLogStatus(const std::string& userAccountId, bool forced)
{
    if (mState.isShuttingDown())
        return;
    OMLOG(OM::LogInfo) << "get protectionLog status";
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    mHost.ensurePostStart();
    mProvisioning.getProtectionLogStatus(makeProtLogClientInfo(userAccountId), forced);
}

void VELAgentProtectionSettings::updateProtectionLogConfig(const std::string& userAccountId, bool enabled)
{
    if (mState.isShuttingDown())
        return;
    OMLOG(OM::LogInfo) << "update protectionLog config, enabled:" << yesNo(enabled);
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    mHost.ensurePostStart();
    mProvisioning.createProtectionLogConfigRequest(makeProtLogClientInfo(userAccountId), enabled,
                                                                  false, false);
}

void VELAgentProtectionSettings::clearProtectionLog(const std::string& userAccountId)
{
    if (mState.isShuttingDown())
        return;
    OMLOG(OM::LogInfo) << "clear protectionLog";
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    mHost.ensurePostStart();
    mProvisioning.clearProtectionLogData(makeProtLogClientInfo(userAccountId));
}

void VELAgentProtectionSettings::requestProtectionLog(const std::string& userAccountId)
{
    if (mState.isShuttingDown())
        return;
    OMLOG(OM::LogInfo) << "request protectionLog";
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    mHost.ensurePostStart();
    mProvisioning.createProtectionLogRequest(makeProtLogClientInfo(userAccountId), false);
}

void VELAgentProtectionSettings::clearExpiredProtectionLog()
{
    if (mState.isShuttingDown())
        return;
    OM::Log(OM::LogInfo, "clearExpiredProtectionLogData") << "clearExpiredProtectionLogData";
    mProvisioning.clearExpiredProtectionLogData();
}

// Answers for one user's account go only to that user's connections.
void VELAgentProtectionSettings::protectionLogConfigResponse(const std::string& userId, const std::vector<uint8_t>& response)
{
    OM::Log(OM::LogInfo, "protectionLogConfigResponse") << "notify protLog config response";
    mEvents.sendProtectionLogResponse(userId, "protection_log_config_response",
                                      std::string(response.begin(), response.end()));
}

void VELAgentProtectionSettings::protectionLogDataResponse(const std::string& userId, const std::vector<uint8_t>& response)
{
    OM::Log(OM::LogInfo, "protectionLogDataResponse") << "notify protLog data response";
    mEvents.sendProtectionLogResponse(userId, "protection_log_response", std::string(response.begin(), response.end()));
}

// ---- simple settings --------------------------------------------------------

void VELAgentProtectionSettings::updateLaunchAtStartup(bool enabled)
{
    OMLOG(OM::LogInfo) << "updateLaunchAtStartup " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kLaunchTaveloWhenSystemStarts, enabled);
    // Nothing else tells the clients: their windows read the setting again.
    mEvents.sendSettingsChanged();
}

void VELAgentProtectionSettings::updateNotificationsEnabled(bool enabled)
{
    OMLOG(OM::LogInfo) << "updateNotificationsEnabled " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kNotificationsEnabled, enabled);
    // Nothing else tells the clients: their windows read the setting again.
    mEvents.sendSettingsChanged();
}

void VELAgentProtectionSettings::updateConnectAtStartup(bool enabled)
{
    if (mSettings.getBoolValue(Keys::kLaunchAtStartup, false) == enabled)
        return;
    OMLOG(OM::LogInfo) << "connect at startup changed, is enabled:" << yesNo(enabled);
    mSettings.setBoolValue(Keys::kLaunchAtStartup, enabled);
    mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::updateImproveServiceEnabled(bool enabled)
{
    OMLOG(OM::LogInfo) << "updateImproveServiceEnabled " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kImproveServiceEnabled, enabled);
    // Nothing else tells the clients: their windows read the setting again.
    mEvents.sendSettingsChanged();
}

void VELAgentProtectionSettings::updateKillswitchEnabled(bool enabled)
{
    OMLOG(OM::LogInfo) << "new is enabled:" << yesNo(enabled);
    // The value the clients were last told (the stored one, else the
    // product's default).
    const bool before = mSettings.useKillSwitchByDefault();
    mSettings.setBoolValue(Keys::kKillSwitchEnabled, enabled);
    static const char* const kFunction = "updateBlockingDueKillswitchSettingChange";
    if (!enabled) {
        OM::Log(OM::LogInfo, kFunction) << "check if blocking can be removed";
        mKillswitch.removeBlockIfNotNeeded();
    } else {
        OM::Log(OM::LogInfo, kFunction) << "check if blocking needed";
        mKillswitch.startBlockingIfNeeded(mState.currentVpnProtocol().isDnsBypassAllowed());
    }
    // Every client mirrors the switch from the service status: without it
    // the other clients' windows kept the old value until an unrelated
    // status push.
    if (before == enabled)
        return;
    OMLOG(OM::LogDebug) << "notify all clients about change";
    mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::updateLoweredProtection(bool enabled)
{
    OMLOG(OM::LogInfo) << "lowered protection enabled temporarily:" << yesNo(enabled);
    if (mKillswitch.setLoweredProtectionEnabled(enabled))
        mHost.notifyCurrentServiceStatus();
}

void VELAgentProtectionSettings::setProtectionLogNotificationShown()
{
    OMLOG(OM::LogInfo) << "setProtectionLogNotificationShown";
    mSettings.setBoolValue(Keys::kProtLogEndedNotificationShown, true);
}

void VELAgentProtectionSettings::changeCurrentLanguage(const std::string& language)
{
    if (mState.isShuttingDown())
        return;
    OMLOG(OM::LogInfo) << "changeCurrentLanguage " << language;
    mHost.ensurePostStart();
    const std::string stored = mSettings.getStringValue(Keys::kLanguage, std::string());
    mSettings.setStringValue(Keys::kLanguage, language);
    if (stored != language)
        mProvisioning.languageChanged();
}

void VELAgentProtectionSettings::hideTrayNotification(bool hidden)
{
    OMLOG(OM::LogInfo) << "hideTrayNotification " << yesNo(hidden);
    mSettings.setBoolValue(Keys::kHideTrayNotification, hidden);
}

void VELAgentProtectionSettings::enableLocaleChangeNotification(bool enabled)
{
    OMLOG(OM::LogInfo) << "enableLocaleChangeNotification " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kLocaleChangeNotificationEnabled, enabled);
}

void VELAgentProtectionSettings::setPulseEventSentTime(int timeStamp)
{
    mSettings.setIntValue(Keys::kPulseEventSentTime, timeStamp);
}

void VELAgentProtectionSettings::setSurvey1ShownCounter(int counter)
{
    mSettings.setIntValue(Keys::kSurvey1ShownCounter, counter);
}

void VELAgentProtectionSettings::setProtectionLogTutorialShown()
{
    mSettings.setBoolValue(Keys::kProtectionLogTutorialShown, true);
}

void VELAgentProtectionSettings::setImproveServiceOptInOutStatusSentOnce()
{
    mSettings.setBoolValue(Keys::kImproveServiceOptInOutStatusSentOnce, true);
}

void VELAgentProtectionSettings::tutorialOnButtonShown()
{
    OMLOG(OM::LogInfo) << "tutorialOnButtonShown";
    mSettings.setBoolValue(Keys::kTutorialCompletedMainScreenONButton, true);
    mHost.sendStatisticsUpdate();
}

void VELAgentProtectionSettings::setOemWelcomeShown()
{
    // Ends the GUI's daily notice of an OEM installation.
    static const std::string kOEMWelcomeShown = "OEMWelcomeShown";
    OMLOG(OM::LogInfo) << "setOemWelcomeShown";
    mSettings.setBoolValue(kOEMWelcomeShown, true);
}

void VELAgentProtectionSettings::tutorialLocationsShown()
{
    OMLOG(OM::LogInfo) << "tutorialLocationsShown";
    mSettings.setBoolValue(Keys::kTutorialCompletedMainScreenLocations, true);
    mHost.sendStatisticsUpdate();
}
