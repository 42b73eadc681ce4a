// Where the IKE agent's program lies, and whether the helper's own job is
// installed.
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolConnectionService.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELLaunchDaemon.h"

#include <filesystem>

// Builds the agent's path without checking that a file exists there. On false, path is left as the
// caller passed it.
bool VELHelperToolConnectionService::copyIkeAgentPath(std::string& path, const char* config)
{
    if (!config)
        return false;
    const std::string agentName = std::string("omvpn-ike-agent.") + config + ".macos";
    const std::string bundleName = agentName + ".xpc";
    std::string folder;
    if (isInHouseClientAppName()) {
        // The in-house application keeps its agents beside the framework; other applications carry
        // them inside their own bundle, so an empty application path leaves no folder and fails
        // below.
        folder = getFrameworkFile("../../../../Agents");
    } else {
        const std::string application = OmVpnSDK::readString(OmVpnSDK::PluginStrings::AppPath);
        folder = application.empty() ? std::string() : application + "/Contents/XPCServices";
    }
    if (folder.empty())
        return false;
    OM::Log(OM::LogInfo, "copyIkeAgentPath") << "Folder containing IKE Agent:" << folder;
    // For "abc" the tail is
    // "omvpn-ike-agent.abc.macos.xpc/Contents/MacOS/omvpn-ike-agent.abc.macos". Normalising works
    // on the text alone: "/a/b/../Agents" becomes "/a/Agents".
    const std::filesystem::path full = std::filesystem::path(folder) / bundleName / "Contents/MacOS" / agentName;
    path = full.lexically_normal().string();
    return true;
}

bool VELHelperTool::isHelperLaunchDaemonInstalled()
{
    // The plugin must be initialised before its strings are read for the names below.
    if (!OmVpnSDK::initializePlugin()) {
        OM::Log(OM::LogFatal, "isHelperLaunchDaemonInstalled") << "Plugin failure in installation check";
        return false;
    }
    // The shared service name has precedence; the helper's own name is used only when the shared
    // one is empty.
    std::string name = OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName);
    if (name.empty())
        name = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    const bool installed = VELLaunchDaemon(name, true).isInstalled();
    OM::Log(OM::LogInfo, "isHelperLaunchDaemonInstalled") << "Daemon:" << name
                                                         << (installed ? " is installed" : " not installed");
    return installed;
}
