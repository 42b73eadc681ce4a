/*
 * Decides whether the privileged helper is present and, if not, lets a separate root step install
 * it. Names come from the plugin's strings, and a shared helper service, when one is set, takes
 * precedence and counts as installed. Installation passes its checks in order, application
 * present, right granted, name set, and only then starts the external program, whose exit decides
 * the result. No state is kept between calls.
 */
#include "sdk/helpertool/VELHelperToolInstaller.h"

#include "common/Log.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/authorization/Authorization.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ToolRun.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A regular file that is not a symbolic link.
bool isRegularFile(const std::string& path)
{
    // lstat does not follow links, so a symbolic link is judged as itself and fails the test.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Follows links and accepts a directory, which an application bundle is.
bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string VELHelperToolInstaller::helperToolName()
{
    return OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
}

std::string VELHelperToolInstaller::sharedHelperServiceName()
{
    return OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName);
}

std::string VELHelperToolInstaller::helperServiceName()
{
    const std::string shared = sharedHelperServiceName();
    return shared.empty() ? helperToolName() : shared;
}

std::string VELHelperToolInstaller::bundledHelperPath(const std::string& appBundlePath, const std::string& name)
{
    return OmPaths::join(appBundlePath, "Contents/Library/LaunchServices/" + name);
}

std::string VELHelperToolInstaller::ownApplicationBundle()
{
    std::string executable;
    if (OM::ProcFs::readOwnExecutablePath(executable) != 0)
        return std::string();
    // The first ".." cancels the program's own name, so three of them climb out of Contents/MacOS:
    // "/opt/X.app/Contents/MacOS/tool" becomes "/opt/X.app/", with the trailing slash. This works
    // on the text alone and resolves no links.
    return (std::filesystem::path(executable) / "../../..").lexically_normal().string();
}

bool VELHelperToolInstaller::isHelperToolInstalled()
{
    const char* function = "isHelperToolInstalled";
    const std::string name = helperToolName();
    OM::Log(OM::LogInfo, function) << "helper tool name:" << name;
    // A shared helper is accepted before any file is looked at.
    if (!sharedHelperServiceName().empty()) {
        OM::Log(OM::LogDebug, function) << "Shared HelperTool. So, passing isHelperToolInstalled.";
        return true;
    }
    // A slash in the name could lead the joined path out of the folder, so such a name counts as
    // not installed. Only the file's presence and type are tested, not its content.
    if (name.empty() || name.find('/') != std::string::npos
        || !isRegularFile(OmPaths::join(OmPaths::privilegedHelperToolsFolder(), name))) {
        OM::Log(OM::LogDebug, function) << "helper tool not found";
        return false;
    }
    if (!isRegularFile(OmPaths::join(OmPaths::launchDaemonsFolder(), name + ".plist"))) {
        OM::Log(OM::LogDebug, function) << "helper tool plist not found";
        return false;
    }
    return true;
}

bool VELHelperToolInstaller::installHelperTool(const VELHelperToolInstallTools& tools)
{
    const char* function = "installHelperTool";
    const std::string appPath = OmPaths::underRoot(OmVpnSDK::readString(OmVpnSDK::PluginStrings::AppPath));
    if (!fileExists(appPath)) {
        OM::Log(OM::LogInfo, function) << "Application removed, aborting install";
        return false;
    }
    std::shared_ptr<OM::Authorization> authorization;
    // The status runs through both calls, so the single test below catches a failed creation as
    // well as a refused right.
    OM::AuthorizationStatus status = OM::Authorization::create(authorization);
    if (status == OM::errAuthorizationSuccess)
        status = authorization->copyRights(kBlessRight, OM::kAuthorizationFlagInteractionAllowed
                                                            | OM::kAuthorizationFlagExtendRights);
    if (status != OM::errAuthorizationSuccess) {
        OM::Log(OM::LogFatal, function) << "AuthorizationCreate failed." << status;
        return false;
    }
    const std::string name = helperToolName();
    if (name.empty()) {
        OM::Log(OM::LogFatal, function) << "invalid helper tool name";
        return false;
    }
    const std::string rootStep = tools.rootStep.empty()
                                     ? OmPaths::join(OmPaths::privilegedHelperToolsFolder(), kRootStepName)
                                     : tools.rootStep;
    std::string program = rootStep;
    // The root step takes the bundled helper's path, then its name. With an elevation tool the
    // step itself moves to the front: "pkexec step path name"; without one, the step is the
    // program and gets just the two.
    std::vector<std::string> arguments = {bundledHelperPath(appPath, name), name};
    if (!tools.elevate.empty()) {
        program = tools.elevate;
        arguments.insert(arguments.begin(), rootStep);
    }
    // The root step acts on the same installation as we do.
    const OM::ToolResult ran =
        OM::runTool(program, arguments, {}, tools.limit, OmPaths::installationEnvironment());
    // Whatever the tool printed goes into the log with its exit code, as the caller learns only
    // false.
    if (!ran.ok()) {
        OM::Log(OM::LogError, "SMJobBless")
            << "Failed to install helper tool. error domain: exit code " << ran.exitCode << " " << ran.output;
        return false;
    }
    OM::Log(OM::LogDebug, function) << "Installed";
    return true;
}
