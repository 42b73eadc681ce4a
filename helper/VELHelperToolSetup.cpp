// Installing the system's jobs and keeping them running: the application
// bundle taken for root, the engine's account, the property lists written
// and loaded, the engine relaunched, stopped jobs launched again, and the
// kill switch and DNS put back.
//
// On Linux the bundle's owner is root:root (there is no "wheel" group), and
// the IKE agent exists on every supported system, so its job is always
// written and loaded.
#include "helper/VELHelperTool.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "common/VELCodeSignature.h"
#include "helper/VELBundleModes.h"
#include "helper/VELClientGroup.h"
#include "helper/VELDaemonAccount.h"
#include "helper/VELGuiDesktopEntries.h"
#include "helper/VELHelperFileUtil.h"
#include "helper/VELHelperToolAuth.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELHelperToolConnectionService.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/VELLaunchDaemonPlists.h"
#include "common/VELLog.h"
#include "platform/directory/Directory.h"
#include "platform/oslog/OsLog.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"
#include "platform/sharedlock/SharedLock.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// The bundle's owner: root's own group stands for "wheel".
constexpr const char* kRootOwner = "root:root";
constexpr const char* kRootGroup = "root";
// The engine's settings upgrade is bounded like every child we wait for.
constexpr std::chrono::seconds kUpgradeLimit{120};
// The product the engine and the analytics agent, both run as the service
// user, log under.
constexpr const wchar_t* kEngineLogProduct = L"OmVpn";

// The system-version flag: every system we run on has our IKE agent.
bool systemHasIkeAgent()
{
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char* typeName(std::filesystem::file_type type)
{
    switch (type) {
    case std::filesystem::file_type::regular:
        return "regular";
    case std::filesystem::file_type::directory:
        return "directory";
    case std::filesystem::file_type::symlink:
        return "symlink";
    case std::filesystem::file_type::socket:
        return "socket";
    case std::filesystem::file_type::fifo:
        return "fifo";
    case std::filesystem::file_type::block:
        return "block";
    case std::filesystem::file_type::character:
        return "character";
    default:
        return "unknown";
    }
}

// The path itself (never a link's target) has the expected type.
bool validPath(const std::string& path, std::filesystem::file_type expected)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        OM::Log(OM::LogWarning, "validPath") << "File not found: " << path;
        return false;
    }
    if (error) {
        OM::Log(OM::LogWarning, "validPath") << "Unable to get attributes for file " << path << " " << error.message();
        return false;
    }
    if (status.type() == std::filesystem::file_type::symlink) {
        OM::Log(OM::LogWarning, "validPath") << "File is a symbolic link: " << path;
        return false;
    }
    if (status.type() != expected) {
        OM::Log(OM::LogWarning, "validPath") << "File " << path << " type is invalid " << typeName(status.type())
                                             << " != " << typeName(expected);
        return false;
    }
    return true;
}

bool runsCleanly(const std::string& program, const std::vector<std::string>& arguments)
{
    return OM::runTool(program, arguments).ok();
}

bool setPlistOwnerAndMode(const std::string& path)
{
    return chown(path, "root", kRootGroup) && chmod(path, 0644);
}

void unlaunchIfPresent(const std::string& plistPath, const std::string& domain)
{
    if (isRegularFile(plistPath))
        VELLaunchDaemon::unlaunchPlist(plistPath, domain);
}

std::string guiDomain(uid_t uid)
{
    return "gui/" + std::to_string(uid);
}

struct ConsoleUser {
    std::string name;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

ConsoleUser findConsoleUser()
{
    ConsoleUser user;
    getCurrentUser(user.name, user.uid, user.gid);
    return user;
}

std::string engineServiceName()
{
    return OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName);
}

std::string associatedBundleIdentifier()
{
    return OmVpnSDK::readString(OmVpnSDK::PluginStrings::AppBundleId);
}

} // namespace

// Step shared by setupApp and setupService: the engine executable must be a
// regular file signed as the clients are.
static bool checkEngineExecutable(const std::string& servicePath, const std::string& allowedClientsSignature)
{
    if (!validPath(servicePath, std::filesystem::file_type::regular)) {
        OM::Log(OM::LogError, "setupApp") << "Unable to find xpc service";
        return false;
    }
    OM::Log(OM::LogDebug, "setupApp") << "found matching XPC service";
    std::string requirement = allowedClientsSignature;
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    if (!checkSignatureWithPath(servicePath, requirement)) {
        OM::Log(OM::LogError, "setupApp") << "Signature not allowed: " << servicePath;
        return false;
    }
    return true;
}

// The programs that speak to the helper, the engine or the analytics agent
// for a user (the application's executable, the IKE agent) and the helper
// tool, which speaks to each user's agent: set-group-ID to the product's
// group, which is how those servers know them. Those not installed are
// skipped.
static bool installClientPrograms(const std::string& appPath, gid_t clientGroup)
{
    std::vector<std::string> programs{appPath + "/Contents/MacOS/Tavelo",
                                      getHelperToolPath(OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName))};
    std::string ikeAgent;
    const std::string config = getConfigName();
    if (systemHasIkeAgent() && VELHelperToolConnectionService::copyIkeAgentPath(ikeAgent, config.c_str()))
        programs.push_back(ikeAgent);
    return adoptClientPrograms(programs, clientGroup);
}

// Steps shared by setupApp and setupService once the old jobs are unloaded:
// stale sockets, the account and the product's group (its id in
// `clientGroup`), the settings upgrade, the language and the rights polkit
// asks for.
static bool prepareEngine(const std::string& servicePath, const ConsoleUser& console, gid_t& clientGroup)
{
    for (const std::string& socket : {getManagementSocketPath(), getTcpManagementSocketPath()})
        removeFile(socket);
    const std::string user = getServiceUserName();
    if (!createDaemonUserAndGroup(user, user, getServiceUserFolder()))
        return false;
    // The servers admit the product's programs by this group: without it
    // no program of a user could reach them.
    if (!ensureClientGroup(OM::DirectoryTools(), clientGroup))
        return false;
    // The engine logs as its service user into the product's system log,
    // whose folder is root's: its file is handed to the service user here,
    // or every line of the engine's job would be lost.
    OM::UserAccount account;
    if (!OM::Directory::userByName(user, account)
        || !OM::OsLog::prepareFileFor(VELLog::subsystemFor(kEngineLogProduct), account.uid, account.gid))
        OM::Log(OM::LogError, "setupApp") << "Failed to prepare the service's log";
    // The engine upgrades the settings as root, in our root prefix.
    const OM::ToolResult upgraded =
        OM::runTool(servicePath, {"--upgrade-settings"}, {}, kUpgradeLimit, OmPaths::installationEnvironment());
    if (!upgraded.ok())
        OM::Log(OM::LogError, "setupApp") << "Failed to upgrade settings";
    else
        OM::Log(OM::LogInfo, "setupApp") << "Settings upgraded";
    if (!console.name.empty())
        VelPreferredLanguageForUidFromSupportedLanguages(console.uid);
    else
        OM::Log(OM::LogError, "setupApp") << "Unable to get the Consoler User info!";
    // The machine-wide lock of the product's programs (the updater's) lies
    // in a folder of root's and the product's group, which only root may
    // make and no other program of a user may open.
    if (OM::ensureSharedLockFolder(clientGroup).empty())
        OM::Log(OM::LogError, "setupApp") << "Failed to prepare the shared lock folder";
    // The rights the helper's commands need of anyone but root are asked of
    // polkit, which knows them by their actions (logged when not written;
    // those commands are then refused to everyone but root).
    VELHelperToolAuth::installPolkitActions();
    return true;
}

bool VELHelperTool::canSetupApp(const std::string& appPath) const
{
    const char* function = "setupApp";
    if (!endsWith(appPath, ".app")) {
        OM::Log(OM::LogError, function) << "App path is not app: " << appPath;
        return false;
    }
    if (!validPath(appPath, std::filesystem::file_type::directory)) {
        OM::Log(OM::LogError, function) << "App path is not directory: " << appPath;
        return false;
    }
    if (!validPath(appPath + "/Contents", std::filesystem::file_type::directory)
        || !validPath(appPath + "/Contents/MacOS", std::filesystem::file_type::directory)) {
        OM::Log(OM::LogError, function) << "App path is not app: " << appPath;
        return false;
    }
    // The engine's signature is checked before anything changes on disk.
    return checkEngineExecutable(m_userXPCServicePath, m_allowedClientsSignature);
}

bool VELHelperTool::setupApp(const std::string& appPath)
{
    const char* function = "setupApp";
    if (!canSetupApp(appPath))
        return false;
    // chown -R acts on links themselves and the modes are set without
    // following one, so nothing outside the bundle changes owner or mode.
    // Each file gets its own mode: programs 0755, everything else 0644.
    if (!runsCleanly(OM::systemTools().chown, {"-R", kRootOwner, appPath}) || !setBundleModes(appPath)) {
        OM::Log(OM::LogError, function) << "Failed to set root as owner for the app";
        return false;
    }

    const bool inHouse = isInHouseClientAppName();
    const std::string serviceName = engineServiceName();
    const std::string enginePlist = getLaunchDaemonPlistPath(serviceName);
    const std::string upstreamName = getUpstreamServiceName();
    // The analytics service is an agent of the console user, so that user's
    // events and cache stay that user's.
    const std::string analyticsPlist = getLaunchAgentPlistPath(upstreamName);
    const std::string uninstallPlist = getUninstallAgentPlistPath();
    std::vector<std::string> daemons{enginePlist};
    if (inHouse)
        daemons.push_back(uninstallPlist);
    std::vector<std::string> plists;
    if (inHouse)
        plists.push_back(getGuiAgentPlistPath());
    plists.insert(plists.end(), daemons.begin(), daemons.end());
    if (!upstreamName.empty())
        plists.push_back(analyticsPlist);

    OM::Log(OM::LogInfo, function) << "Unloading plists";
    for (const std::string& path : {uninstallPlist, enginePlist})
        unlaunchIfPresent(path, "system");
    const ConsoleUser console = findConsoleUser();
    unlaunchIfPresent(getIkeAgentPlistPath(), guiDomain(console.uid));
    if (!analyticsPlist.empty())
        unlaunchIfPresent(analyticsPlist, guiDomain(console.uid));

    OM::Log(OM::LogInfo, function) << "Creating plists";
    if (inHouse) {
        const bool written = createGuiAgentPlist(appPath)
            && createUninstallAgentPlist(appPath, OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName));
        if (!written) {
            OM::Log(OM::LogError, function) << "Failed to generate plists";
            return false;
        }
        // A Linux desktop starts nothing from the login agent's list: it reads
        // its autostart entries, and finds applications by their menu entries.
        if (!createGuiDesktopEntries(appPath))
            return false;
    }
    OM::Log(OM::LogInfo, function) << "Creating OmVpn Daemon";
    gid_t clientGroup = 0;
    if (!prepareEngine(m_userXPCServicePath, console, clientGroup))
        return false;

    if (systemHasIkeAgent()) {
        std::string ikeAgent;
        const std::string config = getConfigName();
        if (!VELHelperToolConnectionService::copyIkeAgentPath(ikeAgent, config.c_str())
            || !createIkeAgentPlist(std::filesystem::path(ikeAgent).filename().string(), ikeAgent,
                                    associatedBundleIdentifier())) {
            OM::Log(OM::LogError, function) << "Unable to create Ike Agent Plist";
            return false;
        }
        plists.push_back(getIkeAgentPlistPath());
    }
    // The bundle was taken for root above (its modes set anew, which
    // cleared the bit).
    if (!installClientPrograms(appPath, clientGroup)) {
        OM::Log(OM::LogError, function) << "Failed to install the product's programs for its group";
        return false;
    }
    if (!createEngineServicePlist(enginePlist, m_userXPCServicePath, getServiceUserFolder(), getServiceUserName(),
                                  serviceName, associatedBundleIdentifier()))
        return false;
    if (!upstreamName.empty() && !createAnalyticsServicePlist(associatedBundleIdentifier()))
        return false;

    OM::Log(OM::LogInfo, function) << "Loading plists";
    for (const std::string& path : plists)
        if (!setPlistOwnerAndMode(path))
            return false;
    for (const std::string& path : daemons)
        VELLaunchDaemon::launchPlist(path, "system");
    if (systemHasIkeAgent())
        VELLaunchDaemon::launchPlist(getIkeAgentPlistPath(), guiDomain(console.uid));
    if (!upstreamName.empty())
        VELLaunchDaemon::launchPlist(analyticsPlist, guiDomain(console.uid));
    return true;
}

void VELHelperTool::setupApp(const std::string& /*ignored*/, const std::function<void(bool)>& reply)
{
    const bool result = setupApp(m_applicationPath);
    if (reply)
        reply(result);
}

bool VELHelperTool::setupService()
{
    const char* function = "setupService";
    if (!checkEngineExecutable(m_userXPCServicePath, m_allowedClientsSignature))
        return false;
    const std::string serviceName = engineServiceName();
    const std::string enginePlist = getLaunchDaemonPlistPath(serviceName);
    OM::Log(OM::LogInfo, function) << "Unloading plists";
    unlaunchIfPresent(enginePlist, "system");
    const ConsoleUser console = findConsoleUser();
    gid_t clientGroup = 0;
    if (!prepareEngine(m_userXPCServicePath, console, clientGroup))
        return false;
    // The application is not taken for root here: one that is not root's
    // alone stays as it is (logged), and its user's installer makes it the
    // group's (the helper tool's --install-client).
    installClientPrograms(m_applicationPath, clientGroup);
    OM::Log(OM::LogInfo, function) << "Creating plists";
    if (!createEngineServicePlist(enginePlist, m_userXPCServicePath, getServiceUserFolder(), getServiceUserName(),
                                  serviceName, associatedBundleIdentifier()))
        return false;
    OM::Log(OM::LogInfo, function) << "Loading plists";
    if (!setPlistOwnerAndMode(enginePlist))
        return false;
    VELLaunchDaemon::launchPlist(enginePlist, "system");
    return true;
}

bool VELHelperTool::relaunchService()
{
    const std::string serviceName = engineServiceName();
    const std::string plist = getLaunchDaemonPlistPath(serviceName);
    OM::Log(OM::LogInfo, "relaunchService") << "Service name:" << serviceName << ", plist:" << plist;
    const VELLaunchDaemon engine(serviceName, true, plist, "system");
    if (!VELLaunchDaemon::unlaunchPlist(engine.mPlistPath(), engine.mDomain()))
        return false;
    return engine.launch();
}

bool VELHelperTool::setupHelperLaunchDaemon()
{
    const char* function = "setupHelperLaunchDaemon";
    OM::Log(OM::LogInfo, function) << "Setup helper launch daemon";
    if (!OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName).empty()) {
        OM::Log(OM::LogWarning, function) << "Using shared helpertool, don't try to install";
        return false;
    }
    const std::string name = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    const VELLaunchDaemon helper(name, true);
    if (helper.isInstalled()) {
        OM::Log(OM::LogInfo, function) << "Already available";
        return true;
    }
    const std::string executable = getHelperToolPath(name);
    if (!isRegularFile(executable)) {
        OM::Log(OM::LogWarning, function) << "Failed to setup, exe not available in: " << executable;
        return false;
    }
    if (!createHelperDaemonPlist(name, associatedBundleIdentifier())) {
        OM::Log(OM::LogWarning, function) << "Failed to create daemon plist to path: " << helper.mPlistPath();
        return false;
    }
    if (!helper.launch()) {
        OM::Log(OM::LogError, function) << "Failed to load daemon " << helper.mPlistPath();
        return false;
    }
    return true;
}

bool VELHelperTool::ensureServicesRunning()
{
    const char* function = "ensureServicesRunning";
    OM::Log(OM::LogInfo, function) << "Ensure services running";
    // The analytics agent is the console user's.
    const std::string upstream = getUpstreamServiceName();
    const VELLaunchDaemon jobs[] = {VELLaunchDaemon(OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName), true),
                                    VELLaunchDaemon(engineServiceName(), true),
                                    VELLaunchDaemon(upstream, false, getLaunchAgentPlistPath(upstream),
                                                    guiDomain(findConsoleUser().uid))};
    bool result = true;
    for (const VELLaunchDaemon& job : jobs) {
        if (job.isRunning()) {
            OM::Log(OM::LogInfo, function) << "Daemon:" << job.mDaemonName() << " is already running";
            continue;
        }
        OM::Log(OM::LogInfo, function) << "Daemon:" << job.mDaemonName() << " not running, try launch";
        if (job.launch()) {
            OM::Log(OM::LogInfo, function) << "Daemon:" << job.mDaemonName() << " launched ok";
            continue;
        }
        OM::Log(OM::LogError, function) << "Daemon:" << job.mDaemonName() << " launch failed";
        // The analytics service is optional: its failure never fails the run.
        if (job.mRequired())
            result = false;
    }
    return result;
}

bool VELHelperTool::isServiceLaunchDaemonPlistInstalled()
{
    const std::string serviceName = engineServiceName();
    const std::string plist = getLaunchDaemonPlistPath(serviceName);
    const bool exists = isRegularFile(plist);
    OM::Log(OM::LogInfo, "isServiceLaunchDaemonPlistInstalled")
        << "Service Name:" << serviceName << " Plist:" << plist << " exists:" << (exists ? "yes" : "no");
    return exists;
}

void VELHelperTool::resetSystemConfigs()
{
    VELKillSwitchConfiguration killSwitch;
    const std::shared_ptr<VELSettingsDelegate> settings = getSettingsDelegate();
    const std::string token = VELSettingsDelegate::getString(*settings, kPacketFilterEnabledTokenKey, "");
    if (killSwitch.disableKillswitch(token)) {
        settings->setString(kPacketFilterEnabledTokenKey, "");
        settings->synchronize();
    } else {
        // The reference is still held: the token stays stored, so that a
        // later reset or disable can still release it.
        OM::Log(OM::LogWarning, "resetSystemConfigs") << "Failed to disable the kill switch, token kept";
    }
    setupNetwork();
}
