// VELVpnProtocolIpSecMac: the engine's IKEv2 protocol.
//
// It never touches a tunnel itself. Connecting saves the personal VPN
// configuration with on demand through VELPersonalVpnRequestor, which hands
// it to the IKE agent; disconnecting asks the agent to disconnect. Every
// status the agent reports is turned into the agent's VPN state on the
// scheduler thread (VELIpSecStatusActions). While the engine stays in
// "connecting" the object schedules its own reconnects with a growing wait
// (VELIpSecReconnectBackoff). The traffic counters are those of the "ipsec"
// interface that carries the default route.
//
// Threads: every IVELVpnProtocolBase operation, the status handling and the
// reconnect task run on the scheduler thread. The status notification
// arrives on a thread of the personal VPN client; it only records the
// status (under the private record's lock) and posts the handling.
//
// Lifetime: releaseAllResources ends this object's activity: its status
// handler is removed, its scheduler tasks are cancelled, and a reconnect
// task of it that still runs does nothing. The mark is the object's own, so
// an IKEv2 object that the agent adds again later reconnects as usual.
#pragma once

#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/protocols/ikev2/VELIpSecReconnectBackoff.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class IVELServiceStateControl;
class IVELServiceStateProvider;
class SettingsManager;
class VELPersonalVpnRequestor;
struct VELIpSecStatusNote;
struct VELVpnProtocolIpSecMacPrivate;

class VELVpnProtocolIpSecMac : public IVELVpnProtocolBase {
public:
    static constexpr int kProtocolId = 100;
    // The one pending reconnect of the object, replaced by each scheduling.
    static constexpr const char* kReconnectTaskName = "ipsecMacTryReconnect";
    // Counters are read at most this often by the periodic operation.
    static constexpr int64_t kTrafficUpdateIntervalMicros = 20'000'000;

    // Seams; production uses the defaults.
    struct Options {
        // Null: the client's process-wide requestor.
        std::shared_ptr<VELPersonalVpnRequestor> requestor;
        // The display name of the saved configuration; empty function: the
        // plugin's VPN description.
        std::function<std::string()> connectionDescription;
        // The first random wait of the reconnect back-off.
        VELIpSecReconnectBackoff::RandomSource random;
    };

    VELVpnProtocolIpSecMac(SettingsManager* settings, IVELServiceStateProvider* stateProvider,
                           IVELServiceStateControl* stateControl);
    VELVpnProtocolIpSecMac(SettingsManager* settings, IVELServiceStateProvider* stateProvider,
                           IVELServiceStateControl* stateControl, Options options);
    ~VELVpnProtocolIpSecMac() override;
    VELVpnProtocolIpSecMac(const VELVpnProtocolIpSecMac&) = delete;
    VELVpnProtocolIpSecMac& operator=(const VELVpnProtocolIpSecMac&) = delete;

    bool initialize() override;
    int getProtocolId() const override { return kProtocolId; }
    int getProtocolType() const override { return kTypeIkev2; }
    bool connectVpn(const VELSiteConfigPriv& site, const std::string& localIdentifier) override;
    bool disconnectVpn() override;
    bool restartVpn() override;
    bool canStartVpn() override { return true; }
    void handleIpAddressChanged() override;
    bool handleRouteLost() override;
    std::string getInterfaceIdentifier() override;
    void releaseAllResources() override;
    bool removeConfiguration() override;
    void ensureFullyDisconnected() override;
    bool isDriverInstallationNeeded() override;
    void handleAddedGateway(unsigned long gateway) override;
    void handleRemovedGateway() override;
    int routingProblemDetectionDelayInMsecs() override;
    bool isDnsBypassAllowed() override { return true; }
    bool isDnsRestoreNeeded() override { return false; }
    int getMaxAutoRetries() override;
    void handleSleepStateChange(bool inSleep) override;
    void handleConnectedStatePeriodicOperations() override;
    bool getVpnAddressDetails(std::string& publicIp, std::string& privateIp) override;
    int getProtocolStatus(VELProtocolStatus& status) override;
    int saveProtocolConfiguration(const VELSiteConfigPriv& site, const std::string& localIdentifier) override;
    void handleTelemetryListenerUpdated() override;

    // What the object last saved and last reported; scheduler thread.
    const VELSiteConfigPriv& currentSite() const { return mCurrentSite; }
    const VELIpSecReconnectBackoff& reconnectBackoff() const { return mBackoff; }

private:
    friend struct VELVpnProtocolIpSecMacPrivate;

    int saveProtocolConfiguration(const VELSiteConfigPriv& site, const std::string& localIdentifier, bool onDemand);
    void handleStatus(const VELIpSecStatusNote& note);
    void scheduleReconnectIfNeeded();
    void tryReconnect();
    void updateTrafficCountForCurrentConnection();
    void updateTelemetryListener();
    void updateProtocolStatus(int32_t statusNumber);
    void postStatus(const VELIpSecStatusNote& note);

    SettingsManager* const mSettings;
    IVELServiceStateProvider* const mStateProvider;
    IVELServiceStateControl* const mStateControl;
    VELSiteConfigPriv mCurrentSite;
    std::string mLocalIdentifier;
    int64_t mLastReportedBytesSent = 0;
    int64_t mLastReportedBytesReceived = 0;
    int64_t mLastTrafficUpdateTime = 0;
    const std::shared_ptr<VELVpnProtocolIpSecMacPrivate> d;
    VELIpSecReconnectBackoff mBackoff;
    VELProtocolStatus mProtocolStatus;
    std::function<std::string()> mConnectionDescription;
    // Set by releaseAllResources: this object's reconnect tasks do nothing.
    bool mResourcesReleased = false;
};
