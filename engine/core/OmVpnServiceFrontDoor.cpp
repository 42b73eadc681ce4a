// The engine's XPC front door in service mode: publishes the service under
// the plugin's name, checks each peer's signature as it connects, starts
// the agent's scheduler thread for the first client (and hands it to the
// main loop to join at quit), routes the signals to the agent as scheduler
// tasks, forwards the host's power notices and gives the network interface
// observer the main loop.
// Compiled into omvpn-service itself; service mode calls
// omvpnInstallServiceFrontDoor before it publishes anything.
#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "engine/core/IPCManager.h"
#include "engine/core/OmVpnServiceDelegate.h"
#include "engine/core/OmVpnServiceMain.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/VELAgentSchedulerThread.h"
#include "engine/core/VELEngineAgentFactory.h"
#include "engine/core/VELEngineHelperTool.h"
#include "engine/core/VELService.h"
#include "engine/uiipc/network/VELNetworkInterfaceObserver.h"
#include "personalvpn/VELPersonalVpnClientPeers.h"
#include "platform/power/PowerMonitor.h"
#include "platform/runloop/RunLoop.h"
#include "platform/xpc/XpcListener.h"
#include "sdk/helpertool/VELHelperToolClient.h"

#include <memory>
#include <utility>

namespace {

struct FrontDoor {
    std::unique_ptr<VELAgentSchedulerThread> schedulerThread;
    std::unique_ptr<VELService> service;
    std::unique_ptr<OmVpnServiceDelegate> delegate;
    std::unique_ptr<OM::Xpc::Listener> listener;
    std::unique_ptr<PowerMonitor> power;
};

// Never destroyed: XPC queues and the scheduler thread may still use it
// while the process exits.
FrontDoor& frontDoor()
{
    static FrontDoor* instance = new FrontDoor;
    return *instance;
}

// The power source's notices go to the running agent, which serialises
// them itself; without an agent there is nothing to re-time.
void onPowerEvent(PowerEvent event)
{
    if (auto agent = frontDoor().schedulerThread->runningAgent())
        agent->handlePowerEvent(event);
}

void startService(const std::string& serviceName)
{
    FrontDoor& door = frontDoor();
    IPCManager& ipcManager = IPCManager::instance();
    OM::Log(OM::LogInfo, "initUIRequestChannel") << "Starting XPC service: " << serviceName;

    // The network interface observer sets up, tears down and calls back on
    // the main thread, whose run loop service mode turns.
    VELNetworkInterfaceObserver::setMainQueue(
        {[] { return OmVpnServiceMain::mainRunLoop().isCurrent(); },
         [](std::function<void()> work) { OmVpnServiceMain::mainRunLoop().post(std::move(work)); }});

    door.schedulerThread = std::make_unique<VELAgentSchedulerThread>(
        [&ipcManager](std::shared_ptr<VEL::TaskScheduler> scheduler) {
            return VELEngineAgentFactory::createAgent(std::move(scheduler), ipcManager);
        },
        [] { OmVpnServiceMain::setQuitFlag(); });
    VELAgentSchedulerThread* thread = door.schedulerThread.get();
    // The main loop joins the scheduler thread once it has set the quit flag.
    OmVpnServiceMain::setSchedulerThread([thread] { return thread->join(); });

    // The helper's events (the end of openvpn, an update about to be
    // installed) reach their callbacks on the main loop.
    VELEngineHelperTool::setMainLoop(OmVpnServiceMain::mainRunLoop());

    VELService::Hooks hooks;
    hooks.connectHelper = [] { return VELEngineHelperTool::connect(); };
    hooks.openKeychain = [](const std::string& secret) {
        return VELKeyChain::instance().initializeForUserProcess(secret);
    };
    hooks.startAgent = [thread] {
        const bool running = thread->startAndWait();
        if (running && !frontDoor().power) {
            auto power = std::make_unique<PowerMonitor>();
            if (power->start(&onPowerEvent)) {
                OM::Log(OM::LogDebug, "mainSchedulerThreadFunc") << "Started monitoring for system power events";
                frontDoor().power = std::move(power);
            } else {
                OM::Log(OM::LogWarning, "mainSchedulerThreadFunc") << "Failed to start monitoring for system power events";
            }
        }
        return running;
    };
    hooks.agentRunning = [thread] {
        return thread->startState() == VELAgentSchedulerThread::kStartRunning && thread->runningAgent() != nullptr;
    };
    hooks.telemetryListenerUpdated = [thread] {
        if (auto agent = thread->runningAgent())
            agent->telemetryListenerUpdated();
    };
    hooks.helperTelemetry = [](const OM::Xpc::Endpoint& endpoint) {
        return VELHelperToolClient::instance().setTelemetryListenerEndpoint(endpoint);
    };
    // Without it every IKE agent is refused.
    VELPersonalVpnClientPeers::sharedInstance()->setAgentRequirement(OmVpnServiceDelegate::ikeAgentRequirement());
    door.service = std::make_unique<VELService>(ipcManager, std::move(hooks));
    door.delegate = std::make_unique<OmVpnServiceDelegate>(*door.service);

    // SIGTERM and SIGUSR1 only queue scheduler tasks: the agent's stop never
    // runs beside one of its tasks.
    OmVpnServiceMain::AgentControl control;
    control.stop = [thread] { thread->requestServiceStop(); };
    control.mainThreadRequestServiceExit = [thread] { thread->requestServiceExit(); };
    OmVpnServiceMain::setAgentControl(std::move(control));

    std::string error;
    door.listener = OM::Xpc::Listener::forService(serviceName, &error);
    if (!door.listener) {
        OM::Log(OM::LogError, "initUIRequestChannel") << "Cannot publish the service: " << error;
        return;
    }
    // Root, and the product's programs by their group, which the kernel
    // recorded when they connected; the signature check follows.
    OM::Xpc::PeerGroup::Rule peers;
    peers.group = getClientGroupName();
    door.listener->setPeerGroup(peers);
    // What connections cost the engine, bounded: a user's programs of the
    // product need a handful.
    OM::Xpc::Listener::Limits limits;
    limits.maxConnectionsPerUid = 64;
    limits.maxConnections = 512;
    door.listener->setLimits(limits);
    OmVpnServiceDelegate* delegate = door.delegate.get();
    door.listener->setAcceptHook(
        [delegate](const std::shared_ptr<OM::Xpc::Connection>& connection) {
            return delegate->shouldAcceptNewConnection(connection);
        });
    door.listener->resume();
}

} // namespace

void omvpnInstallServiceFrontDoor()
{
    OmVpnServiceMain::setServiceModeStarter(&startService);
}
