#include "gui/restart/ServiceRestarter.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolInstaller.h"

#include <cstdlib>
#include <sstream>

namespace {

const char* const kRestartFunction = "restartService";

bool startServiceThroughHelperClient()
{
    return connectOwnHelperToolClient() && VELHelperToolClient::instance().startVpnService();
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The installed helper tool's "--ensure-services-running", with
// administrator rights.
bool runHelperToolElevated(const ServiceRestartOptions& options)
{
    const std::string path = restartHelperToolPath(options);
    if (!isRegularFile(path)) {
        OM::Log(OM::LogWarning, kRestartFunction) << "Helper tool not found in:" << path;
        return false;
    }
    if (!checkSignatureWithPath(path, restartSignatureRequirement(options))) {
        OM::Log(OM::LogWarning, kRestartFunction) << "Helpertool signing check failed";
        return false;
    }
    const std::string elevation = restartElevationTool(options);
    OM::Log(OM::LogInfo, kRestartFunction)
        << "Runnin helpertool with " + baseName(elevation) + " from path:" << path;
    // The path is one element of the argument vector: no shell ever parses
    // it, so no character in it can change the command.
    const OM::ToolResult ran =
        OM::runTool(elevation, {path, "--ensure-services-running"}, {}, options.elevationLimit,
                    OmPaths::installationEnvironment());
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);)
        OM::Log(OM::LogDebug, "helpertool launch") << line;
    if (ran.timedOut)
        OM::Log(OM::LogWarning, kRestartFunction) << "Helpertool run took too long, ended";
    else if (!ran.ran)
        OM::Log(OM::LogWarning, kRestartFunction) << "Failed to launch " << elevation;
    OM::Log(OM::LogInfo, kRestartFunction) << baseName(elevation) + " completed with exit code:" << ran.exitCode;
    return ran.ok();
}

} // namespace

// The SDK keeps its client inside its library, so the GUI connects one of its
// own to the helper as a user connection, as the SDK does, when it first
// needs it (or when it has none), with the plugin's names and requirement. A
// command waits for the connection attempt under way.
bool connectOwnHelperToolClient()
{
    VELHelperToolClient& client = VELHelperToolClient::instance();
    if (!client.connection()) {
        if (!OmVpnSDK::initializePlugin()) {
            OM::Log(OM::LogWarning, "connectOwnHelperToolClient") << "Plugin failure";
            return false;
        }
        client.init(VELHelperToolInstaller::ownApplicationBundle(), {}, true, [](VELHelperToolInitResponse&) {});
    }
    return true;
}

std::string restartServicePath(const ServiceRestartOptions& options)
{
    return options.servicePath.empty() ? getServiceBinaryPath() : options.servicePath;
}

std::string restartHelperToolPath(const ServiceRestartOptions& options)
{
    if (!options.helperToolPath.empty())
        return options.helperToolPath;
    return OmPaths::join(OmPaths::privilegedHelperToolsFolder(), getHelperToolName());
}

std::string restartSignatureRequirement(const ServiceRestartOptions& options)
{
    if (!options.signatureRequirement.empty())
        return options.signatureRequirement;
    std::string requirement = getSignatureRequirement();
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    return requirement;
}

std::string restartElevationTool(const ServiceRestartOptions& options)
{
    return options.elevationTool.empty() ? OM::systemTools().pkexec : options.elevationTool;
}

bool restartService(const ServiceRestartOptions& options)
{
    OM::Log(OM::LogInfo, kRestartFunction);
    OM::Log(OM::LogInfo, kRestartFunction) << "Starting service via helpertool";
    const bool started =
        options.startServiceViaHelper ? options.startServiceViaHelper() : startServiceThroughHelperClient();
    OM::Log(OM::LogInfo, kRestartFunction) << "Service start via helpertool succeeded:" << (started ? "yes" : "no");
    if (started)
        return true;
    return runHelperToolElevated(options);
}
