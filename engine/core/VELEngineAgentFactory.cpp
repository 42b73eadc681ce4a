#include "engine/core/VELEngineAgentFactory.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "engine/core/IPCManager.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/VELEngineConstants.h"
#include "engine/core/VELEngineProvisioning.h"
#include "engine/core/VELDeviceInfoProvider.h"
#include "engine/core/VELHostAddressSource.h"
#include "engine/core/VELVpnStatusMonitor.h"
#include "engine/protocols/VELAllowedAddresses.h"
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"
#include "engine/protocols/netservices/VELCaptivePortalDetectionFactory.h"
#include "engine/protocols/killswitch/VELDnsHelper.h"
#include "engine/protocols/killswitch/VELKillswitchHandler.h"
#include "engine/protocols/openvpn/protocol/VELOpenVpnHelperToolLink.h"
#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpnTcp.h"
#include "engine/provisioning/VELHelperToolCredentialsClient.h"
#include "engine/provisioning/VELHelperToolWait.h"
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/network/VELNetworkInfoProvider.h"
#include "platform/paths/OmPaths.h"
#include "sdk/helpertool/VELHelperToolClient.h"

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

// The helper's commands the agent calls, over the process's helper-tool
// client. The helper runs the tunnel, so the tunnel's interface name is
// asked of it. Each waits at most the helper command time-out.
class VELEngineHelperCommands : public IVELAgentHelperToolClient {
public:
    bool setupNetwork(bool forVpn) override { return VELHelperToolClient::instance().setupNetwork(forVpn); }
    void startUpgrade(const std::string& installerPath, std::function<void(bool)> completion) override
    {
        const VELHelperToolClientEventArgs answer = waitForHelperRecord<VELHelperToolClientEventArgs>(
            "startUpgrade", VELHelperToolCredentialsClient::kDefaultTimeLimit,
            [&](auto reply) { VELHelperToolClient::instance().startUpgrade(installerPath, std::move(reply)); });
        if (completion)
            completion(answer.isSuccess());
    }
    void setAboutToInstallUpdateCallback(std::function<void()> callback) override
    {
        VELHelperToolClient::instance().setAboutToInstallUpdateCallback(std::move(callback));
    }
    std::string getVpnInterfaceName() override { return VELHelperToolClient::instance().getVpnInterfaceName(); }
};
// A protocol this build does not have (IKEv2), or the test-only stand-in.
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

// The tunnel protocols: OpenVPN over UDP and over TCP only through the
// helper's commands, and IKEv2 where IPsec is supported. With the test-only
// stand-in every type is the stand-in.
class VELEngineProtocolFactory : public IVELVpnProtocolFactory {
public:
    VELEngineProtocolFactory(VELEngineProtocol::Mode mode, SettingsManager* settings,
                             std::shared_ptr<IVELOpenVpnHelperTool> helper,
                             std::shared_ptr<VELAllowedAddresses> allowedAddresses)
        : m_mode(mode), m_settings(settings), m_helper(std::move(helper)),
          m_allowedAddresses(std::move(allowedAddresses))
    {
    }
    std::shared_ptr<IVELVpnProtocolBase> createProtocol(int type, IVELServiceStateProvider& state,
                                                        IVELServiceStateControl& control) override
    {
        if (m_mode == VELEngineProtocol::Mode::Unavailable) {
            if (type == IVELVpnProtocolBase::kTypeOpenVpnUdp)
                return std::make_shared<VELVpnProtocolOpenVpn>(m_settings, state, control, openVpnOptions(), false);
            if (type == IVELVpnProtocolBase::kTypeOpenVpnTcp)
                return std::make_shared<VELVpnProtocolOpenVpnTcp>(m_settings, state, control, openVpnOptions());
            // IKEv2 through the personal VPN client and the IKE agent, where
            // the host supports IPsec.
            if (type == IVELVpnProtocolBase::kTypeIkev2) {
                if (!m_settings || !m_settings->isIpSecSupported())
                    return nullptr;
                return std::make_shared<VELVpnProtocolIpSecMac>(m_settings, &state, &control);
            }
        }
        return std::make_shared<VELEngineProtocol>(type, m_mode, state, control);
    }

private:
    VELVpnProtocolOpenVpn::Options openVpnOptions()
    {
        VELVpnProtocolOpenVpn::Options options;
        options.helper = m_helper;
        options.allowedAddresses = m_allowedAddresses;
        options.configEnvironment.withSettingsManager();
        options.configEnvironment.deviceId = [] { return VELDeviceInfoProvider::instance().getDeviceId(); };
        options.configEnvironment.hardwareValue = [] { return VELDeviceInfoProvider::instance().getHardwareValue(); };
        return options;
    }

    const VELEngineProtocol::Mode m_mode;
    SettingsManager* m_settings;
    const std::shared_ptr<IVELOpenVpnHelperTool> m_helper;
    // The gateway addresses the configuration resolved, for the kill switch.
    const std::shared_ptr<VELAllowedAddresses> m_allowedAddresses;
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
    provisioningOptions.helper = std::make_shared<VELHelperToolCredentialsClient>(VELHelperToolClient::instance());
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
    // One list of gateway addresses: the OpenVPN configuration fills it,
    // the kill switch lets it through.
    auto allowedAddresses = std::make_shared<VELAllowedAddresses>();
    auto killswitch = std::make_shared<VELKillswitchHandler>(*settings, allowedAddresses);
    c.killswitch = killswitch;
    c.dnsHelper = std::make_shared<VELDnsHelper>();
    c.helperTool = helperCommands;
    c.statusMonitor = statusMonitor;
    // Addresses of the current protocol's own tunnel are left out, or the
    // tunnel coming up would look like a new host address; the helper names
    // the tunnel it runs when the protocol does not.
    auto addresses =
        std::make_shared<VELHostAddressSource>([helperCommands] { return helperCommands->getVpnInterfaceName(); });
    c.addresses = addresses;
    c.protocolFactory = std::make_shared<VELEngineProtocolFactory>(mode, settings, std::make_shared<VELOpenVpnHelperToolLink>(),
                                                           allowedAddresses);
    c.captivePortal = std::make_shared<VELCaptivePortalDetectionFactory>(VELCaptivePortalDetection::ProbeHosts{
        VELConstants::kCaptivePortalProbeHost1, VELConstants::kCaptivePortalProbeHost2});
    auto agent = std::make_shared<PvpnAgent>(std::move(scheduler), std::move(c));
    killswitch->attach(*agent);
    statusMonitor->attach(agent.get(), agent.get());
    addresses->attach(agent.get());
    provisioning->attach(*agent);
    events->bindAgent(*agent);
    return agent;
}
