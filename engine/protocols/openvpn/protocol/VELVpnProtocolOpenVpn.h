// VELVpnProtocolOpenVpn: the OpenVPN tunnel as the agent drives it.
//
// A connect writes the configuration text for the site, has the privileged
// helper start openvpn and hand it that text, and from then on turns what
// openvpn reports over the management interface (the server this object
// owns, listening from initialize on) into the agent's VPN states, restarts
// and retries. The helper reports openvpn's end through the termination
// callback; only the end of the openvpn this object started counts.
//
// Everything runs on the agent's scheduler thread, which connectVpn blocks
// while the gateway name resolves and while it waits for the helper's two
// replies. Those waits are bounded (a helper that is alive but silent would
// otherwise freeze the scheduler for good); a missing reply counts as the
// helper's refusal. The termination callback runs on the helper client's
// thread and only posts a task.
//
// Only the helper that started openvpn can report its end: after a helper
// restart the running openvpn is no child of the new one. When openvpn's
// management connection closes and no report follows within a grace time,
// an openvpn of ours that is gone counts as ended (with an unknown, non-zero
// exit code), so the engine never stays connected to a tunnel that is gone.
//
// Only the agent's current protocol acts: almost every operation first asks
// the agent's isVpnOperationsAllowed.
#pragma once

#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/protocols/openvpn/config/VELOpenVpnConfig.h"
#include "engine/protocols/openvpn/management/IManagementInterfaceObserver.h"
#include "engine/protocols/openvpn/management/MIServerImpl.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class IVELOpenVpnHelperTool;
class IVELServiceStateControl;
class IVELServiceStateProvider;
class SettingsManager;
class VELAllowedAddresses;

class VELVpnProtocolOpenVpn : public IVELVpnProtocolBase, public IManagementInterfaceObserver {
public:
    // What the product takes from its surroundings and tests replace.
    struct Options {
        std::shared_ptr<IVELOpenVpnHelperTool> helper;
        // The configuration's settings, certificates, key, device values and
        // "DefaultSite"; this object fills in what it knows itself (the
        // agent's state, the management socket, the key pass phrase, the
        // helper's kill-switch status, running due tasks).
        VELOpenVpnConfigEnvironment configEnvironment;
        OmHostLookup::Factory lookups;
        // The gateway addresses the kill switch lets through.
        std::shared_ptr<VELAllowedAddresses> allowedAddresses;
        // Empty: the engine's management socket.
        std::string managementSocketPath;
        // What the openvpn executable must meet; empty: the plugin's peer
        // requirement.
        MIServerImpl::RequirementSource peerRequirement;
        // How long each of the helper's two replies may take: well above the
        // helper client's own 10-second command limit, so only a helper that
        // stopped answering reaches it.
        std::chrono::milliseconds helperReplyLimit{60000};
        // How long terminateOpenVpn waits for openvpn to end.
        std::chrono::milliseconds terminateLimit{10000};
        // How long after openvpn's management connection closed the helper's
        // report of its end may take before a vanished openvpn counts as
        // ended without one.
        std::chrono::milliseconds unreportedEndGrace{5000};
    };

    VELVpnProtocolOpenVpn(SettingsManager* settings, IVELServiceStateProvider& stateProvider,
                          IVELServiceStateControl& stateControl, Options options, bool isSecondary);
    VELVpnProtocolOpenVpn(const VELVpnProtocolOpenVpn&) = delete;
    VELVpnProtocolOpenVpn& operator=(const VELVpnProtocolOpenVpn&) = delete;
    ~VELVpnProtocolOpenVpn() override;

    // IVELVpnProtocolBase
    bool initialize() override;
    int getProtocolId() const override;
    int getProtocolType() const override;
    bool connectVpn(const VELSiteConfigPriv& site, const std::string& localIdentifier) override;
    bool disconnectVpn() override;
    bool restartVpn() override;
    bool canStartVpn() override;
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
    bool isDnsBypassAllowed() override;
    bool isDnsRestoreNeeded() override;
    int getMaxAutoRetries() override;
    void handleSleepStateChange(bool inSleep) override;
    void handleConnectedStatePeriodicOperations() override;
    bool getVpnAddressDetails(std::string& publicIp, std::string& privateIp) override;
    int getProtocolStatus(VELProtocolStatus& status) override;
    int saveProtocolConfiguration(const VELSiteConfigPriv& site, const std::string& localIdentifier) override;
    void handleTelemetryListenerUpdated() override;

    // IManagementInterfaceObserver
    void VPNStateChanged(const VPNState& state) override;
    void managementInterfaceError(PvpnError code) override;
    void updateTrafficCount(long long bytesIn, long long bytesOut) override;
    void exitForUpdateRequested() override;
    void networkChangeHandled() override;
    void changeRoutesHandled(int ret, unsigned givenGateway, unsigned storedGateway) override;
    void managementClientDisconnected(int64_t pid) override;

    // Stops openvpn and waits (bounded) for it to end, running the
    // scheduler's due tasks meanwhile.
    void terminateOpenVpn();
    // An openvpn of ours runs under the pid the management server holds.
    bool isOpenVPNProcessReallyRunning();
    // The helper's report that openvpn `pid` ended (any thread).
    void openvpnTerminated(int pid, int exitCode);

    MIServerImpl& managementServer() { return *m_managementServer; }
    int64_t openVpnPid() const { return m_openVpnPid; }
    uint32_t gatewayAddress() const { return m_gatewayAddress; }

protected:
    // The TCP-only object admits TCP connection entries alone.
    void setUdpAllowed(bool allowed) { m_udpAllowed = allowed; }

private:
    bool operationsAllowed();
    bool createOpenVpnConfig(const VELSiteConfigPriv& site);
    bool launchOpenVpn();
    void switchPacketFilterOff();
    void handleOpenVpnTerminated(int exitCode);
    void checkUnreportedEnd(int64_t pid);
    void setVpnAddressDetails(const std::string& privateIp, const std::string& publicIp);
    std::unique_ptr<VELOpenVpnConfig> makeConfig();

    SettingsManager* m_settings;
    IVELServiceStateProvider& m_stateProvider;
    IVELServiceStateControl& m_stateControl;
    Options m_options;
    bool m_udpAllowed = true;
    const bool m_tcpAllowed = true;
    bool m_launching = false;
    bool m_terminating = false;
    bool m_connecting = false;
    std::unique_ptr<MIServerImpl> m_managementServer;
    std::unique_ptr<VELOpenVpnConfig> m_config;
    std::shared_ptr<VELSiteConfigPriv> m_currentSite;
    uint32_t m_gatewayAddress = 0;
    std::atomic<int64_t> m_openVpnPid{0};
    std::string m_privateIp;
    std::string m_publicIp;
    // What the helper's termination callback holds: it outlives this object,
    // so a report that arrives while the object goes finds it gone instead of
    // posting for a dead object.
    struct Life {
        std::mutex mutex;
        VELVpnProtocolOpenVpn* self = nullptr;
    };
    std::shared_ptr<Life> m_life;
};
