#include "engine/core/OmVpnServiceMain.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/SettingsManager.h"
#include "common/VELCryptoLibrary.h"
#include "common/VELCustomization.h"
#include "common/VELLog.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "common/VELMachineGuid.h"
#include "engine/core/UpgradeProtection.h"
#include "platform/codesign/StaticCode.h"
#include "platform/paths/OmPaths.h"
#include "platform/runloop/RunLoop.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <signal.h>
#include <unistd.h>

// The XPC front door, when the program carries it (omvpn-service does).
void omvpnInstallServiceFrontDoor() __attribute__((weak));

namespace {

std::mutex g_hooksMutex;
std::function<void(const std::string&)> g_serviceStarter;
OmVpnServiceMain::AgentControl g_agent;
std::function<bool()> g_joinSchedulerThread;

// SIGUSR1 and SIGTERM reach the agent from the main loop, never from signal
// context. Returns 0 or the errno of the failure.
int installSignalHandlers()
{
    OM::RunLoop& loop = OmVpnServiceMain::mainRunLoop();
    int error = loop.handleSignal(SIGUSR1, &OmVpnServiceMain::handleSignal);
    if (error == 0)
        error = loop.handleSignal(SIGTERM, &OmVpnServiceMain::handleSignal);
    return error;
}

} // namespace

void OmVpnServiceMain::setServiceModeStarter(std::function<void(const std::string&)> starter)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_serviceStarter = std::move(starter);
}

void OmVpnServiceMain::setAgentControl(AgentControl control)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_agent = std::move(control);
}

void OmVpnServiceMain::clearAgentControl()
{
    setAgentControl(AgentControl());
}

void OmVpnServiceMain::setSchedulerThread(std::function<bool()> join)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_joinSchedulerThread = std::move(join);
}

OM::RunLoop& OmVpnServiceMain::mainRunLoop()
{
    // Made by whichever thread gets here first (the scheduler thread may set
    // the quit flag before the main loop turns) and never destroyed: XPC
    // queues and the scheduler thread may still reach it while the process
    // exits.
    static OM::RunLoop* loop = new OM::RunLoop;
    return *loop;
}

void OmVpnServiceMain::setQuitFlag()
{
    mainRunLoop().quit();
}

bool OmVpnServiceMain::quitFlag()
{
    return mainRunLoop().quitRequested();
}

void OmVpnServiceMain::handleSignal(int signalNumber)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        if (signalNumber == SIGTERM)
            action = g_agent.stop;
        else if (signalNumber == SIGUSR1)
            action = g_agent.mainThreadRequestServiceExit;
        else
            return;
    }
    OM::Log(OM::LogInfo, "signalHandler") << (signalNumber == SIGTERM ? "SIGTERM" : "SIGUSR1");
    if (action)
        action();
}

int OmVpnServiceMain::run(int argc, char** argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    if (!loadCustomization()) {
        std::cout << "ERROR: failed to initialize." << std::endl;
        return 1;
    }
    const std::string firstArgument = argc > 1 ? argv[1] : "";
    if (argc > 1 && firstArgument == "--version") {
        std::cout << getVersion() << std::endl;
        return 0;
    }
    // Fatal and error lines go to the telemetry listener a client handed over
    // (the forwarding that set-up switches on needs a sink to forward to).
    OmVpnTelemetryClient::installAsLogTelemetrySink();
    VELLog::setup(L"OmVpn", L"service", true);
    logCryptoLibrary("main");
    if (!OmVpnSDK::initializePlugin()) {
        OM::Log(OM::LogFatal, "main") << "Plugin failure";
        return 255;
    }
    OM::RunLoop::ignoreSignal(SIGPIPE);
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    return argc > 1 ? runCommand(argc, argv) : runService();
}

int OmVpnServiceMain::runService()
{
    VELLog::setup(L"OmVpn", L"service", true);
    // Every start checks the helper's executable and libraries (and each
    // client's) by their whole contents; their digests are kept in our own
    // folder so that a start reads again only files that changed.
    OM::StaticCode::keepDigestsIn(OmPaths::join(getServiceUserFolder(), "CodeDigests"));
    if (omvpnInstallServiceFrontDoor)
        omvpnInstallServiceFrontDoor();
    std::function<void(const std::string&)> starter;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        starter = g_serviceStarter;
    }
    // Service mode begins here: the XPC front door publishes the engine's
    // service under the plugin's name and starts the agent for the first client.
    if (starter)
        starter(OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName));
    OM::Log(OM::LogInfo, "startOmVpnService") << "Initializing OmVpn Service";
    if (const int error = installSignalHandlers())
        OM::Log(OM::LogError, "startOmVpnService") << "Could not install the signal handler: " << std::strerror(error);

    // The quit flag is tested between one-second slices, never cuts a slice
    // short: the slice in which the scheduler thread ends gives a last reply
    // (a failed start's answer) the time to reach its client.
    mainRunLoop().run(std::chrono::seconds(1));

    OM::Log(OM::LogInfo, "startOmVpnService") << "Quit signal received";
    std::function<bool()> joinSchedulerThread;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        joinSchedulerThread = g_joinSchedulerThread;
    }
    // The scheduler thread sets the quit flag as its last act; joining it
    // lets it finish before the process's exit tears down what it still uses.
    if (joinSchedulerThread && joinSchedulerThread())
        OM::Log(OM::LogInfo, "startOmVpnService") << "Scheduler thread exited";
    OM::Log(OM::LogInfo, "start") << "OmVpn Service exited with code" << -1;
    return 255;
}

int OmVpnServiceMain::runCommand(int argc, char** argv)
{
    VELLog::setup(L"OmVpn", L"service-cmd", true);
    std::string commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine += (i ? " " : "") + std::string(argv[i]);
    OM::Log(OM::LogInfo, "main") << commandLine;

    const std::string argument = argv[1];
    const bool isRoot = ::getuid() == 0;
    if (argument == "--get-user-language") {
        std::cout << resolveDefaultLanguage() << std::endl;
        return 0;
    }
    if (isRoot && argument == "--upgrade-settings") {
        if (upgradeSettings())
            return 0;
        OM::Log(OM::LogWarning, "main") << "Did not upgrade settings!";
        return 1;
    }
    if (isRoot && argument.rfind("--migrate-settings", 0) == 0) {
        OM::Log(OM::LogError, "main") << "Migrate settings not supported anymore!";
        return 1;
    }
    return 0;
}
