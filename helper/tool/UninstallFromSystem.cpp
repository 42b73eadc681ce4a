/*
 * Takes the installation apart in a fixed order: paths are worked out and the refusing checks made
 * first, then jobs are stopped, the network restored and job files deleted, and after that the
 * bundle, the folders, the tool's own file and the preferences go. The uninstall job itself is
 * removed last. Results are gathered in ok with &=, which, unlike &&, still runs the right-hand
 * side after a failure. The unlaunchPlist calls do not count towards the result.
 */
#include "helper/tool/UninstallFromSystem.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "helper/VELGuiDesktopEntries.h"
#include "helper/VELHelperToolAuth.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/VELUninstall.h"
#include "platform/directory/TreeRemoval.h"
#include "platform/paths/OmPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kUninstallFunction = "uninstallFromSystem";

bool isFolder(const std::string& path)
{
    struct stat info {};
    // lstat does not follow a link, so a link to a folder is not taken for a folder.
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Deletes `path` when it is a regular file; a missing one is no failure.
bool deleteFile(const std::string& path)
{
    // Anything that is not a regular file is left alone and counts as success. The ENOENT test
    // below covers a file that disappears between this check and the unlink.
    if (path.empty() || !isRegularFile(path))
        return true;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    OM::Log(OM::LogWarning, kUninstallFunction) << "Failed to delete " << path << ": " << std::strerror(errno);
    return false;
}

// The bundle, which lies below the applications folder: removed by the walk
// that follows no link, from the applications folder down.
bool removeBundle(const std::string& bundle)
{
    const std::string folder = OmPaths::applicationsFolder();
    // The slash belongs to the comparison. With the folder /Applications, the first 14 characters
    // must be "/Applications/", so /ApplicationsOld/X.app is refused, as is the folder itself. For
    // /Applications/X.app the removal gets the relative path X.app.
    if (bundle.compare(0, folder.size() + 1, folder + "/") != 0) {
        OM::Log(OM::LogError, kUninstallFunction) << "app path is outside the applications folder: " << bundle;
        return false;
    }
    const OM::TreeRemovalResult removed = OM::removeTreeBelow(folder, {bundle.substr(folder.size() + 1)});
    OM::Log(OM::LogInfo, kUninstallFunction) << "Remove successful: " << (removed.ok() ? "yes" : "no");
    if (!removed.ok())
        OM::Log(OM::LogWarning, kUninstallFunction) << removed.error;
    return removed.ok();
}

bool bundleReturnsWithin(const std::string& bundle, int seconds)
{
    for (int second = 0; second < seconds; ++second) {
        // The sleep comes before the look, so a bundle present at the call is noticed after one
        // second. With 10 seconds there are at most ten looks, the last at the end of the wait;
        // with 0 there is none.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (isFolder(bundle)) {
            OM::Log(OM::LogInfo, kUninstallFunction) << "Application '" << bundle << "' exists, skip uninstall";
            return true;
        }
    }
    return false;
}

} // namespace

bool uninstallFromSystem(const UninstallRequest& request)
{
    const std::string& bundle = request.applicationBundlePath;
    const std::string enginePlist = getLaunchDaemonPlistPath(request.engineServiceName);
    const std::string upstreamPlist = getLaunchAgentPlistPath(request.upstreamServiceName);
    const std::string helperPlist = getLaunchDaemonPlistPath(request.helperToolName);
    const std::string helperTool = request.helperToolName.empty() ? std::string() : getHelperToolPath(request.helperToolName);
    const std::string uninstallPlist = getUninstallAgentPlistPath();
    const std::string guiPlist = getGuiAgentPlistPath();
    const std::string ikePlist = getIkeAgentPlistPath();
    const std::string supportFolder = getSupportFolder();
    // Without a support folder name the path stays empty, rather than being built from the maker's
    // log folder alone.
    const std::string systemLogs =
        supportFolder.empty() ? std::string() : OmPaths::join(OmPaths::makerLogFolder(), supportFolder);
    if (!request.removeLogs)
        OM::Log(OM::LogInfo, kUninstallFunction) << "keeping logs";

    if (request.forceApplicationRemoval && bundle.empty()) {
        OM::Log(OM::LogError, kUninstallFunction) << "Cannot do forced app removal due missing app path";
        return false;
    }
    // A bundle that came back gives false although nothing was tried, so the caller reports it
    // like a failure. Without a bundle path there is nothing to watch and the wait is skipped.
    if (!bundle.empty() && request.waitSeconds >= 1 && bundleReturnsWithin(bundle, request.waitSeconds))
        return false;

    bool ok = VELUninstall::requestCertificateRemoval();

    OM::Log(OM::LogInfo, kUninstallFunction) << "Uninstalling daemons and agent";
    // The login agents are unlaunched in this domain, the daemons in "system".
    const std::string gui = VELUninstall::guiDomain();
    if (isRegularFile(guiPlist))
        VELLaunchDaemon::unlaunchPlist(guiPlist, gui);
    if (!bundle.empty()) {
        OM::Log(OM::LogInfo, "uninstallGui") << "Uninstalling gui launch agent";
        if (isInHouseClientAppName())
            ok &= VELUninstall::terminateProcessesWithPath(OmPaths::join(bundle, "Contents/MacOS/Tavelo"));
    }
    OM::Log(OM::LogInfo, kUninstallFunction) << "Uninstalling daemons";
    if (!enginePlist.empty())
        VELLaunchDaemon::unlaunchPlist(enginePlist, "system");
    if (isRegularFile(ikePlist))
        VELLaunchDaemon::unlaunchPlist(ikePlist, gui);
    if (!helperPlist.empty())
        VELLaunchDaemon::unlaunchPlist(helperPlist, "system");

    ok &= VELUninstall::terminateVpnAndRestoreNetwork(nullptr, request.frameworkPath);

    // The plain removal is run by this very job, and stopping it here could end the process before
    // the steps below.
    if (request.forceApplicationRemoval)
        VELLaunchDaemon::unlaunchPlist(uninstallPlist, "system");
    // Read before its file goes, so the uninstall job can be removed last.
    const std::string label = isRegularFile(uninstallPlist) ? getLabelFromPlist(uninstallPlist) : std::string();
    // The engine's job file is not in this list: its path goes to
    // removeFoldersAndUninstallServices further down. An empty path is fine, as deleteFile treats
    // it as done.
    for (const std::string& path : {helperPlist, uninstallPlist, guiPlist, ikePlist})
        ok &= deleteFile(path);
    // The desktop's forms of the login agent and of the application, and
    // the actions of the rights polkit asked for.
    ok &= removeGuiDesktopEntries();
    ok &= VELHelperToolAuth::removePolkitActions();

    if (request.forceApplicationRemoval) {
        // These returns leave the job files deleted but the folders, the helper tool and the
        // preferences in place. A bundle that is a link is refused here too.
        if (!isFolder(bundle)) {
            OM::Log(OM::LogError, kUninstallFunction) << "app path doesn't exist or is not a directory";
            return false;
        }
        if (!endsWith(bundle, ".app")) {
            OM::Log(OM::LogError, kUninstallFunction) << "app path doesn't seem to be an application";
            return false;
        }
        ok &= removeBundle(bundle);
    }

    if (!upstreamPlist.empty()) {
        VELLaunchDaemon::unlaunchPlist(upstreamPlist, gui);
        ok &= deleteFile(upstreamPlist);
    }
    ok &= VELUninstall::removeFoldersAndUninstallServices(enginePlist, supportFolder, request.removeLogs);

    // Unlinking the file of a running program removes only its name; the process keeps its code
    // until it exits, so the remaining steps still run.
    if (!helperTool.empty() && ::unlink(helperTool.c_str()) != 0 && errno != ENOENT) {
        OM::Log(OM::LogWarning, kUninstallFunction) << "Failed to remove self";
        ok = false;
    }
    ok &= VELUninstall::removeSupportPreferencesAndOmvpnFolder(getCustomizationValue("BundleId", ""), systemLogs, request.removeLogs);
    OM::Log(OM::LogInfo, kUninstallFunction) << "Uninstallation done";
    // The label was read earlier because its file is gone by now. It is empty when there was no
    // such file, and then there is no job to remove.
    if (!label.empty())
        VELLaunchDaemon::removePlist(label);
    if (!ok)
        OM::Log(OM::LogError, kUninstallFunction) << "A step of the uninstallation failed";
    return ok;
}
