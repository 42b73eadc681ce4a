#include "engine/core/VELEngineAgentFactory.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "engine/core/IPCManager.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/VELEngineConstants.h"
#include "engine/core/VELEngineProvisioning.h"
#include "engine/core/VELHelperToolClient.h"
#include "engine/core/VELHostAddressSource.h"
#include "engine/core/VELVpnStatusMonitor.h"
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"
#include "engine/protocols/netservices/VELCaptivePortalDetectionFactory.h"
#include "engine/provisioning/VELHelperToolCredentialsClient.h"
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/network/VELNetworkInfoProvider.h"
#include "platform/paths/OmPaths.h"

#include <cstdlib>
#include <string>

namespace {

// The agent's events reach every registered client through the client IPC
// server and IPCManager; starting it begins serving client requests.
class VELServiceEventSink : public IVELAgentEventSink {
public:
    VELServiceEventSink(VEL::TaskScheduler* scheduler, IPCManager& ipcManager)
        : m_ipcManager(ipcManager), m_server(std::make_unique<UiIpcServer>(scheduler, ipcManager, serverOptions()))
    {
    }
    void bindAgent(PvpnAgent& agent) { m_observer = &agent; }
    bool start() override { return m_observer && m_server->addObserver(m_observer); }
    size_t clientCount() const override { return m_ipcManager.clientCount(); }
    void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t messageType) override
    {
        m_ipcManager.sendEventToClients(bytes, messageType);
    }
    void sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes, int64_t messageType) override
    {
        m_ipcManager.sendEventToUser(userId, bytes, messageType);
    }

private:
    // "get_networks" is answered with the host's networks and the trusted
    // ones, read afresh for each request on the asking connection's queue.
    static UiIpcServer::Options serverOptions()
    {
        UiIpcServer::Options options;
        options.networks = [] { return VELNetworkInfoProvider().fillNetworks(); };
        return options;
    }

    IPCManager& m_ipcManager;
    IVELIpcServerObserver* m_observer = nullptr;
    std::unique_ptr<UiIpcServer> m_server;
};

// Places of neighbours this build does not have.
class VELInertKillswitch : public IVELKillswitchHandler {
public:
    void startBlockingIfNeeded(bool) override {}
    void removeBlockIfNotNeeded() override {}
    void handleConnectedStateBlocking(bool) override {}
    bool setLoweredProtectionEnabled(bool enabled) override
    {
        const bool changed = m_lowered != enabled;
        m_lowered = enabled;
        return changed;
    }
    bool isLoweredProtectionEnabled() const override { return m_lowered; }
    void setInitialBlocking(bool) override {}
    bool hasAllowedAddresses() const override { return true; }

private:
    bool m_lowered = false;
};
class VELInertDnsHelper : public IVELDnsHelper {
public:
    bool restoreDnsSettings() override { return false; }
};
// The helper's commands the agent calls. The helper runs the tunnel, so the
// tunnel's interface name is asked of it; the network set-up and the update
// hand-over are not served by the helper yet and answer "refused".
class VELEngineHelperCommands : public IVELAgentHelperToolClient {
public:
    bool setupNetwork(bool) override { return false; }
    void startUpgrade(const std::string&, std::function<void(bool)> completion) override
    {
        if (completion)
            completion(false);
    }
    void setAboutToInstallUpdateCallback(std::function<void()>) override {}
    std::string getVpnInterfaceName() override { return VELHelperToolClient::instance().getVpnInterfaceName(); }
};
// The tunnel protocol: unavailable in this build, or the test-only stand-in.
class VELEngineProtocol : public IVELVpnProtocolBase {
public:
    enum class Mode { Unavailable, StandInUp, StandInFailInit };
    VELEngineProtocol(int type, Mode mode, IVELServiceStateProvider& state, IVELServiceStateControl& control)
        : m_type(type), m_mode(mode), m_state(state), m_control(control)
    {
    }
    ~VELEngineProtocol() override
    {
        if (auto scheduler = m_control.scheduler())
            scheduler->cancelTasksOfOwner(this);
    }
    bool initialize() override { return m_mode != Mode::StandInFailInit; }
    int getProtocolId() const override { return m_type == kTypeOpenVpnUdp ? 300 : m_type == kTypeOpenVpnTcp ? 200 : 100; }
    int getProtocolType() const override { return m_type; }
    bool connectVpn(const VELSiteConfigPriv& site, const std::string&) override
    {
        if (m_mode == Mode::Unavailable) {
            OMLOG(OM::LogError) << "no tunnel protocol in this build";
            return false;
        }
        OMLOG(OM::LogInfo) << "stand-in tunnel connecting to " << site.id;
        m_control.scheduler()->postTask(std::make_unique<VEL::UniqueFuncTask>(
                                            "standintunnelup",
                                            [this] {
                                                if (m_state.isVpnConnecting() && m_state.isVpnOperationsAllowed(*this))
                                                    m_control.setVpnState(VELVpnState::VpnConnected);
                                            },
                                            this),
                                        300);
        return true;
    }
    bool disconnectVpn() override
    {
        m_control.scheduler()->cancelTasksOfOwner(this);
        return m_mode != Mode::Unavailable;
    }
    bool restartVpn() override { return true; }
    bool canStartVpn() override { return true; }
    void handleIpAddressChanged() override {}
    bool handleRouteLost() override { return false; }
    std::string getInterfaceIdentifier() override { return std::string(); }
    void releaseAllResources() override { m_control.scheduler()->cancelTasksOfOwner(this); }
    bool removeConfiguration() override { return false; }
    void ensureFullyDisconnected() override {}
    bool isDriverInstallationNeeded() override { return false; }
    void handleAddedGateway(unsigned long) override {}
    void handleRemovedGateway() override {}
    int routingProblemDetectionDelayInMsecs() override { return 25000; }
    bool isDnsBypassAllowed() override { return m_type == kTypeIkev2; }
    bool isDnsRestoreNeeded() override { return false; }
    int getMaxAutoRetries() override { return 1; }
    void handleSleepStateChange(bool) override {}
    void handleConnectedStatePeriodicOperations() override
    {
        // Marks each connected check, so tests can tell the checks apart.
        if (m_mode != Mode::Unavailable)
            OMLOG(OM::LogInfo) << "stand-in tunnel periodic check";
    }
    bool getVpnAddressDetails(std::string&, std::string&) override { return false; }
    int getProtocolStatus(VELProtocolStatus& status) override
    {
        status.protocolType = m_type;
        return 0;
    }
    int saveProtocolConfiguration(const VELSiteConfigPriv&, const std::string&) override { return 0; }
    void handleTelemetryListenerUpdated() override {}

private:
    const int m_type;
    const Mode m_mode;
    IVELServiceStateProvider& m_state;
    IVELServiceStateControl& m_control;
};

class VELEngineProtocolFactory : public IVELVpnProtocolFactory {
public:
    explicit VELEngineProtocolFactory(VELEngineProtocol::Mode mode) : m_mode(mode) {}
    std::shared_ptr<IVELVpnProtocolBase> createProtocol(int type, IVELServiceStateProvider& state,
                                                        IVELServiceStateControl& control) override
    {
        // IKEv2 through the personal VPN client and the IKE agent, where the
        // host supports IPsec (the stand-in tunnel stays for every type).
        if (type == IVELVpnProtocolBase::kTypeIkev2 && m_mode == VELEngineProtocol::Mode::Unavailable) {
            SettingsManager* settings = SettingsManager::initialize();
            if (!settings || !settings->isIpSecSupported())
                return nullptr;
            return std::make_shared<VELVpnProtocolIpSecMac>(settings, &state, &control);
        }
        return std::make_shared<VELEngineProtocol>(type, m_mode, state, control);
    }

private:
    const VELEngineProtocol::Mode m_mode;
};

// Test-only, with the stand-in tunnel: a site id the backend's list does
// not hold still names a stand-in site, so tests without a backend can
// drive the VPN states.
class VELStandInSitesProvisioning : public VELEngineProvisioning {
public:
    using VELEngineProvisioning::VELEngineProvisioning;
    VELSiteConfigPriv getSiteConfigById(const std::string& siteId) const override
    {
        VELSiteConfigPriv site = VELEngineProvisioning::getSiteConfigById(siteId);
        if (site.id.empty() && !siteId.empty()) {
            site.id = siteId;
            site.name = "Stand-in " + siteId;
        }
        return site;
    }
};

VELEngineProtocol::Mode protocolMode()
{
    const char* value = std::getenv("OMVPN_TEST_STANDIN_TUNNEL");
    const std::string mode = value ? value : "";
    if (mode == "up")
        return VELEngineProtocol::Mode::StandInUp;
    if (mode == "fail-init")
        return VELEngineProtocol::Mode::StandInFailInit;
    return VELEngineProtocol::Mode::Unavailable;
}

} // namespace

std::shared_ptr<PvpnAgent> VELEngineAgentFactory::createAgent(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                              IPCManager& ipcManager)
{
    SettingsManager* settings = SettingsManager::initialize();
    if (!settings)
        return nullptr;
    const VELEngineProtocol::Mode mode = protocolMode();
    if (mode != VELEngineProtocol::Mode::Unavailable)
        OM::Log(OM::LogWarning, "createAgent") << "test stand-in tunnel in use";
    auto events = std::make_shared<VELServiceEventSink>(scheduler.get(), ipcManager);

    VELEngineProvisioning::Options provisioningOptions;
    provisioningOptions.helper =
        std::make_shared<VELHelperToolCredentialsClient>(VELHelperToolClient::helperServiceName());
    provisioningOptions.flagCacheFolder = OmPaths::join(SettingsManager::credentialsPath(), "SiteFlags");
    std::shared_ptr<VELEngineProvisioning> provisioning =
        mode == VELEngineProtocol::Mode::Unavailable
            ? std::make_shared<VELEngineProvisioning>(scheduler, std::move(provisioningOptions))
            : std::make_shared<VELStandInSitesProvisioning>(scheduler, std::move(provisioningOptions));

    // The helper runs the tunnel, so the monitor asks it for the tunnel's
    // interface (the protocol knows none for OpenVPN).
    auto helperCommands = std::make_shared<VELEngineHelperCommands>();
    auto statusMonitor = std::make_shared<VELVpnStatusMonitor>(
        *settings, [helperCommands] { return helperCommands->getVpnInterfaceName(); });

    PvpnAgentCollaborators c;
    c.settings = settings;
    c.provisioning = provisioning;
    c.events = events;
    c.killswitch = std::make_shared<VELInertKillswitch>();
    c.dnsHelper = std::make_shared<VELInertDnsHelper>();
    c.helperTool = helperCommands;
    c.statusMonitor = statusMonitor;
    // Addresses of the current protocol's own tunnel are left out, or the
    // tunnel coming up would look like a new host address.
    auto addresses = std::make_shared<VELHostAddressSource>();
    c.addresses = addresses;
    c.protocolFactory = std::make_shared<VELEngineProtocolFactory>(mode);
    c.captivePortal = std::make_shared<VELCaptivePortalDetectionFactory>(VELCaptivePortalDetection::ProbeHosts{
        VELConstants::kCaptivePortalProbeHost1, VELConstants::kCaptivePortalProbeHost2});
    auto agent = std::make_shared<PvpnAgent>(std::move(scheduler), std::move(c));
    statusMonitor->attach(agent.get(), agent.get());
    addresses->attach(agent.get());
    provisioning->attach(*agent);
    events->bindAgent(*agent);
    return agent;
}
