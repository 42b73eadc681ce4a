// PvpnAgent: protection settings, the protection log and the simple settings
// a client stores through the engine.
//
// Protection choices that the backend applies are followed by a settings
// upload (merged by the backend configuration handler); protection-log
// requests go to provisioning under a salted hash of the account id, and
// their answers go back only to the connections of the user who asked, since
// the log shows which sites that user visited.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/SettingsSecrets.h"
#include "common/VELCrypto.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"

namespace Keys = VELSettingsKeys;

namespace {

// Stores the choices clients make and passes on those that others must act on. The protection
// setters write the setting, tell provisioning and then have the status sent, which reads the
// settings again; that order keeps clients from getting the old value. Log requests go out with
// both forms of the account id, and the answers return through the two response methods. Most of
// the simple setters only store a value, while a few also reach the kill switch, provisioning, the
// statistics or the clients.
const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// The 64 lower-case hex digits of SHA-256(text + salt). The salt is the one
// the client uses for its own hashed ids, so both sides name a user alike.
std::string makeSaltedSha256Hex(const std::string& text)
{
    return VELCrypto::makeSha256HashStr(text + SettingsSecrets::kRidSalt);
}

} // namespace

// Carries the plain id along with its hash, so provisioning gets both from one object and the
// requests below all derive the hash in the same way.
ProtLogClientInfo PvpnAgent::makeProtLogClientInfo(const std::string& userAccountId)
{
    ProtLogClientInfo info;
    info.userAccountId = userAccountId;
    info.hashedUserId = makeSaltedSha256Hex(userAccountId);
    return info;
}

namespace {

// The common part of the two on/off protections: store, have the backend
// follow, and tell the clients only when the value really changed (or was
// never stored, so clients learn the first value).
void updateProtection(SettingsManager& settings, IVELAgentProvisioning& provisioning, const std::string& key,
                      const char* changedLogName, bool enabled, bool& notify)
{
    // Stays true when the key is absent. A first false is therefore announced, while storing true
    // over true is not.
    notify = true;
    // Presence has to be tested separately, because the default of false would make a first false
    // look unchanged.
    if (settings.isPresent(key)) {
        const bool old = settings.getBoolValue(key, false);
        notify = old != enabled;
    }
    settings.setBoolValue(key, enabled);
    OM::Log(OM::LogDebug, changedLogName) << changedLogName;
    // Called even when the value is the same as before; only the client notification depends on a
    // real change.
    provisioning.userInitiatedSettingsToggle();
}

} // namespace

// Post-start work comes first, before the setting is touched. The result of the comparison comes
// back through the notify argument, since the old value is gone once the helper has stored the new
// one.
void PvpnAgent::updateTrackingProtection(bool enabled)
{
    OMLOG(OM::LogInfo) << yesNo(enabled);
    ensurePostStart();
    bool notify = false;
    updateProtection(mSettings, *mCollaborators.provisioning, Keys::kTrackingProtection, "trackingProtectionChanged",
                     enabled, notify);
    if (!notify)
        return;
    OMLOG(OM::LogDebug) << "notify all clients about change";
    notifyCurrentServiceStatus();
}

// Works like the tracking setter but on its own key, so the two protections can be switched
// independently.
void PvpnAgent::updateBrowsingProtection(bool enabled)
{
    OMLOG(OM::LogInfo) << yesNo(enabled);
    ensurePostStart();
    bool notify = false;
    updateProtection(mSettings, *mCollaborators.provisioning, Keys::kBrowsingProtection, "browsingProtectionChanged",
                     enabled, notify);
    if (!notify)
        return;
    OMLOG(OM::LogDebug) << "notify all clients about change";
    notifyCurrentServiceStatus();
}

// An unchanged mode ends here with no store, no call to provisioning and no status, which is
// stricter than the on/off setters.
void PvpnAgent::updateTrackingProtectionHttpsMode(int mode)
{
    OMLOG(OM::LogInfo) << "Tracking protection HTTPS mode:" << mode;
    ensurePostStart();
    // A missing mode reads as 0, so a first request for mode 0 counts as unchanged and the key
    // stays absent.
    if (mSettings.getIntValue(Keys::kTrackingProtectionHttpsMode, 0) == mode)
        return;
    mSettings.setIntValue(Keys::kTrackingProtectionHttpsMode, mode);
    mCollaborators.provisioning->userInitiatedSettingsToggle();
    OMLOG(OM::LogDebug) << "notify all clients about change";
    notifyCurrentServiceStatus();
}

// Follows the same rules as the tracking mode: a move from 0 to 1 is stored, passed on and
// announced, and a second request for 1 does nothing.
void PvpnAgent::updateBrowsingProtectionHttpsMode(int mode)
{
    OMLOG(OM::LogInfo) << "Browsing protection HTTPS mode:" << mode;
    ensurePostStart();
    if (mSettings.getIntValue(Keys::kBrowsingProtectionHttpsMode, 0) == mode)
        return;
    mSettings.setIntValue(Keys::kBrowsingProtectionHttpsMode, mode);
    mCollaborators.provisioning->userInitiatedSettingsToggle();
    OMLOG(OM::LogDebug) << "notify all clients about change";
    notifyCurrentServiceStatus();
}

// Returns before the answer is known; no result is handed back to the caller here. During shutdown
// the request is dropped without an answer.
void PvpnAgent::getProtectionLogStatus(const std::string& userAccountId, bool forced)
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogInfo) << "get protectionLog status";
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    ensurePostStart();
    mCollaborators.provisioning->getProtectionLogStatus(makeProtLogClientInfo(userAccountId), forced);
}

// The choice is not written to the settings here; it goes to provisioning as a request.
void PvpnAgent::updateProtectionLogConfig(const std::string& userAccountId, bool enabled)
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogInfo) << "update protectionLog config, enabled:" << yesNo(enabled);
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    ensurePostStart();
    mCollaborators.provisioning->createProtectionLogConfigRequest(makeProtLogClientInfo(userAccountId), enabled,
                                                                  false, false);
}

void PvpnAgent::clearProtectionLog(const std::string& userAccountId)
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogInfo) << "clear protectionLog";
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    ensurePostStart();
    mCollaborators.provisioning->clearProtectionLogData(makeProtLogClientInfo(userAccountId));
}

// Asks for the log contents, whereas getProtectionLogStatus asks for the state of the log.
void PvpnAgent::requestProtectionLog(const std::string& userAccountId)
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogInfo) << "request protectionLog";
    OMLOG(OM::LogDebug) << "id:" << userAccountId;
    ensurePostStart();
    mCollaborators.provisioning->createProtectionLogRequest(makeProtLogClientInfo(userAccountId), false);
}

// Takes no account id, so it is not tied to the user of one client, and unlike the requests above
// it does not run the post-start step.
void PvpnAgent::clearExpiredProtectionLog()
{
    if (mShuttingDown)
        return;
    OM::Log(OM::LogInfo, "clearExpiredProtectionLogData") << "clearExpiredProtectionLogData";
    mCollaborators.provisioning->clearExpiredProtectionLogData();
}

// Answers for one user's account go only to that user's connections.
void PvpnAgent::protectionLogConfigResponse(const std::string& userId, const std::vector<uint8_t>& response)
{
    OM::Log(OM::LogInfo, "protectionLogConfigResponse") << "notify protLog config response";
    // The string is built from the whole byte range, so its length comes from the vector and not
    // from a terminating zero.
    mEvents.sendProtectionLogResponse(userId, "protection_log_config_response",
                                      std::string(response.begin(), response.end()));
}

// Takes the same route as the configuration answer; the event name is what lets the client tell
// the two apart.
void PvpnAgent::protectionLogDataResponse(const std::string& userId, const std::vector<uint8_t>& response)
{
    OM::Log(OM::LogInfo, "protectionLogDataResponse") << "notify protLog data response";
    mEvents.sendProtectionLogResponse(userId, "protection_log_response", std::string(response.begin(), response.end()));
}

// ---- simple settings --------------------------------------------------------

void PvpnAgent::updateLaunchAtStartup(bool enabled)
{
    OMLOG(OM::LogInfo) << "updateLaunchAtStartup " << yesNo(enabled);
    // This is a different key from kLaunchAtStartup, which holds the choice to connect at startup.
    // Mixing them up would change the wrong behavior.
    mSettings.setBoolValue(Keys::kLaunchTaveloWhenSystemStarts, enabled);
}

void PvpnAgent::updateNotificationsEnabled(bool enabled)
{
    OMLOG(OM::LogInfo) << "updateNotificationsEnabled " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kNotificationsEnabled, enabled);
}

// Part of the service status, so a real change is sent to the clients. A missing value reads as
// false, and turning the option off for the first time then stores nothing.
void PvpnAgent::updateConnectAtStartup(bool enabled)
{
    if (mSettings.getBoolValue(Keys::kLaunchAtStartup, false) == enabled)
        return;
    OMLOG(OM::LogInfo) << "connect at startup changed, is enabled:" << yesNo(enabled);
    mSettings.setBoolValue(Keys::kLaunchAtStartup, enabled);
    notifyCurrentServiceStatus();
}

void PvpnAgent::updateImproveServiceEnabled(bool enabled)
{
    OMLOG(OM::LogInfo) << "updateImproveServiceEnabled " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kImproveServiceEnabled, enabled);
}

// There is no test for an unchanged value, so repeating the current setting makes the kill switch
// look at its blocking again.
void PvpnAgent::updateKillswitchEnabled(bool enabled)
{
    OMLOG(OM::LogInfo) << "new is enabled:" << yesNo(enabled);
    mSettings.setBoolValue(Keys::kKillSwitchEnabled, enabled);
    static const char* const kFunction = "updateBlockingDueKillswitchSettingChange";
    if (!enabled) {
        OM::Log(OM::LogInfo, kFunction) << "check if blocking can be removed";
        mCollaborators.killswitch->removeBlockIfNotNeeded();
    } else {
        OM::Log(OM::LogInfo, kFunction) << "check if blocking needed";
        // Whether blocking starts is left to the kill switch, which is told if the current
        // protocol is using IKEv2.
        mCollaborators.killswitch->startBlockingIfNeeded(currentVpnProtocol().isIkev2InUse());
    }
}

// Not written to the settings here: the kill switch holds the state, and the status reads it back
// from there. Its return value decides whether clients are told.
void PvpnAgent::updateLoweredProtection(bool enabled)
{
    OMLOG(OM::LogInfo) << "lowered protection enabled temporarily:" << yesNo(enabled);
    if (mCollaborators.killswitch->setLoweredProtectionEnabled(enabled))
        notifyCurrentServiceStatus();
}

// Can only set the flag; there is no argument to clear it.
void PvpnAgent::setProtectionLogNotificationShown()
{
    OMLOG(OM::LogInfo) << "setProtectionLogNotificationShown";
    mSettings.setBoolValue(Keys::kProtLogEndedNotificationShown, true);
}

void PvpnAgent::changeCurrentLanguage(const std::string& language)
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogInfo) << "changeCurrentLanguage " << language;
    ensurePostStart();
    // Must be read before the write below, or the comparison would find the two values equal each
    // time. With "en" stored, "de" informs provisioning and another "en" does not; a first
    // language differs from the empty default and does.
    const std::string stored = mSettings.getStringValue(Keys::kLanguage, std::string());
    mSettings.setStringValue(Keys::kLanguage, language);
    if (stored != language)
        mCollaborators.provisioning->languageChanged();
}

void PvpnAgent::hideTrayNotification(bool hidden)
{
    OMLOG(OM::LogInfo) << "hideTrayNotification " << yesNo(hidden);
    mSettings.setBoolValue(Keys::kHideTrayNotification, hidden);
}

void PvpnAgent::enableLocaleChangeNotification(bool enabled)
{
    OMLOG(OM::LogInfo) << "enableLocaleChangeNotification " << yesNo(enabled);
    mSettings.setBoolValue(Keys::kLocaleChangeNotificationEnabled, enabled);
}

// Stores the caller's value as it is, without comparing it with the earlier one, so a smaller time
// can replace a larger one.
void PvpnAgent::setPulseEventSentTime(int timeStamp)
{
    mSettings.setIntValue(Keys::kPulseEventSentTime, timeStamp);
}

// The caller supplies the new total; nothing is incremented here.
void PvpnAgent::setSurvey1ShownCounter(int counter)
{
    mSettings.setIntValue(Keys::kSurvey1ShownCounter, counter);
}

void PvpnAgent::setProtectionLogTutorialShown()
{
    mSettings.setBoolValue(Keys::kProtectionLogTutorialShown, true);
}

void PvpnAgent::setImproveServiceOptInOutStatusSentOnce()
{
    mSettings.setBoolValue(Keys::kImproveServiceOptInOutStatusSentOnce, true);
}

void PvpnAgent::tutorialOnButtonShown()
{
    OMLOG(OM::LogInfo) << "tutorialOnButtonShown";
    mSettings.setBoolValue(Keys::kTutorialCompletedMainScreenONButton, true);
    // Sent after the flag is stored, so statistics read from the settings can include it. Showing
    // the tutorial again sends another update.
    sendStatisticsUpdate();
}

// Has its own flag, so this step is recorded independently of the one for the ON button.
void PvpnAgent::tutorialLocationsShown()
{
    OMLOG(OM::LogInfo) << "tutorialLocationsShown";
    mSettings.setBoolValue(Keys::kTutorialCompletedMainScreenLocations, true);
    sendStatisticsUpdate();
}
