// IVELIpcServerObserver: what the engine agent offers to client requests.
//
// The client IPC server parses each request on the scheduler thread and calls
// the matching operation on every registered observer, in registration order
// (in practice the one engine agent). Every operation runs on the scheduler
// thread, one request at a time; values arrive type-checked.
//
// Account ids handed to the protection-log operations are always the requesting
// connection's own user (its peer uid as decimal text), never a value a client
// chose. The flag file path of getSiteFlag is the client's label for the image,
// echoed back in the flag event; it is never a place the engine writes to. The
// flag id has been checked against [A-Za-z0-9_-]{1,64}.
#pragma once

#include <string>
#include <vector>

// What a client's "init" hands the agent. The backend URL and CA stay empty
// unless the peer was allowed to move the backend.
struct UiInitInfo {
    std::string appUserAgent;
    std::string currentLanguage;
    std::string backendUrlFromClient;
    std::string backendCaPemFromClient;
};

// The state of one VPN protocol as a direct request reports it. The server
// sets the protocol and clears the flag before asking the agent to fill it in.
struct VELProtocolStatusRecord {
    int protocol = 0;
    bool requiresUserInteractionToSaveConfig = false;
};

class IVELIpcServerObserver {
public:
    virtual ~IVELIpcServerObserver() = default;

    virtual void uiInit(const UiInitInfo& info) = 0;
    virtual void notifySiteList() = 0;
    virtual void updateTrackingProtection(bool enabled) = 0;
    virtual void updateBrowsingProtection(bool enabled) = 0;
    virtual void uiReadyForEvent(const std::string& userId, const std::string& eventName) = 0;
    virtual void getProtectionLogStatus(const std::string& userAccountId, bool forced) = 0;
    virtual void updateProtectionLogConfig(const std::string& userAccountId, bool enabled) = 0;
    virtual void clearProtectionLog(const std::string& userAccountId) = 0;
    virtual void clearExpiredProtectionLog() = 0;
    virtual void requestProtectionLog(const std::string& userAccountId) = 0;
    virtual void updateLaunchAtStartup(bool enabled) = 0;
    virtual void updateNotificationsEnabled(bool enabled) = 0;
    virtual void changeCurrentLanguage(const std::string& language) = 0;
    virtual void updateConnectAtStartup(bool enabled) = 0;
    virtual void updateImproveServiceEnabled(bool enabled) = 0;
    virtual void updateKillswitchEnabled(bool enabled) = 0;
    virtual void updateLoweredProtection(bool enabled) = 0;
    virtual void setProtectionLogNotificationShown() = 0;
    virtual void hideTrayNotification(bool hidden) = 0;
    virtual void uiConnectVpn(const std::string& siteId) = 0;
    virtual void uiDisconnectVpn() = 0;
    virtual void uiSetAutomaticSiteSelection(bool automatic) = 0;
    virtual void uiSetCurrentSiteId(const std::string& siteId) = 0;
    virtual void uiSetVpnProtocol(int protocol) = 0;
    virtual void uiGetStatus(bool periodic, bool foreground) = 0;
    virtual void uiGetStatusWithResult(const std::string& requestId) = 0;
    virtual void setPulseEventSentTime(int timeStamp) = 0;
    virtual void setSurvey1ShownCounter(int counter) = 0;
    virtual void setProtectionLogTutorialShown() = 0;
    virtual void setImproveServiceOptInOutStatusSentOnce() = 0;
    virtual void tutorialOnButtonShown() = 0;
    virtual void tutorialLocationsShown() = 0;
    virtual void setOemWelcomeShown() = 0;
    virtual void setUpdateAttemptsPerVersion(const std::string& version, int attempts) = 0;
    virtual void setCurrentlyDownloadedUpdateVersion(const std::string& version) = 0;
    // `userId`: the requesting connection's user, whose rights open the package.
    virtual void triggerDaemonToInstallUpgrade(const std::string& userId, const std::string& installerPath,
                                               const std::string& version) = 0;
    virtual void setIsTrustedNetwork(const std::string& networkUniqueId, bool trusted) = 0;
    virtual void updateBrowsingProtectionHttpsMode(int mode) = 0;
    virtual void updateTrackingProtectionHttpsMode(int mode) = 0;
    virtual void enableLocaleChangeNotification(bool enabled) = 0;
    virtual void acknowledgeBackendMessageAsSeen(const std::string& messageId) = 0;
    virtual void systemNotificationShownForBackendMessage(const std::string& messageId) = 0;
    virtual void getSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool forceDownload) = 0;
    // Fills `status` for `protocol` and returns the agent's result code. Called
    // on the scheduler thread like every other operation.
    virtual int getProtocolStatus(int protocol, VELProtocolStatusRecord& status) = 0;
    virtual void saveProtocolConfiguration(int protocolId) = 0;
    virtual void setVpnBypassApps(const std::vector<std::string>& appIds) = 0;
    virtual void setServerConfiguration(const std::string& backendUrl, const std::string& backendCaPem) = 0;
};
