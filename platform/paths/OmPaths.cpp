#include "platform/paths/OmPaths.h"

#include "platform/paths/InstallationVariables.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// The user's own locations (HOME, the XDG folders) are taken from the
// environment in every process: they name folders of the user's, which the
// user's processes write anyway, and a set-group-ID program of ours reads
// and writes no more there than its user may. (The product's group is what
// its servers admit by; the one folder of the group's is the shared lock
// folder of the installation, never one of a user's.)
std::string envValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The user's log folder inside their state folder.
constexpr const char* kUserLogSubfolder = "/ombrix/log";

std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string OmPaths::root()
{
    std::string value = InstallationVariables::rootPrefix();
    if (value.empty())
        return std::string();
    if (value.front() != '/') {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(value, error);
        if (error)
            return std::string();
        value = absolute.lexically_normal().string();
    }
    return withoutTrailingSlashes(value);
}

std::string OmPaths::underRoot(const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
        return root() + "/" + absolutePath;
    return root() + absolutePath;
}

std::string OmPaths::join(const std::string& folder, const std::string& component)
{
    if (component.empty())
        return folder;
    if (!folder.empty() && folder.back() == '/')
        return folder + component;
    return folder + "/" + component;
}

std::string OmPaths::userHome()
{
    std::string home = envValue("HOME");
    if (!home.empty())
        return withoutTrailingSlashes(home);
    // Without HOME (launchd-like supervisors clear the environment) the
    // account database still knows the folder.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return withoutTrailingSlashes(found->pw_dir);
    return std::string();
}

std::string OmPaths::makerSupportFolder()
{
    return underRoot("/var/lib/ombrix");
}

std::string OmPaths::userMakerSupportFolder()
{
    if (geteuid() == 0)
        return makerSupportFolder();
    std::string dataHome = envValue("XDG_DATA_HOME");
    if (dataHome.empty() || dataHome.front() != '/')
        dataHome = userHome() + "/.local/share";
    return underRoot(withoutTrailingSlashes(dataHome) + "/ombrix");
}

std::string OmPaths::userKeychainsFolder()
{
    std::string dataHome = envValue("XDG_DATA_HOME");
    if (dataHome.empty() || dataHome.front() != '/')
        dataHome = userHome() + "/.local/share";
    return underRoot(withoutTrailingSlashes(dataHome) + "/keychains");
}

std::string OmPaths::makerLogFolder()
{
    return underRoot("/var/log/ombrix");
}

std::string OmPaths::userLogFolder()
{
    if (geteuid() == 0)
        return makerLogFolder();
    const std::string stateHome = envValue("XDG_STATE_HOME");
    if (stateHome.empty() || stateHome.front() != '/')
        return underRoot(defaultUserLogFolder(userHome()));
    return underRoot(withoutTrailingSlashes(stateHome) + kUserLogSubfolder);
}

std::string OmPaths::defaultUserLogFolder(const std::string& home)
{
    return withoutTrailingSlashes(home) + "/.local/state" + kUserLogSubfolder;
}

std::string OmPaths::omvpnFolder()
{
    return underRoot("/var/lib/omvpn");
}

std::string OmPaths::serviceUserFolder(const std::string& userName)
{
    return join(omvpnFolder(), userName);
}

std::string OmPaths::homesFolder()
{
    return underRoot("/home");
}

std::string OmPaths::launchDaemonsFolder()
{
    return underRoot("/etc/ombrix/launchd/daemons");
}

std::string OmPaths::launchAgentsFolder()
{
    return underRoot("/etc/ombrix/launchd/agents");
}

std::string OmPaths::privilegedHelperToolsFolder()
{
    return underRoot("/usr/libexec/ombrix");
}

std::string OmPaths::launchdProgram()
{
    return underRoot("/usr/sbin/omvpn-launchd");
}

std::string OmPaths::launchctlTool()
{
    return underRoot("/usr/sbin/omvpn-launchctl");
}

std::string OmPaths::applicationsFolder()
{
    return underRoot("/opt/ombrix");
}

std::string OmPaths::appBundle()
{
    return applicationsFolder() + "/Tavelo.app";
}

std::string OmPaths::appContents()
{
    return appBundle() + "/Contents";
}

std::string OmPaths::appExecutables()
{
    return appContents() + "/MacOS";
}

std::string OmPaths::appResources()
{
    return appContents() + "/Resources";
}

std::string OmPaths::appFrameworks()
{
    return appContents() + "/Frameworks";
}

std::string OmPaths::appPlugIns()
{
    return appContents() + "/PlugIns";
}

std::string OmPaths::desktopApplicationsFolder()
{
    return underRoot("/usr/share/applications");
}

std::string OmPaths::desktopAutostartFolder()
{
    return underRoot("/etc/xdg/autostart");
}

std::string OmPaths::hicolorIconsFolder()
{
    return underRoot("/usr/share/icons/hicolor");
}

std::string OmPaths::preferencesAnyUser()
{
    return underRoot("/var/lib/ombrix/preferences");
}

std::string OmPaths::preferencesCurrentUser()
{
    std::string configHome = envValue("XDG_CONFIG_HOME");
    if (configHome.empty() || configHome.front() != '/')
        configHome = userHome() + "/.config";
    return underRoot(withoutTrailingSlashes(configHome) + "/ombrix");
}

std::string OmPaths::sharedLockFolder()
{
    return underRoot("/var/lib/ombrix/locks");
}

std::string OmPaths::runFolder()
{
    return underRoot("/run/ombrix");
}

namespace {

// One path component only: a name must not climb out of its run folder.
bool isSocketName(const std::string& serviceName)
{
    return !serviceName.empty() && serviceName != "." && serviceName != ".."
        && serviceName.find('/') == std::string::npos && serviceName.find('\0') == std::string::npos;
}

} // namespace

std::string OmPaths::serviceSocket(const std::string& serviceName)
{
    if (!isSocketName(serviceName))
        return std::string();
    return runFolder() + "/" + serviceName + ".sock";
}

std::string OmPaths::userRunFolder()
{
    std::string runtimeDir = envValue("XDG_RUNTIME_DIR");
    // A relative value is not a usable runtime folder; the session manager's
    // usual place stands in for it, as for an unset one.
    if (runtimeDir.empty() || runtimeDir.front() != '/')
        runtimeDir = "/run/user/" + std::to_string(geteuid());
    return underRoot(withoutTrailingSlashes(runtimeDir) + "/ombrix");
}

std::string OmPaths::userServiceSocket(const std::string& serviceName)
{
    if (!isSocketName(serviceName))
        return std::string();
    return userRunFolder() + "/" + serviceName + ".sock";
}

std::string OmPaths::userRunFolder(uid_t uid)
{
    // Another user's environment is not ours to read: their agents are
    // started by the job supervisor, which gives them no XDG_RUNTIME_DIR, so
    // they use the session manager's folder too.
    if (uid == geteuid())
        return userRunFolder();
    return underRoot("/run/user/" + std::to_string(uid) + "/ombrix");
}

std::string OmPaths::userServiceSocket(const std::string& serviceName, uid_t uid)
{
    if (!isSocketName(serviceName))
        return std::string();
    return userRunFolder(uid) + "/" + serviceName + ".sock";
}

std::vector<std::string> OmPaths::installationEnvironment()
{
    std::vector<std::string> entries;
    if (const std::string prefix = root(); !prefix.empty())
        entries.push_back("OMVPN_ROOT=" + prefix);
    if (const std::string anchor = InstallationVariables::signingAnchor(); !anchor.empty())
        entries.push_back("OMVPN_SIGNING_ANCHOR=" + anchor);
    return entries;
}
