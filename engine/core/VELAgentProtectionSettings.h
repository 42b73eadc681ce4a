// VELAgentProtectionSettings: the client requests that carry the user's
// protection choices and preferences into the engine.
//
// Contract:
// - The two protections and their HTTPS modes are stored and followed by a
//   settings upload; the clients hear of a protection only when it changed
//   (or was never stored before).
// - Protection-log requests go to provisioning under the account id and its
//   salted hash, and nothing is forwarded while the agent shuts down. The
//   answers go only to the connections of the user who asked.
// - The kill-switch setting takes effect at once: blocking starts or ends as
//   the new value requires; lowered protection is the kill switch's own flag.
// - Everything else is a plain settings write.
// Owned by the agent and called on its scheduler thread.
#pragma once

#include "engine/provisioning/IProvisioningManagerObserver.h"

#include <cstdint>
#include <string>
#include <vector>

class IVELAgentHost;
class IVELAgentProvisioning;
class IVELKillswitchHandler;
class IVELServiceStateProvider;
class SettingsManager;
class VELIpcEventSender;

class VELAgentProtectionSettings {
public:
    VELAgentProtectionSettings(SettingsManager& settings, IVELAgentProvisioning& provisioning,
                               IVELKillswitchHandler& killswitch, VELIpcEventSender& events,
                               IVELServiceStateProvider& state, IVELAgentHost& host);
    VELAgentProtectionSettings(const VELAgentProtectionSettings&) = delete;
    VELAgentProtectionSettings& operator=(const VELAgentProtectionSettings&) = delete;

    // Protections.
    void updateTrackingProtection(bool enabled);
    void updateBrowsingProtection(bool enabled);
    void updateTrackingProtectionHttpsMode(int mode);
    void updateBrowsingProtectionHttpsMode(int mode);

    // Protection log.
    void getProtectionLogStatus(const std::string& userAccountId, bool forced);
    void updateProtectionLogConfig(const std::string& userAccountId, bool enabled);
    void clearProtectionLog(const std::string& userAccountId);
    void clearExpiredProtectionLog();
    void requestProtectionLog(const std::string& userAccountId);
    // Backend answers to a protection-log request, for that user only.
    void protectionLogConfigResponse(const std::string& userId, const std::vector<uint8_t>& response);
    void protectionLogDataResponse(const std::string& userId, const std::vector<uint8_t>& response);
    static ProtLogClientInfo makeProtLogClientInfo(const std::string& userAccountId);

    // Kill switch and lowered protection.
    void updateKillswitchEnabled(bool enabled);
    void updateLoweredProtection(bool enabled);

    // Simple settings.
    void updateLaunchAtStartup(bool enabled);
    void updateNotificationsEnabled(bool enabled);
    void changeCurrentLanguage(const std::string& language);
    void updateConnectAtStartup(bool enabled);
    void updateImproveServiceEnabled(bool enabled);
    void setProtectionLogNotificationShown();
    void hideTrayNotification(bool hidden);
    void enableLocaleChangeNotification(bool enabled);
    void setPulseEventSentTime(int timeStamp);
    void setSurvey1ShownCounter(int counter);
    void setProtectionLogTutorialShown();
    void setImproveServiceOptInOutStatusSentOnce();
    void tutorialOnButtonShown();
    void tutorialLocationsShown();
    void setOemWelcomeShown();

private:
    SettingsManager& mSettings;
    IVELAgentProvisioning& mProvisioning;
    IVELKillswitchHandler& mKillswitch;
    VELIpcEventSender& mEvents;
    IVELServiceStateProvider& mState;
    IVELAgentHost& mHost;
};
