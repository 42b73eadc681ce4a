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
#pragma once

#include "common/VELBackoffDelay.h"
#include "engine/core/IVELServiceStateControl.h"
#include "engine/core/IVELServiceStateProvider.h"
#include "engine/core/PvpnAgentCollaborators.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "ipc/VELSiteListJson.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class VELAgentPrivate;
class VELIpcMessageBase;
class VELIpcMessageErrorInfo;

class PvpnAgent : public IVELServiceStateProvider, public IVELServiceStateControl {
public:
    // VPN states.
    static constexpr int kVpnStateError = 4001;
    static constexpr int kVpnStateNotStarted = 4002;
    static constexpr int kVpnStateConnecting = 4003;
    static constexpr int kVpnStateOff = 4004;
    static constexpr int kVpnStateConnected = 4005;

    // Error codes the agent produces or acts on (clients interpret them).
    static constexpr int kErrorConnectInErrorState = 102;
    static constexpr int kErrorSetupFailed = 105;
    static constexpr int kErrorMissingData = 106;
    static constexpr int kErrorNoCurrentSite = 109;
    static constexpr int kErrorFatalConnect = 112;
    static constexpr int kErrorRepeatedConnect = 113;
    static constexpr int kErrorConnectCallFailed = 125;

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
    void sendStatisticsUpdate();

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
    void setVpnState(int state) override;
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

    int vpnState() const { return mVpnState.load(); }

    // Connect, reconnect and disconnect.
    void setDelayedVpnConnecting(int64_t delayMs);
    void startDelayedConnectingTimer(int64_t delayMs);
    void stopDelayedConnecting();
    void disconnectVpn();
    void vpnReconnectAsync();

    // Protocol selection.
    void updateAvailableVpnProtocols();
    int currentProtocolType() const { return mCurrentProtocolType; }
    // Protocol types present, ascending.
    std::vector<int> protocolTypes() const;

    // Client requests that drive the VPN.
    void uiConnectVpn(const std::string& siteId);
    void uiDisconnectVpn();
    void uiSetVpnProtocol(int protocolValue);

    // Status notifications.
    void notifyCurrentServiceStatus();
    void notifyError(VELIpcMessageErrorInfo& error);
    void notifyError(int errorCode);
    void notifyServerRequestFailure(const std::string& requestId, int error, int httpCode);
    void notifyConnectionRestored();
    // Protocol types as clients see them: 1, 3 and 4 unchanged, anything else 0.
    static int convertVpnProtocol(int protocolType);

    const VELSiteConfigPriv& currentSite() const { return mCurrentSite; }
    void setCurrentSite(const VELSiteConfigPriv& site) { mCurrentSite = site; }
    VELAgentPrivate& privatePart() { return *d; }
    int autoRetryCount() const { return mAutoRetryCount; }

private:
    void handleVpnStartedConnecting(int oldState);
    void handleSuccessfulVpnConnect();
    void handleVpnOff();
    void resetAutoRetries();
    bool giveUpReconnect(int errorCode);
    void checkConnectionHealth();
    void initializeSpecialSettings();
    void removeIpSecCertificate();
    // Serialises a catalogue event and sends it as type 2 (nothing when it
    // does not serialise).
    void sendToClients(VELIpcMessageBase& message);
    bool hasClients() const;
    std::shared_ptr<IVELVpnProtocolBase> makeProtocol(int type);

    std::shared_ptr<VEL::TaskScheduler> mScheduler;
    PvpnAgentCollaborators mCollaborators;
    SettingsManager& mSettings;

    std::atomic<bool> mShuttingDown{false};
    std::atomic<bool> mManuallyTurnedOff{false};
    std::atomic<int> mVpnState{kVpnStateNotStarted};
    VELSiteConfigPriv mCurrentSite;

    int64_t mTrafficIn = 0;
    int64_t mTrafficOut = 0;
    int64_t mLastBytesIn = 0;
    int64_t mLastBytesOut = 0;
    bool mReadyForProvisioningUpdates = false;

    int32_t mAutoRetryCount = 0;
    VELBackoffDelay mAutoRetryBackoff;
    std::atomic<bool> mDelayedConnectingPending{false};
    std::atomic<bool> mSettingDelayedConnecting{false};
    std::atomic<int> mHealthCheckState{0};

    std::map<int, std::shared_ptr<IVELVpnProtocolBase>> mProtocols;
    int mCurrentProtocolType = IVELVpnProtocolBase::kTypeOpenVpnUdp;

    std::unique_ptr<VELAgentPrivate> d;
};
