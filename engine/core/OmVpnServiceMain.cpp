#include "engine/core/OmVpnServiceMain.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELLog.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/core/VELEngineConstants.h"
#include "engine/core/VELMachineGuid.h"
#include "engine/core/UpgradeProtection.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

// The XPC front door, when the program carries it (omvpn-service does).
void omvpnInstallServiceFrontDoor() __attribute__((weak));

namespace {

std::atomic<bool> g_quit{false};
int g_signalPipe[2] = {-1, -1};

std::mutex g_hooksMutex;
std::function<void(const std::string&)> g_serviceStarter;
OmVpnServiceMain::AgentControl g_agent;

// Async-signal-safe: one write of one byte.
void signalHandler(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_signalPipe[1] >= 0)
        (void)!::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool installSignalRelay()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGUSR1, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// One slice of the main loop: waits at most a second for a signal and acts on
// what arrived.
void runSlice()
{
    pollfd fd{g_signalPipe[0], POLLIN, 0};
    if (::poll(&fd, 1, 1000) <= 0)
        return;
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(g_signalPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            OmVpnServiceMain::handleSignal(bytes[i]);
}

void logCryptoLibrary()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&OPENSSL_init_crypto), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return;
    OM::Log(OM::LogDebug, "main") << "Using " << OpenSSL_version(OPENSSL_VERSION) << " " << info.dli_fname;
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

void OmVpnServiceMain::setQuitFlag()
{
    g_quit = true;
}

bool OmVpnServiceMain::quitFlag()
{
    return g_quit;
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
    VELLog::setup(L"OmVpn", L"service", true);
    logCryptoLibrary();
    if (!OmVpnSDK::initializePlugin()) {
        OM::Log(OM::LogFatal, "main") << "Plugin failure";
        return 255;
    }
    ::signal(SIGPIPE, SIG_IGN);
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    return argc > 1 ? runCommand(argc, argv) : runService();
}

int OmVpnServiceMain::runService()
{
    VELLog::setup(L"OmVpn", L"service", true);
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
    if (!installSignalRelay())
        OM::Log(OM::LogError, "startOmVpnService") << "Could not install the signal handler: " << std::strerror(errno);

    while (!g_quit)
        runSlice();

    OM::Log(OM::LogInfo, "startOmVpnService") << "Quit signal received";
    if (VELEngineGlobals::schedulerThread.joinable()) {
        VELEngineGlobals::schedulerThread.join();
        OM::Log(OM::LogInfo, "startOmVpnService") << "Scheduler thread exited";
    }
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
