/*
 * Takes an installation off the system in one blocking run that goes on past failed steps and
 * gathers their answers into one bool. uninstall picks one of two sequences, for a helper of its
 * own or a shared one; both read names and paths up front, boot jobs out, end openvpn and restore
 * the network, then delete files, accounts, folders, keychain entries and settings. The order
 * matters: bootouts take plist paths, so the plists go later, and the settings domain goes after
 * the network restore, which reads stored settings.
 */
#include "helper/VELUninstall.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELProcess.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELSettingsEntries.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELGuiDesktopEntries.h"
#include "helper/VELHelperToolAuth.h"
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolKeyChainInit.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/VELNetworkSetup.h"
#include "helper/VELRouteMgr.h"
#include "platform/directory/Directory.h"
#include "platform/directory/DirectoryWriter.h"
#include "platform/directory/TreeRemoval.h"
#include "platform/paths/OmPaths.h"
#include "platform/prefs/Preferences.h"
#include "platform/route/NetworkReset.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace VELUninstall {

namespace {

constexpr const char* kUninstallCertRequestedKey = "UninstallCertRequested";
// Route flushes until one finds nothing left.
constexpr int kMaxFlushAttempts = 10;
// How long an openvpn that got its signal may take to go.
constexpr std::chrono::seconds kProcessEndWait{5};

using OM::TreeRemovalResult;
using Outcome = OM::TreeRemovalResult::Outcome;

// `path` as a start folder and the components below it: the root prefix
// (its own ancestors may be links the host made) and the rest, walked
// without following any link.
struct Walk {
    std::string start;
    std::vector<std::string> components;
};

// A path under the root prefix keeps that prefix as its start; any other path starts at "/". With
// root "/tmp/r", the path "/tmp/r/a//b" gives start "/tmp/r" and components a and b, the empty
// piece between the slashes being dropped.
Walk walkFor(const std::string& path)
{
    Walk walk;
    std::string root = OmPaths::root();
    std::string rest = path;
    // The slash is part of the comparison, so with root "/tmp/r" the path "/tmp/rx/a" does not
    // match. Neither does "/tmp/r" itself, which starts at "/" with components tmp and r.
    if (!root.empty() && path.compare(0, root.size() + 1, root + "/") == 0) {
        walk.start = root;
        rest = path.substr(root.size());
    } else {
        walk.start = "/";
    }
    size_t position = 0;
    while (position < rest.size()) {
        const size_t slash = rest.find('/', position);
        const std::string component = rest.substr(position, slash == std::string::npos ? std::string::npos : slash - position);
        if (!component.empty())
            walk.components.push_back(component);
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }
    return walk;
}

std::string joined(const std::string& start, const std::vector<std::string>& components)
{
    std::string path = start;
    for (const std::string& component : components)
        path = OmPaths::join(path, component);
    return path;
}

// Removes an absolute path with its contents, no link followed; a missing
// path is no failure.
bool removeTree(const char* function, const std::string& path)
{
    const Walk walk = walkFor(path);
    // An empty path or "/" leaves no components; nothing is removed then, and the answer is still
    // success.
    if (walk.components.empty())
        return true;
    const TreeRemovalResult removed = OM::removeTreeBelow(walk.start, walk.components);
    if (!removed.ok())
        OM::Log(OM::LogWarning, function) << "Failed to remove " << path << ": " << removed.error;
    return removed.ok();
}

// Deletes `path` when it is a regular file.
bool deleteRegularFile(const char* function, const std::string& path)
{
    // An empty path and anything that is not a regular file count as done, so callers can pass
    // paths of jobs that were not installed.
    if (path.empty() || !isRegularFile(path))
        return true;
    // ENOENT means the file went away between the check and the unlink, which is the wanted end
    // state.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    OM::Log(OM::LogWarning, function) << "Failed to delete " << path << ": " << std::strerror(errno);
    return false;
}

std::string frameworkPath()
{
    const std::string path = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperFrameworkPath);
    // An unset or relative path becomes an empty string instead of being resolved against the
    // working directory; terminateVpnAndRestoreNetwork then looks for no openvpn processes.
    return path.empty() || path[0] != '/' ? std::string() : OmPaths::underRoot(path);
}

std::string productFolder()
{
    return OmPaths::join(OmPaths::omvpnFolder(), getConfigName());
}

std::string ikeAgentContainerName()
{
    return "com.ombrix.omvpn-ike-agent." + getConfigName() + ".macos";
}

bool waitUntilGone(VELProcess& process)
{
    // The steady clock keeps the wait at its length even when the wall clock is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kProcessEndWait;
    // The process is asked before the deadline is looked at, so one that ended during the last
    // sleep still counts as gone.
    while (process.isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Bootouts answer "no" for a job that is not loaded, which is what the run
// wants: they are logged by the wrapper and never count as a failure.
void bootout(const std::string& plistPath, const std::string& domain)
{
    VELLaunchDaemon::unlaunchPlist(plistPath, domain);
}

bool deleteServiceAccount()
{
    const char* function = "uninstallServices";
    const std::string name = getServiceUserName();
    const OM::DirectoryWriter directory;
    bool ok = true;
    // The user goes first: the account tools refuse to delete the primary
    // group of a user that still exists.
    OM::UserAccount user;
    // A user that is not found is skipped without failing, so a run can be repeated after an
    // earlier one got only part of the way.
    if (OM::Directory::userByName(name, user)) {
        const OM::DirectoryResult deleted = directory.deleteRecord(OM::DirectoryRecordType::Users, name);
        if (!deleted.ok()) {
            OM::Log(OM::LogWarning, function) << "Failed to delete user " << name << ": " << deleted.output;
            ok = false;
        }
    }
    // The service user's own group, and the product's group that its
    // programs ran set-group-ID to.
    for (const std::string& groupName : {name, getClientGroupName()}) {
        OM::GroupAccount group;
        if (!OM::Directory::groupByName(groupName, group))
            continue;
        const OM::DirectoryResult deleted = directory.deleteRecord(OM::DirectoryRecordType::Groups, groupName);
        if (!deleted.ok()) {
            OM::Log(OM::LogWarning, function) << "Failed to delete group " << groupName << ": " << deleted.output;
            ok = false;
        }
    }
    return ok;
}

std::vector<std::string> homeFolderNames()
{
    std::vector<std::string> names;
    // A homes folder that cannot be opened gives an empty list, and the caller then has no user
    // folders to clear; this is not reported as a failure.
    DIR* dir = ::opendir(OmPaths::homesFolder().c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // These two entries would make a home out of the homes folder itself and of its parent.
        // Other entries are taken as they are, whether or not an account belongs to them.
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

std::string guiDomain()
{
    std::string name;
    // Without a console user the domain names no user, and its bootouts fail.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = 0;
    getCurrentUser(name, uid, gid);
    // A console user with uid 501 gives "gui/501"; a uid left at the initial value prints as
    // "gui/4294967295".
    return "gui/" + std::to_string(uid);
}

bool requestCertificateRemoval()
{
    const std::shared_ptr<VELSettingsDelegate> settings = getSettingsDelegate();
    settings->setInt(kUninstallCertRequestedKey, 1);
    const bool stored = settings->synchronize();
    if (!stored)
        OMLOG(OM::LogWarning) << "Failed to store " << kUninstallCertRequestedKey;
    // No identity stored is the common case: the removal's answer is logged
    // where it is made and fails nothing here.
    {
        // The lock is held in its own block, so it covers the identity's removal and is released
        // before the function returns. removeFoldersAndUninstallServices takes the same lock later
        // in the run.
        const auto keychains = lockHelperKeychains();
        VELKeyChain::instance().removeIpsecIdentityFromSystemKeychain();
    }
    return stored;
}

bool terminateProcessesWithPath(const std::string& path)
{
    const std::vector<VELProcessInfo> processes = findProcessesByPath(path);
    OMLOG(OM::LogInfo) << "Found " << processes.size() << " processes to terminate for executable: " << path;
    bool ok = true;
    for (const VELProcessInfo& info : processes) {
        OM::UserAccount account;
        // The account lookup serves the log line only: a uid without an account is shown with an
        // empty name, and its process is ended all the same.
        const std::string userName = OM::Directory::userById(info.uid, account) ? account.name : std::string();
        OMLOG(OM::LogInfo) << "Terminating pid " << info.pid << " of user: " << info.uid << " (" << userName << ")";
        VELProcess process(info);
        // The wait begins only if terminate succeeded. Processes are handled one after another, so
        // three that do not go within the limit can hold the caller for about 15 seconds, plus the
        // time terminate itself takes.
        if (!process.terminate() || !waitUntilGone(process)) {
            OMLOG(OM::LogWarning) << "Failed to terminate pid " << info.pid;
            ok = false;
        }
    }
    return ok;
}

bool terminateVpnAndRestoreNetwork(const std::shared_ptr<VELHelperTool>& helper, const std::string& framework)
{
    const char* function = "terminateVpnAndRestoreNetwork";
    // Owns the network setup when there is no helper to lend one. It is declared at function level
    // because the reference taken below must stay valid until the return.
    std::unique_ptr<VELNetworkSetup> ownSetup;
    if (!helper)
        ownSetup = std::make_unique<VELNetworkSetup>(VELNetworkSetup::hostEnvironment());
    VELNetworkSetup& setup = helper ? helper->networkSetup() : *ownSetup;
    bool ok = true;

    // Asked before openvpn is ended. The answer decides only whether a message is logged; the
    // steps below run either way.
    const auto tunnel = setup.getVpnInterfaceInfo();
    const std::string openvpn = framework.empty() ? std::string() : framework + "/Versions/A/Helpers/openvpn";
    OM::Log(OM::LogDebug, function) << "openvpn path: " << openvpn;
    if (!openvpn.empty() && !terminateProcessesWithPath(openvpn))
        ok = false;
    if (!tunnel)
        OM::Log(OM::LogInfo, function) << "Probably no network change is required. TODO: Prevent following system changes.";
    // Without a change of ours to take back (no service stored as changed),
    // a network without a primary service has nothing to restore.
    const std::shared_ptr<VELSettingsDelegate> settings = getSettingsDelegate();
    // Read before setupNetwork runs, so it tells what was stored when the restore began.
    const bool dnsChanged = !getSetting(*settings, VELSettingsEntries::kServiceIdForDnsModification).empty();
    // setupNetwork stands first so that it runs in every case; dnsChanged only decides whether its
    // failure counts. With the operands swapped, the restore would be skipped whenever no service
    // is stored.
    if (!setup.setupNetwork(nullptr) && dnsChanged) {
        OM::Log(OM::LogWarning, function) << "Failed to restore DNS";
        ok = false;
    }

    const std::string token = VELSettingsDelegate::getString(*settings, kPacketFilterEnabledTokenKey, "");
    // An empty token means no enabled kill switch is on record, and there is nothing to release.
    if (!token.empty()) {
        VELKillSwitchConfiguration killSwitch = helper ? helper->killSwitch() : VELKillSwitchConfiguration();
        if (killSwitch.disableKillswitch(token)) {
            // The token is cleared only after the kill switch has been disabled with it. A
            // clearing that cannot be synchronized counts as a failed step.
            settings->setString(kPacketFilterEnabledTokenKey, "");
            if (!settings->synchronize())
                ok = false;
        } else {
            // The token stays stored, so a later run can still release it.
            OM::Log(OM::LogWarning, function) << "Failed to disable the kill switch";
            ok = false;
        }
    }

    const std::string primary = VELNetworkSetup::getPrimaryInterface();
    // The flush, the link restart and the route repair all lean on the primary interface, so
    // without one they are left out, and the answer is that of the steps so far.
    if (primary.empty()) {
        OM::Log(OM::LogWarning, function) << "no primary interface. skip reset.";
        return ok;
    }
    int attempts = 0;
    bool flushed = false;
    // One flush may not empty the table, so it is repeated until a successful run prints nothing.
    // If two runs print routes and the third prints none, attempts ends at 3. A run that fails
    // uses up an attempt too; after ten the function warns and goes on without making the answer
    // false.
    while (!flushed && attempts < kMaxFlushAttempts) {
        ++attempts;
        const OM::ToolResult result = OM::NetworkReset::flushRoutes();
        flushed = result.ok() && result.output.empty();
    }
    if (flushed)
        OM::Log(OM::LogInfo, function) << "flush completed with " << attempts << " attempts";
    else
        OM::Log(OM::LogWarning, function) << "route flush was not completed";
    // Down comes first, then up. The second pass runs even if the first failed, so a failure on
    // the way down does not keep the interface from being brought up.
    for (const bool up : {false, true}) {
        const OM::ToolResult result = OM::NetworkReset::setLinkUp(primary, up);
        if (!result.ok()) {
            OM::Log(OM::LogWarning, function) << "Failed to set " << primary << (up ? " up: " : " down: ") << result.output;
            ok = false;
        }
    }
    // Checked after both the flush and the link restart, since the flush can take the default
    // route away and the restart may bring it back. Only a route still absent is added by hand,
    // through the router of the primary interface's DHCP lease.
    if (!VELRouteMgr::hasDefaultRoute()) {
        OM::Log(OM::LogWarning, function) << "Default route is not set after route flush and interface reset";
        if (!VELRouteMgr::addDefaultRouteWith(primary)) {
            OM::Log(OM::LogError, function) << "Unable to add default route after route flush and interface reset.";
            ok = false;
        }
    }
    return ok;
}

// For start "/Users/x", parent Library, Logs, Ombrix and name P, the tree
// "/Users/x/Library/Logs/Ombrix/P" goes first, then "/Users/x/Library/Logs/Ombrix" if nothing else
// is in it. The start folder is handed over apart from the components because the removal walks
// without following links only below it.
bool removeSupportFolder(const std::string& start, const std::vector<std::string>& parent, const std::string& name)
{
    const char* function = "removeSupportFolder";
    // This check keeps an empty name from making the parent itself the target, which would take
    // its other contents along.
    if (name.empty()) {
        OM::Log(OM::LogInfo, function) << "Support folder name not given";
        return true;
    }
    std::vector<std::string> components = parent;
    components.push_back(name);
    const std::string path = joined(start, components);
    const TreeRemovalResult removed = OM::removeTreeBelow(start, components);
    // The success message is tied to the Removed outcome, so a folder that was never there passes
    // without a log line.
    if (removed.outcome == Outcome::Removed)
        OM::Log(OM::LogInfo, function) << "Found our folder, deleting " << path;
    if (!removed.ok()) {
        OM::Log(OM::LogWarning, function) << "Failed to delete user's support folder " << path << ": " << removed.error;
        return false;
    }
    // With no parent, the folder lay directly in the start folder, which is not to be removed even
    // when empty.
    if (parent.empty())
        return true;
    // Reached only after the named folder is dealt with, since the parent cannot be empty while
    // that folder is in it.
    const TreeRemovalResult emptied = OM::removeEmptyFolderBelow(start, parent);
    if (emptied.outcome == Outcome::Removed)
        OM::Log(OM::LogInfo, function) << "folder is empty. Removing it: " << joined(start, parent);
    if (!emptied.ok()) {
        OM::Log(OM::LogWarning, function) << "Failed to remove " << joined(start, parent) << ": " << emptied.error;
        return false;
    }
    return true;
}

bool removeFoldersAndUninstallServices(const std::string& engineDaemonPlist, const std::string& supportFolderName,
                                       bool removeLogs)
{
    const char* function = "removeFolders";
    bool ok = true;
    OM::Log(OM::LogInfo, function) << "Clearing support and log folders for all users";
    for (const std::string& user : homeFolderNames()) {
        const std::string home = OmPaths::join(OmPaths::homesFolder(), user);
        // The &= form calls its right side whatever ok holds; writing ok && instead would skip the
        // remaining removals after the first failure.
        ok &= removeSupportFolder(home, {"Library", "Application Support", "Ombrix"}, supportFolderName);
        ok &= removeSupportFolder(home, {"Library", "Containers"}, ikeAgentContainerName());
        if (removeLogs)
            ok &= removeSupportFolder(home, {"Library", "Logs", "Ombrix"}, supportFolderName);
    }

    // From here the messages are logged under another name, though the function is the same.
    function = "uninstallServices";
    OM::Log(OM::LogInfo, function) << "Removing service daemon and user";
    // Both callers boot the engine's job out by this path beforehand, so the file must not be
    // deleted any earlier in the run.
    ok &= deleteRegularFile(function, engineDaemonPlist);
    ok &= deleteServiceAccount();
    ok &= removeTree(function, getServiceUserFolder());
    if (removeLogs) {
        OM::Log(OM::LogInfo, function) << "Clearing system log folders";
        // The split path serves as the parent: a maker folder "/Library/Logs/M" becomes start "/"
        // with components Library, Logs and M. The product's folder is removed inside M, and M
        // follows only if it is left empty, so folders of other products there survive.
        const Walk logs = walkFor(OmPaths::makerLogFolder());
        ok &= removeSupportFolder(logs.start, logs.components, supportFolderName);
    }
    OM::Log(OM::LogInfo, function) << "Clearing system support folders";
    const Walk support = walkFor(OmPaths::makerSupportFolder());
    ok &= removeSupportFolder(support.start, support.components, supportFolderName);
    OM::Log(OM::LogInfo, function) << "Done uninstalling daemons and agent";
    OM::Log(OM::LogInfo, function) << "Clearing keychain entries";
    // Held until the function returns, so that both keychains are cleared under one lock.
    const auto keychains = lockHelperKeychains();
    if (!VELKeyChain::instance().clear() || !VELKeyChain::temporaryInstance().clear()) {
        OM::Log(OM::LogWarning, function) << "Failed to clear the keychains";
        ok = false;
    }
    return ok;
}

bool removeSupportPreferencesAndOmvpnFolder(const std::string& bundleIdentifier, const std::string& logsFolder,
                                            bool removeLogs)
{
    const char* function = "removeSupportPreferencesAndOmvpnFolder";
    bool ok = true;
    // Without a support folder name the root support folder would be the
    // maker's whole folder, shared with other products: it is left alone.
    if (getSupportFolder().empty())
        OM::Log(OM::LogInfo, function) << "Support folder name not given";
    else
        ok &= removeTree(function, getUserSupportFolder());
    // Takes both the flag and a folder name; the two sequences in this file pass false and an
    // empty name, so this removal does not run for them.
    if (removeLogs && !logsFolder.empty())
        ok &= removeTree(function, logsFolder);
    const std::string preferences = OM::Preferences::domainPath(bundleIdentifier, OM::PrefScope::AnyUser);
    OM::Log(OM::LogInfo, function) << "Removing: " << preferences;
    if (!OM::Preferences::deleteDomain(bundleIdentifier, OM::PrefScope::AnyUser)) {
        OM::Log(OM::LogWarning, function) << "Failed to remove the settings domain " << bundleIdentifier;
        ok = false;
    }
    ok &= removeTree(function, productFolder());
    return ok;
}

namespace {

// Names and paths of one run, gathered before anything is deleted. Later steps use these copies
// and need not look them up again while the installation is being taken apart. An empty string
// marks something that is not configured, and the steps test for it.
struct Inputs {
    std::string framework;
    std::string engineName;
    std::string helperName;
    std::string supportFolder;
    std::string bundleId;
    std::string enginePlist;
    std::string helperPlist;
    std::string helperTool;
    std::string uninstallPlist;
    std::string guiPlist;
    std::string ikePlist;
};

Inputs readInputs()
{
    Inputs inputs;
    inputs.framework = frameworkPath();
    inputs.engineName = OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName);
    inputs.helperName = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    inputs.supportFolder = getSupportFolder();
    inputs.bundleId = getBundleId();
    inputs.enginePlist = getLaunchDaemonPlistPath(inputs.engineName);
    inputs.helperPlist = getLaunchDaemonPlistPath(inputs.helperName);
    // An empty helper name gives an empty path instead of one built from nothing, and the unlink
    // in uninstallFromSystem is then skipped.
    inputs.helperTool = inputs.helperName.empty() ? std::string() : getHelperToolPath(inputs.helperName);
    inputs.uninstallPlist = getUninstallAgentPlistPath();
    inputs.guiPlist = getGuiAgentPlistPath();
    inputs.ikePlist = getIkeAgentPlistPath();
    return inputs;
}

// The sequence for a helper that belongs to this product alone: besides the engine and the IKE
// agent, it removes the GUI login agent, the uninstall agent, the desktop entries, the polkit
// actions and the helper's own job and file.
bool uninstallFromSystem(const std::shared_ptr<VELHelperTool>& helper)
{
    const char* function = "uninstallFromSystem";
    OM::Log(OM::LogInfo, "uninstall");
    const Inputs in = readInputs();
    // Fixed to false, so the log folders in the homes and of the system are left in place by the
    // calls below.
    const bool removeLogs = false;
    OM::Log(OM::LogInfo, function) << "keeping logs";
    bool ok = requestCertificateRemoval();

    OM::Log(OM::LogInfo, function) << "Uninstalling daemons and agent";
    const std::string gui = guiDomain();
    // The agents are booted out only if their plist is on disk, while for the engine and the
    // helper a known path is enough: their bootout is tried even when the file is gone.
    if (isRegularFile(in.guiPlist))
        bootout(in.guiPlist, gui);
    OM::Log(OM::LogInfo, function) << "Uninstalling daemons";
    if (!in.enginePlist.empty())
        bootout(in.enginePlist, "system");
    if (isRegularFile(in.ikePlist))
        bootout(in.ikePlist, gui);
    if (!in.helperPlist.empty())
        bootout(in.helperPlist, "system");

    // Runs after the bootouts and before any plist or folder is deleted. The helper may be null
    // here, in which case the callee sets up its own network and kill switch objects.
    ok &= terminateVpnAndRestoreNetwork(helper, in.framework);

    // Read before its file goes, so the agent's job can be removed last.
    const std::string label = isRegularFile(in.uninstallPlist) ? getLabelFromPlist(in.uninstallPlist) : std::string();
    // The engine's plist is not in this list because removeFoldersAndUninstallServices deletes it.
    for (const std::string& path : {in.helperPlist, in.uninstallPlist, in.guiPlist, in.ikePlist})
        ok &= deleteRegularFile(function, path);
    // The desktop's forms of the login agent and of the application, and
    // the actions of the rights polkit asked for.
    ok &= removeGuiDesktopEntries();
    ok &= VELHelperToolAuth::removePolkitActions();

    ok &= removeFoldersAndUninstallServices(in.enginePlist, in.supportFolder, removeLogs);

    // Unlinking takes away only the file's name; a helper running from it keeps its open image and
    // can finish the steps that follow. A file already gone is no failure.
    if (!in.helperTool.empty() && ::unlink(in.helperTool.c_str()) != 0 && errno != ENOENT) {
        OM::Log(OM::LogWarning, function) << "Failed to remove self";
        ok = false;
    }
    ok &= removeSupportPreferencesAndOmvpnFolder(in.bundleId, std::string(), removeLogs);
    OM::Log(OM::LogInfo, function) << "Uninstallation done";
    // The label is empty if the agent's plist was not found above, and there is no job to remove
    // then. The outcome of this last step does not enter the answer.
    if (!label.empty())
        VELLaunchDaemon::removePlist(label);
    return ok;
}

// The sequence for a helper shared with other services: it boots out and deletes only the engine's
// and the IKE agent's jobs, then clears the same folders, account, keychains and settings as the
// full one.
bool uninstallServiceFromSystem(const std::shared_ptr<VELHelperTool>& helper)
{
    const char* function = "uninstallServiceFromSystem";
    OM::Log(OM::LogInfo, "uninstall");
    OM::Log(OM::LogDebug, function) << "Shared HelperTool. So, not unloading/removing helpertool.";
    // Marks the helper as uninstalling before the first step. The matching uninstallEnded stands
    // just before the only return, so an early return added in between would leave the mark set.
    if (helper)
        helper->uninstallStarted();
    const Inputs in = readInputs();
    const bool removeLogs = false;
    OM::Log(OM::LogInfo, function) << "keeping logs";
    bool ok = requestCertificateRemoval();

    OM::Log(OM::LogInfo, function) << "Uninstalling daemons and agent";
    const std::string gui = guiDomain();
    OM::Log(OM::LogInfo, function) << "Uninstalling daemons";
    if (!in.enginePlist.empty())
        bootout(in.enginePlist, "system");
    if (isRegularFile(in.ikePlist))
        bootout(in.ikePlist, gui);

    ok &= terminateVpnAndRestoreNetwork(helper, in.framework);
    // Of the login agents' files only this one goes; those of the GUI and uninstall agents are
    // kept along with the helper's.
    ok &= deleteRegularFile(function, in.ikePlist);
    ok &= removeFoldersAndUninstallServices(in.enginePlist, in.supportFolder, removeLogs);
    ok &= removeSupportPreferencesAndOmvpnFolder(in.bundleId, std::string(), removeLogs);
    OM::Log(OM::LogInfo, function) << "Uninstallation done";
    if (helper)
        helper->uninstallEnded();
    return ok;
}

} // namespace

bool uninstall(const std::shared_ptr<VELHelperTool>& helper)
{
    // The customization is loaded first, and the plugin is initialized only if that worked. Names
    // and paths come from these two, so without them the run stops before it has touched anything.
    if (!loadCustomization() || !OmVpnSDK::initializePlugin()) {
        OM::Log(OM::LogError, "uninstall") << "Unable to uninstall: no customization or plugin";
        return false;
    }
    // A non-empty shared service name selects the shared sequence; an empty one means the helper
    // is this product's own and is removed too.
    const bool shared = !OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName).empty();
    const bool ok = shared ? uninstallServiceFromSystem(helper) : uninstallFromSystem(helper);
    if (!ok)
        OM::Log(OM::LogError, "uninstall") << "A step of the uninstallation failed";
    return ok;
}

} // namespace VELUninstall
