#include "engine/core/VELEngineAgentFactory.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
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
    void startUpgrade(const std::string& installerPath, uint32_t requester,
                      std::function<void(bool)> completion) override
    {
        const VELHelperToolClientEventArgs answer = waitForHelperRecord<VELHelperToolClientEventArgs>(
            "startUpgrade", VELHelperToolCredentialsClient::kDefaultTimeLimit, [&](auto reply) {
                VELHelperToolClient::instance().startUpgrade(installerPath, requester, std::move(reply));
            });
        if (completion)
            completion(answer.isSuccess());
    }
    void setAboutToInstallUpdateCallback(std::function<void()> callback) override
    {
        VELHelperToolClient::instance().setAboutToInstallUpdateCallback(std::move(callback));
    }
    std::string getVpnInterfaceName() override { return VELHelperToolClient::instance().getVpnInterfaceName(); }
};

// The tunnel protocols: OpenVPN over UDP and over TCP only through the
// helper's commands, and IKEv2 where IPsec is supported. Any other type has
// no protocol object: the agent then keeps none for it.
class VELEngineProtocolFactory : public IVELVpnProtocolFactory {
public:
    VELEngineProtocolFactory(SettingsManager* settings, std::shared_ptr<IVELOpenVpnHelperTool> helper,
                             std::shared_ptr<VELAllowedAddresses> allowedAddresses)
        : m_settings(settings), m_helper(std::move(helper)), m_allowedAddresses(std::move(allowedAddresses))
    {
    }
    std::shared_ptr<IVELVpnProtocolBase> createProtocol(int type, IVELServiceStateProvider& state,
                                                        IVELServiceStateControl& control) override
    {
        if (type == IVELVpnProtocolBase::kTypeOpenVpnUdp)
            return std::make_shared<VELVpnProtocolOpenVpn>(m_settings, state, control, openVpnOptions(), false);
        if (type == IVELVpnProtocolBase::kTypeOpenVpnTcp)
            return std::make_shared<VELVpnProtocolOpenVpnTcp>(m_settings, state, control, openVpnOptions());
        // IKEv2 through the personal VPN client and the IKE agent, where the
        // host supports IPsec.
        if (type == IVELVpnProtocolBase::kTypeIkev2 && m_settings && m_settings->isIpSecSupported())
            return std::make_shared<VELVpnProtocolIpSecMac>(m_settings, &state, &control);
        OM::Log(OM::LogInfo, "createProtocol") << "No protocol of type:" << type;
        return nullptr;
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

    SettingsManager* m_settings;
    const std::shared_ptr<IVELOpenVpnHelperTool> m_helper;
    // The gateway addresses the configuration resolved, for the kill switch.
    const std::shared_ptr<VELAllowedAddresses> m_allowedAddresses;
};

} // namespace

std::shared_ptr<PvpnAgent> VELEngineAgentFactory::createAgent(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                              IPCManager& ipcManager)
{
    SettingsManager* settings = SettingsManager::initialize();
    if (!settings)
        return nullptr;
    auto events = std::make_shared<VELServiceEventSink>(scheduler.get(), ipcManager);

    VELEngineProvisioning::Options provisioningOptions;
    provisioningOptions.helper = std::make_shared<VELHelperToolCredentialsClient>(VELHelperToolClient::instance());
    provisioningOptions.flagCacheFolder = OmPaths::join(SettingsManager::credentialsPath(), "SiteFlags");
    auto provisioning = std::make_shared<VELEngineProvisioning>(scheduler, std::move(provisioningOptions));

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
    // the interface of the openvpn it runs.
    auto addresses =
        std::make_shared<VELHostAddressSource>([helperCommands] { return helperCommands->getVpnInterfaceName(); });
    c.addresses = addresses;
    c.protocolFactory = std::make_shared<VELEngineProtocolFactory>(
        settings, std::make_shared<VELOpenVpnHelperToolLink>(), allowedAddresses);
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
