#include "upstream/UpstreamMain.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELLog.h"
#include "common/VELSettingsDelegate.h"
#include "platform/oslog/OsLog.h"
#include "platform/paths/OmPaths.h"
#include "platform/runloop/RunLoop.h"
#include "platform/xpc/XpcListener.h"
#include "upstream/AnalyticsService.h"
#include "upstream/AnalyticsServiceDelegate.h"
#include "upstream/protocol/VELAnalyticsProtocol.h"

#include <openssl/crypto.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <signal.h>
#include <string>

namespace {

// The objects that serve for the life of the process. Never destroyed: the
// listener's and the connections' threads may still use them while the
// process exits.
struct Agent {
    std::unique_ptr<AnalyticsService> service;
    std::unique_ptr<AnalyticsServiceDelegate> delegate;
    std::unique_ptr<OM::Xpc::Listener> listener;
};

Agent& agent()
{
    static Agent* instance = new Agent;
    return *instance;
}

std::string uploadHost(const VELSettingsDelegate& settings)
{
    const std::string fromSetting = VELSettingsDelegate::getString(settings, "DPUrl", "");
    return fromSetting.empty() ? getDPUrl() : fromSetting;
}

std::string serviceName()
{
    return isInHouseClientAppName() ? VELAnalyticsProtocol::kServiceNamePrefix + getConfigName() : std::string();
}

} // namespace

OM::RunLoop& UpstreamMain::mainRunLoop()
{
    static OM::RunLoop* loop = new OM::RunLoop;
    return *loop;
}

int UpstreamMain::run(int argc, char** argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    if (!loadCustomization()) {
        std::cout << "ERROR: failed to initialize." << std::endl;
        return 1;
    }
    if (argc > 1 && std::string(argv[1]) == "--version") {
        std::cout << getVersion() << std::endl;
        return 0;
    }
    // Each user's agent logs into a file of that user's own: the product's
    // log file in the system's folder belongs to the engine's service user.
    VELLog::Environment logEnvironment;
    logEnvironment.openLog = [](const std::string& subsystem, const std::string& category) {
        return OM::OsLog::create(subsystem, category, OM::OsLogLocations::forCurrentUser());
    };
    VELLog::setEnvironment(logEnvironment);
    VELLog::setup(L"OmVpn", L"upstream", false, L"");

    // The settings live in the domain named "BundleId" and the framework
    // sends it with every event: without it nothing can work, so the agent
    // stops here rather than at its first event.
    if (getCustomizationValue(CustomizationKey::BundleId, "").empty()) {
        OM::Log(OM::LogError, "main") << "No BundleId in the customization: cannot start";
        return 1;
    }
    const std::shared_ptr<VELSettingsDelegate> settings = getSettingsDelegate();
    const std::string host = uploadHost(*settings);
    if (host.empty()) {
        OM::Log(OM::LogError, "main") << "Invalid server url:" << host;
        return 255;
    }
    const std::string endpoint = "https://" + host + "/upstream/v2";
    const std::string cacheFolder =
        OmPaths::join(OmPaths::join(OmPaths::userMakerSupportFolder(), getSupportFolder()), "upstream");

    const std::string name = serviceName();
    OM::Log(OM::LogInfo, "setup") << "Starting XPC service: " << name;
    // Uploads and clients that go away must not end the agent.
    OM::RunLoop::ignoreSignal(SIGPIPE);

    Agent& a = agent();
    OM::RunLoop& loop = mainRunLoop();
    a.service = std::make_unique<AnalyticsService>(
        settings, [&loop](std::function<void()> work) { loop.post(std::move(work)); });
    a.service->setupUpstreamWithURL(endpoint, cacheFolder);

    a.delegate = std::make_unique<AnalyticsServiceDelegate>(*a.service);
    // An empty name publishes nothing (the listener logs why); the agent
    // keeps running, as its supervisor expects of it.
    // A name of this user's own, in the user's run folder: each user's agent
    // takes that user's GUI events into that user's cache, and root's helper
    // tool reaches the console user's agent there; the accept hook checks
    // every client's signature.
    a.listener = OM::Xpc::Listener::forUserService(name);
    if (a.listener) {
        // Its user's programs of the product and root's helper tool alike
        // by their group: the agent may look into neither, and being root
        // proves nothing about what root runs.
        OM::Xpc::PeerGroup::Rule peers;
        peers.group = getClientGroupName();
        peers.root = false;
        a.listener->setPeerGroup(peers);
        // What connections cost the agent, bounded: its user's programs
        // (which may send each event over a connection of its own) and the
        // helper tool.
        OM::Xpc::Listener::Limits limits;
        limits.maxConnectionsPerUid = 128;
        limits.maxConnections = 256;
        a.listener->setLimits(limits);
        AnalyticsServiceDelegate* delegate = a.delegate.get();
        a.listener->setAcceptHook([delegate](const std::shared_ptr<OM::Xpc::Connection>& connection) {
            return delegate->shouldAcceptNewConnection(connection);
        });
        a.listener->resume();
    }

    loop.run(std::chrono::seconds(1));
    return 0;
}
