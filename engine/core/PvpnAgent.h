// PvpnAgent: the engine's VPN agent. It owns the one VPN state of the system,
// the protocol objects and the connect, retry and disconnect logic, and it
// tells the clients what happens.
//
// Contract:
// - The agent exists only on the engine's scheduler thread: it is built,
//   started, used and destroyed there, and all its work runs as scheduler
//   tasks. Other threads reach it by posting tasks (mainThreadRequestService-
//   Exit, mainThreadRequestServiceStop) or through the atomic state queries.
// - setVpnState is the only writer of the state; every change is pushed to
//   the clients as "vpn_status_changed" and mirrored into "CurrentVpnState".
// - Delays are scheduler tasks, never blocking waits; the agent cancels every
//   task it owns when it goes away.
// - The client requests arrive through IVELIpcServerObserver. Those that
//   drive the VPN are handled here; each other area has a handler of its own
//   that the agent owns and forwards to: protection settings, sites and
//   flags, trusted networks and bypass apps, the update hand-over, and the
//   network and route checks. The handlers reach the agent only through its
//   state queries, its state control and IVELAgentHost.
#pragma once

#include "common/VELBackoffDelay.h"
#include "engine/core/IVELAgentHost.h"
#include "engine/core/IVELCaptivePortalDetection.h"
#include "engine/core/IVELVpnStatusMonitorObserver.h"
#include "engine/core/PvpnAgentCollaborators.h"
#include "engine/core/VELAgentNetworkChecks.h"
#include "engine/core/VELAgentProtectionSettings.h"
#include "engine/core/VELAgentProtocols.h"
#include "engine/core/VELAgentSites.h"
#include "engine/core/VELAgentTrustedNetworks.h"
#include "engine/core/VELAgentUpdateHandOver.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/protocols/VELVpnState.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELClientInitializationParams.h"
#include "engine/uiipc/IVELIpcServerObserver.h"
#include "engine/uiipc/VELBackendMessageQueue.h"
#include "engine/uiipc/VELIpcEventSender.h"
#include "engine/uiipc/VELTrafficCounter.h"
#include "ipc/VELSiteList.h"
#include "platform/power/PowerSource.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

class VELAgentPrivate;
class VELIpcMessageBase;
class VELIpcMessageErrorInfo;

class PvpnAgent : public IProvisioningManagerObserver, public IVELServiceStateProvider, public IVELServiceStateControl,
                  public IVELIpcServerObserver, public IVELVpnStatusMonitorObserver,
                  public IVELCaptivePortalDetectionObserver, private IVELAgentHost {
public:
    // VPN states, by the agent's names.
    static constexpr VELVpnState kVpnStateError = VELVpnState::VpnError;
    static constexpr VELVpnState kVpnStateNotStarted = VELVpnState::VpnNotStarted;
    static constexpr VELVpnState kVpnStateConnecting = VELVpnState::VpnConnecting;
    static constexpr VELVpnState kVpnStateOff = VELVpnState::VpnOff;
    static constexpr VELVpnState kVpnStateConnected = VELVpnState::VpnConnected;

    // Error codes the agent produces or acts on (clients interpret them).
    static constexpr int kErrorConnectInErrorState = PvpnErrorConnectInErrorState;
    static constexpr int kErrorSetupFailed = PvpnErrorSetupFailed;
    static constexpr int kErrorMissingData = PvpnErrorMissingData;
    static constexpr int kErrorNoCurrentSite = PvpnErrorNoCurrentSite;
    static constexpr int kErrorFatalConnect = PvpnErrorFatalConnect;
    static constexpr int kErrorRepeatedConnect = PvpnErrorRepeatedConnect;
    static constexpr int kErrorConnectCallFailed = PvpnErrorConnectCallFailed;

    // Delay of a retry decided while the machine sleeps: in effect forever,
    // until the wake-up path starts a new delayed connect.
    static constexpr int64_t kSleepRetryDelayMs = 2147483647;

    PvpnAgent(std::shared_ptr<VEL::TaskScheduler> scheduler, PvpnAgentCollaborators collaborators);
    ~PvpnAgent() override;
    PvpnAgent(const PvpnAgent&) = delete;
    PvpnAgent& operator=(const PvpnAgent&) = delete;

    // The agent that was constructed last and still exists (null otherwise);
    // queued callbacks compare their captured pointer with it before use.
    static PvpnAgent* currentAgent();

    // Lifecycle.
    bool start();
    void autoStartVpnIfNeeded();
    void stop();
    // From the signal path: queue the "serviceexit" task (at most one).
    void mainThreadRequestServiceExit();
    // From the signal path: queue the stop as the "servicestop" task, so it
    // never runs beside a task of the agent.
    void mainThreadRequestServiceStop();
    void sendStatisticsUpdate() override;

    // IVELServiceStateProvider
    bool isVpnNotStarted() const override { return vpnState() == kVpnStateNotStarted; }
    bool isVpnConnected() const override { return vpnState() == kVpnStateConnected; }
    bool isVpnConnecting() const override { return vpnState() == kVpnStateConnecting; }
    bool isVpnConnectingOrConnected() const override { return isVpnConnecting() || isVpnConnected(); }
    bool isVpnOff() const override { return vpnState() == kVpnStateOff; }
    bool isShuttingDown() const override { return mShuttingDown.load(); }
    bool isManuallyTurnedOff() const override { return mManuallyTurnedOff.load(); }
    bool isAgentFlagSet() const override;
    IVELVpnProtocolBase& currentVpnProtocol() override;
    bool isVpnOperationsAllowed(const IVELVpnProtocolBase& requester) override;
    bool isDelayedConnecting() const override { return mSettingDelayedConnecting.load() || mDelayedConnectingPending.load(); }
    bool isInSleepState() const override;
    int64_t timeSinceResumeMs() const override { return -1; }
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override;

    // IVELServiceStateControl
    void setVpnState(VELVpnState state) override;
    bool startVpn() override;
    bool tryVpnReconnect(int errorCode) override;
    bool checkCaptivePortalIfNeeded(int reportFlag) override;
    void changeDnsSettings() override;
    void restoreDnsSettings() override;
    IVELKillswitchHandler& killswitchHandler() override { return *mCollaborators.killswitch; }
    int healthCheckState() const override { return mHealthCheckState.load(); }
    bool doConnectionHealthCheckAsync(int delayMs) override;
    void updateTrafficCount(int64_t bytesReceived, int64_t bytesSent) override;
    void exitService() override;
    void updateCurrentIpAddresses() override;
    std::shared_ptr<VEL::TaskScheduler> scheduler() override { return mScheduler; }
    void updateProtocolStatus(const VELProtocolStatus& status) override;

    VELVpnState vpnState() const { return mVpnState.load(); }

    // Connect, reconnect and disconnect.
    void setDelayedVpnConnecting(int64_t delayMs);
    void startDelayedConnectingTimer(int64_t delayMs);
    void stopDelayedConnecting();
    void disconnectVpn() override;
    void vpnReconnectAsync();

    // Protocol selection.
    void updateAvailableVpnProtocols();
    int currentProtocolType() const { return mProtocols.currentType(); }
    // Protocol types present, ascending.
    std::vector<int> protocolTypes() const;

    // Client requests that drive the VPN.
    void uiConnectVpn(const std::string& siteId);
    void uiDisconnectVpn();
    void uiSetVpnProtocol(int protocolValue);

    // Status notifications.
    void notifyCurrentServiceStatus() override;
    void notifyError(VELIpcMessageErrorInfo& error);
    void notifyError(int errorCode) override;
    void notifyServerRequestFailure(const std::string& requestId, int error, int httpCode);
    void notifyConnectionRestored();

    const VELSiteConfigPriv& currentSite() const { return mSites.currentSite(); }
    void setCurrentSite(const VELSiteConfigPriv& site) { mSites.setCurrentSite(site); }
    VELAgentPrivate& privatePart() { return *d; }
    int autoRetryCount() const { return mAutoRetryCount; }

    // Client requests: initialization, status polls, protocol status and saves.
    void uiInit(const UiInitInfo& info) override;
    void uiGetStatus(bool periodic, bool foreground) override;
    void uiGetStatusWithResult(const std::string& requestId) override;
    int getProtocolStatus(int protocol, VELProtocolStatusRecord& status) override;
    void saveProtocolConfiguration(int protocolId) override;
    // False while shutting down; otherwise whether the request was queued.
    bool requestClientStatusFromBackend(bool force);
    // Finishes or refreshes the provisioning set-up; a failure is only logged.
    void ensurePostStart(const VELClientInitializationParams& params);
    void ensurePostStart() override;
    void clearVpnStoppedStateIfAllowed();
    // Minimum intervals of periodic status polls.
    static constexpr int64_t kForegroundStatusIntervalMs = 96000;
    static constexpr int64_t kBackgroundStatusIntervalMs = 2880000;
    static constexpr int kErrorRequestTooFrequent = 122;
    static constexpr int kErrorNoProtocolForStatus = 133;
    static constexpr int kErrorNoProtocolForSave = 134;

    // The request handlers the agent owns.
    VELAgentProtectionSettings& protectionSettings() { return mProtectionSettings; }
    VELAgentSites& sites() { return mSites; }
    VELAgentTrustedNetworks& trustedNetworks() { return mTrustedNetworks; }
    VELAgentUpdateHandOver& updateHandOver() { return mUpdateHandOver; }
    VELAgentNetworkChecks& networkChecks() { return mNetworkChecks; }

    // Client requests forwarded to the protection settings.
    void updateTrackingProtection(bool enabled) override;
    void updateBrowsingProtection(bool enabled) override;
    void updateTrackingProtectionHttpsMode(int mode) override;
    void updateBrowsingProtectionHttpsMode(int mode) override;
    void getProtectionLogStatus(const std::string& userAccountId, bool forced) override;
    void updateProtectionLogConfig(const std::string& userAccountId, bool enabled) override;
    void clearProtectionLog(const std::string& userAccountId) override;
    void clearExpiredProtectionLog() override;
    void requestProtectionLog(const std::string& userAccountId) override;
    void updateLaunchAtStartup(bool enabled) override;
    void updateNotificationsEnabled(bool enabled) override;
    void changeCurrentLanguage(const std::string& language) override;
    void updateConnectAtStartup(bool enabled) override;
    void updateImproveServiceEnabled(bool enabled) override;
    void updateKillswitchEnabled(bool enabled) override;
    void updateLoweredProtection(bool enabled) override;
    void setProtectionLogNotificationShown() override;
    void hideTrayNotification(bool hidden) override;
    void enableLocaleChangeNotification(bool enabled) override;
    void setPulseEventSentTime(int timeStamp) override;
    void setSurvey1ShownCounter(int counter) override;
    void setProtectionLogTutorialShown() override;
    void setImproveServiceOptInOutStatusSentOnce() override;
    void tutorialOnButtonShown() override;
    void tutorialLocationsShown() override;
    void setOemWelcomeShown() override;

    // Client requests forwarded to the sites.
    void notifySiteList() override;
    void uiSetAutomaticSiteSelection(bool automatic) override;
    void uiSetCurrentSiteId(const std::string& siteId) override;
    void getSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool forceDownload) override;

    // Client requests forwarded to the trusted networks.
    void setIsTrustedNetwork(const std::string& networkUniqueId, bool trusted) override;
    void setVpnBypassApps(const std::vector<std::string>& appIds) override;

    // Client requests forwarded to the update hand-over.
    void setUpdateAttemptsPerVersion(const std::string& version, int attempts) override;
    void setCurrentlyDownloadedUpdateVersion(const std::string& version) override;
    void triggerDaemonToInstallUpgrade(const std::string& userId, const std::string& installerPath,
                                       const std::string& version) override;

    // Backend messages, the client's server configuration and the automatic
    // connection.
    void uiReadyForEvent(const std::string& userId, const std::string& eventName) override;
    void acknowledgeBackendMessageAsSeen(const std::string& messageId) override;
    void systemNotificationShownForBackendMessage(const std::string& messageId) override;
    void setServerConfiguration(const std::string& backendUrl, const std::string& backendCaPem) override;
    bool doVpnAutoStart();
    // Records whether the user wants the VPN on (in this boot), so that an
    // engine started again resumes it; either way nothing is left to resume.
    void rememberVpnWanted(bool wanted);
    void checkCertRenewal();

    // Provisioning results, backend messages and automatic connection
    // (uiReadyForEvent ... checkCertRenewal above belong here too).
    static constexpr int64_t kCertRenewalCheckIntervalSecs = 43200;
    static constexpr int64_t kAutoConnectSkipDelayMs = 10000;
    void provisioningUpdate(PvpnError error, int requestType, int httpStatus, const std::string& requestId,
                            const std::string& reasonTitle, const std::string& reason) override;
    void onMOTDOrBackendAPIFailWithTextExplanation(const std::string& messageId, const std::string& reason,
                                                   const std::string& title, const std::string& message,
                                                   const std::string& url, const std::string& urlText) override;
    void protectionLogConfigResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply) override;
    void protectionLogDataResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply) override;
    void onConnectionHealthCheckRequestCompleted(bool healthy) override;
    bool hasQueuedBackendMessage() const { return mBackendMessages.hasQueued(); }
    // How many backend message ids the agent remembers for acknowledgements.
    static constexpr size_t kKnownBackendMessageIds = 32;
    // The companion object's way to the neighbours it drives.
    IVELAgentProvisioning& provisioningClient() { return *mCollaborators.provisioning; }
    IVELAgentHelperToolClient& helperToolClient() { return *mCollaborators.helperTool; }
    IVELNetworkAddressSource& addressSource() { return *mCollaborators.addresses; }
    SettingsManager& settingsManager() { return mSettings; }


    // The route monitor's reports, forwarded to the network checks.
    void routingModified(bool trafficToTunnel) override;
    void gatewayAdded(uint64_t gateway, bool scoped) override;
    void gatewayRemoved(uint64_t gateway, bool scoped) override;
    void checkRoutesAsync() override;

    // Sleep and wake, user switches and captive-portal results.
    // The power callback's entry points (main thread).
    void handlePowerEvent(PowerEvent event);
    void handleSystemWillSleep();
    void handleSystemPoweredOn();
    void telemetryListenerUpdated();
    // Body of the "connectedcheck" task.
    void timerChecksWhileConnected();
    void onCaptivePortalCheckCompleted(bool isCaptivePortal, bool netProblem) override;
    // Where the console user's name comes from (the platform's session
    // module unless a test sets its own); process-wide, as is the user
    // remembered by the connected checks.
    static void setConsoleUserSource(std::function<std::string()> source);
    static constexpr int kErrorNoCredentialsCaptivePortal = 103;
    static constexpr int kErrorConnectionBlocked = 110;
    static constexpr int kErrorRoutingLost = 128;
    static constexpr int kErrorCaptivePortal = 129;
    static constexpr int64_t kWakeRetimeMarginMs = 30000;

private:
    void handleSleepStateChangeAsync();
    void handleSleepStateChange();
    bool startCaptivePortalCheck();
    // Serialises the two power entry points (main thread) with each other.
    std::recursive_mutex mPowerMutex;

private:
    void handleVpnStartedConnecting(VELVpnState oldState);
    void handleSuccessfulVpnConnect();
    void handleVpnOff();
    void resetAutoRetries();
    bool giveUpReconnect(int errorCode);
    void checkConnectionHealth();
    void initializeSpecialSettings();
    void removeIpSecCertificate();
    bool hasClients() const;

    // IVELAgentHost, for the request handlers.
    std::string getCurrentSiteIdOrDefault() override;
    void restartDelayedConnecting(int64_t delayMs) override;
    bool isCurrentAgent() const override;

    std::shared_ptr<VEL::TaskScheduler> mScheduler;
    PvpnAgentCollaborators mCollaborators;
    SettingsManager& mSettings;
    // Every event goes out through the client IPC server's senders (after
    // mSettings: its initializer has checked that the sink exists).
    VELIpcEventSender mEvents{*mCollaborators.events};
    // One backend message held back while no client is connected.
    VELBackendMessageQueue mBackendMessages{mEvents};

    std::atomic<bool> mShuttingDown{false};
    std::atomic<bool> mManuallyTurnedOff{false};
    std::atomic<VELVpnState> mVpnState{kVpnStateNotStarted};

    VELTrafficCounter mTraffic;
    bool mReadyForProvisioningUpdates = false;

    int32_t mAutoRetryCount = 0;
    VELBackoffDelay mAutoRetryBackoff;
    std::atomic<bool> mDelayedConnectingPending{false};
    std::atomic<bool> mSettingDelayedConnecting{false};
    std::atomic<int> mHealthCheckState{0};

    // The protocol objects and the current type.
    VELAgentProtocols mProtocols{*mCollaborators.protocolFactory, *this, *this};

    // Client requests: throttles of the status polls (scheduler-clock microseconds).
    int64_t mLastForegroundStatusRequest = 0;
    int64_t mLastBackgroundStatusRequest = 0;
    int64_t mLastStatusRequestWithResult = 0;

    // Provisioning results and backend messages.
    void handleProvisioningError(PvpnError error, int requestType, int httpStatus, const std::string& requestId);
    void handleSiteListUpdated();
    void handleSiteConfigChangeWhileConnected();
    bool mBackendConnectionLost = false;
    // Ids of the backend messages handed on in this run, oldest first. A
    // client's acknowledgement names the settings key written, so only these
    // are accepted.
    std::deque<std::string> mKnownBackendMessageIds;
    bool isKnownBackendMessageId(const std::string& messageId) const;
    bool acceptsBackendMessageAcknowledgement(const std::string& messageId) const;

    std::unique_ptr<VELAgentPrivate> d;

    // The request handlers, after everything they use.
    VELAgentProtectionSettings mProtectionSettings;
    VELAgentSites mSites;
    VELAgentTrustedNetworks mTrustedNetworks;
    VELAgentUpdateHandOver mUpdateHandOver;
    VELAgentNetworkChecks mNetworkChecks;
};
