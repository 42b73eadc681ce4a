// omvpn-service-helper: the privileged helper tool. The service manager
// starts it as root without arguments; it then hands the process over to
// the helper framework, which serves the helper's clients until it ends.
// With a mode argument it performs one administrative task as root and
// exits with its status (the table below).
//
// The framework is loaded at run time: start-up, the root check,
// uninstallation and update installation work without it. Standard output
// carries only the "--version" answer and the initialization error; every
// other record goes to the log.
#include "common/Log.h"
#include "common/VELCryptoLibrary.h"
#include "common/VELCustomization.h"
#include "common/VELLog.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELSettingsEntries.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELUninstall.h"
#include "helper/tool/ApplyUpdate.h"
#include "helper/tool/CheckCrashLogs.h"
#include "helper/tool/HelperFramework.h"
#include "helper/tool/InstallClient.h"
#include "helper/tool/RunningApplication.h"
#include "helper/tool/UninstallFromSystem.h"
#include "platform/paths/OmPaths.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kFunction = "main";

std::string applicationBundlePath()
{
    const std::string name = getAppInstallName();
    return name.empty() ? std::string() : OmPaths::join(OmPaths::applicationsFolder(), name + ".app");
}

bool removeLogsOnUninstall()
{
    return getSetting(*getSettingsDelegate(), VELSettingsEntries::kRemoveLogsOnUninstall);
}

int runUninstall(bool forced)
{
    UninstallRequest request;
    request.applicationBundlePath = applicationBundlePath();
    request.frameworkPath = installedFrameworkPath();
    request.forceApplicationRemoval = forced;
    request.waitSeconds = forced ? 0 : 10;
    request.engineServiceName = getServiceMachName();
    request.upstreamServiceName = getUpstreamServiceName();
    // The name the helper was installed under: the plugin's, which the
    // framework used for the tool's file and job, else the customization's.
    const std::string installedName = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    request.helperToolName = installedName.empty() ? getHelperToolName() : installedName;
    request.removeLogs = removeLogsOnUninstall();
    return uninstallFromSystem(request) ? 0 : 1;
}

// The requirement the framework judges the product's programs by in these
// modes: the one its service admits clients with (the plugin's). The engine
// meets it as every client of the helper does; the customization's own
// requirement names the application and the helper alone, so no engine
// would pass the set-up's check. Without a plugin the customization's
// stands, and the check fails closed.
std::string clientsSignatureRequirement()
{
    const std::string plugin = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
    return plugin.empty() ? getSignatureRequirement() : plugin;
}

int runSetup(bool app)
{
    const std::unique_ptr<HelperFramework> framework = HelperFramework::load();
    if (!framework) {
        OM::Log(OM::LogFatal, kFunction) << "Unable to setup. Failed to load SDK framework.";
        return 1;
    }
    const std::string bundle = applicationBundlePath();
    if (app) {
        std::string executable = bundle;
        while (!executable.empty() && executable.back() == '/')
            executable.pop_back();
        executable += "/Contents/MacOS/Tavelo";
        const std::string requirement = clientsSignatureRequirement();
        // The users' programs are ended only once the set-up can go ahead
        // (its checks passed), and whatever it then does, they come back.
        if (!framework->canSetupApp(bundle, requirement)) {
            OM::Log(OM::LogFatal, kFunction) << "Failed to setup app";
            return 1;
        }
        const std::vector<EndedApplication> ended = endApplications(executable);
        const bool done = framework->setupApp(bundle, requirement);
        relaunchApplications(executable, ended);
        if (!done) {
            OM::Log(OM::LogFatal, kFunction) << "Failed to setup app";
            return 1;
        }
        return 0;
    }
    if (!framework->setupNetwork(bundle, clientsSignatureRequirement())) {
        OM::Log(OM::LogError, kFunction) << "Failed to setup network";
        return 1;
    }
    return 0;
}

int runEnsureServicesRunning()
{
    OM::Log(OM::LogInfo, kFunction) << "Ensure services running command received";
    const std::string bundle = applicationBundlePath();
    const std::string requirement = clientsSignatureRequirement();
    OM::Log(OM::LogDebug, kFunction) << "appPath:" << bundle << ", sig:" << requirement;
    const std::unique_ptr<HelperFramework> framework = HelperFramework::load();
    if (!framework || !framework->ensureServicesRunning(bundle, requirement)) {
        OM::Log(OM::LogFatal, kFunction) << "Failed to start services";
        return 1;
    }
    return 0;
}

int runApplyUpdate(const std::vector<std::string>& arguments)
{
    // Without a package there is nothing to do, which is no failure.
    if (arguments.size() < 3)
        return 0;
    if (arguments[2].empty())
        return 1;
    return applyUpdate(arguments[2], OMVPN_UPDATE_ISSUER_OU, applicationBundlePath()) ? 0 : 1;
}

// Only in-house builds gather crash reports, and only while the setting
// allows it.
void gatherCrashLogs()
{
    if (!isInHouseClientAppName())
        return;
    if (getSetting(*getSettingsDelegate(), VELSettingsEntries::kIsCrashGatheringEnabled))
        checkCrashLogs();
    else
        OM::Log(OM::LogTrace, "checkCrashLogs") << "not enabled";
}

// The hand-over: the framework serves the clients until its run loop ends.
int runService()
{
    gatherCrashLogs();
    const std::unique_ptr<HelperFramework> framework = HelperFramework::load();
    if (!framework) {
        OM::Log(OM::LogError, kFunction) << "Failed to load OmVpnHelper.framework";
        return 1;
    }
    if (!framework->initialize())
        return 1;
    return framework->start() ? 0 : 1;
}

int runMode(const std::vector<std::string>& arguments)
{
    std::string commandLine;
    for (const std::string& argument : arguments)
        commandLine += (commandLine.empty() ? "" : " ") + argument;
    OM::Log(OM::LogInfo, kFunction) << commandLine;

    const std::string& mode = arguments[1];
    if (mode == "--uninstall-app")
        return runUninstall(true);
    if (mode == "--uninstall")
        return runUninstall(false);
    if (mode == "--setup-app")
        return runSetup(true);
    if (mode == "--setup-network")
        return runSetup(false);
    if (mode == "--ensure-services-running")
        return runEnsureServicesRunning();
    if (mode == "--apply-update")
        return runApplyUpdate(arguments);
    if (mode == "--install-client")
        return installClientProgram(arguments);
    // An unknown mode does nothing.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    if (!loadCustomization()) {
        std::printf("ERROR: failed to initialize.\n");
        return 1;
    }
    if (arguments.size() >= 2 && arguments[1] == "--version") {
        std::printf("%s\n", getVersion().c_str());
        return 0;
    }
    // Refused before the log is set up: an ordinary user's run makes no log
    // folder of root's, and the record reaches the caller's terminal.
    if (::getuid() != 0) {
        OM::Log(OM::LogError, kFunction) << "root required";
        return 1;
    }
    VELLog::setup(L"OmVpn", L"helper-tool-cmd", true);
    logCryptoLibrary(kFunction);
    // The plugin names the framework's installed place; a plugin that
    // cannot be loaded leaves only the framework beside the tool.
    OmVpnSDK::initializePlugin();
    if (arguments.size() < 2)
        return runService();
    return runMode(arguments);
}
