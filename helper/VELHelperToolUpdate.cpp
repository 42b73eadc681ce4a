#include "helper/VELHelperToolUpdate.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELSystemUtil.h"
#include "helper/VELHelperFileUtil.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/directory/Directory.h"
#include "platform/files/FileSystemSpace.h"
#include "platform/files/RegularFile.h"
#include "platform/installer/UpdatePackage.h"
#include "platform/launchd/PropertyList.h"
#include "platform/paths/OmPaths.h"
#include "platform/prefs/Preferences.h"
#include "platform/process/ProcFs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

#ifndef OMVPN_UPDATE_ISSUER_OU
#error "OMVPN_UPDATE_ISSUER_OU must be set by the build"
#endif

namespace {

constexpr const char* kRootUser = "root";
// Root's own group stands for the platform's "wheel" (there is none here).
constexpr const char* kRootGroup = "root";

// Owner root, the root group and the mode the working folder and the copy get.
bool setRootOwnerAndMode(const std::string& path)
{
    return chown(path, kRootUser, kRootGroup) && ::chmod(path.c_str(), 0644) == 0;
}

// The update folder, made when missing: a folder of root's that is no link.
bool prepareUpdateFolder(const std::string& folder)
{
    mktree(folder);
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0
        && ::chmod(folder.c_str(), 0700) == 0;
}

// A fresh folder of this call's own inside `parent`, which only root can
// enter: no other call's copy ever lands in it or replaces one in it.
std::string makeCallFolder(const std::string& parent)
{
    std::string pattern = parent + "/XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

// Whether `executable` is `folder` itself or lies inside it, judged by whole
// path components ("/a/App.app2/x" is not inside "/a/App.app").
bool isInside(const std::string& executable, std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty() || executable.compare(0, folder.size(), folder) != 0)
        return false;
    return executable.size() == folder.size() || executable[folder.size()] == '/' || folder == "/";
}

// The installation's result for the GUI's next start, under the hex SHA-256
// of the package, which the GUI recorded when it handed the package over:
// 0 when the installer succeeded, else its exit status.
void recordInstallationResult(const std::string& copyPath, int exitCode)
{
    const std::vector<uint8_t> bytes = readFile(copyPath);
    if (bytes.empty())
        return;
    const std::string id = VELCrypto::makeSha256HashStr(bytes.data(), bytes.size());
    const std::string domain = getCustomizationValue(CustomizationKey::BundleId, "");
    OM::Preferences::setValue("inst_res_" + id, OM::PrefValue::integer(exitCode), domain, OM::PrefScope::AnyUser);
    OM::Preferences::setValue("inst_time_" + id, OM::PrefValue::integer(static_cast<int32_t>(std::time(nullptr))),
                              domain, OM::PrefScope::AnyUser);
    if (!OM::Preferences::synchronize(domain, OM::PrefScope::AnyUser))
        OM::Log(OM::LogError, "install") << "Unable to write the installation result into " << domain;
}

} // namespace

std::string VELHelperToolUpdate::workingFolder()
{
    return getUserSupportFolder() + "/admin/update";
}

bool VELHelperToolUpdate::versionFloor(const std::string& applicationPath, OM::VersionFloor& floor)
{
    const std::string info = applicationPath + "/Contents/Info.plist";
    OM::PlistValue plist;
    std::string error;
    const OM::PlistValue* version = nullptr;
    if (!OM::PropertyList::readFile(info, plist, error, true) || !(version = plist.find("CFBundleVersion"))
        || !version->is(OM::PlistValue::Type::String) || version->asString().empty())
        return false;
    // Named as the package's payload names it: relative to the target root.
    const std::string root = OmPaths::root();
    std::string relative = info;
    if (root != "/" && relative.compare(0, root.size(), root) == 0 && relative[root.size()] == '/')
        relative.erase(0, root.size());
    floor.infoPlistEntry = relative.substr(relative.find_first_not_of('/'));
    floor.minimum = version->asString();
    return true;
}

bool VELHelperToolUpdate::verifyPkg(const std::string& copyPath, const std::string& expectedIdentifier,
                                    const std::string& issuerOu, const std::string& applicationPath)
{
    const char* function = "verifyPkg";
    OM::VersionFloor floor;
    const bool versioned = versionFloor(applicationPath, floor);
    if (!versioned)
        OM::Log(OM::LogWarning, function) << "The installed application states no version: " << applicationPath;
    // The GUI judges the package with the same checks before it hands it over.
    return OM::logPackageCheck(function,
                               OM::verifyUpdatePackage(copyPath, expectedIdentifier, issuerOu, OM::updateAnchorPath(),
                                                       versioned ? &floor : nullptr),
                               copyPath, expectedIdentifier);
}

bool VELHelperToolUpdate::accept(const std::string& packagePath, uid_t user, const std::string& applicationPath,
                                 std::string& copyPath)
{
    const char* function = "updateWithPkg";
    if (!isInHouseClientAppName())
        return false;
    OM::UserAccount account;
    if (!OM::Directory::userById(user, account)) {
        OM::Log(OM::LogError, function) << "No account for uid " << user << ": its package is not opened";
        return false;
    }
    // The client's path is taken once, with its user's rights: never
    // through a link, a FIFO or a device, and never more than the largest
    // package accepted, whatever the path becomes while the copy runs.
    const OM::RegularFile package =
        OM::RegularFile::openAs(packagePath, OM::UpdatePackage::kMaxSize, user, account.gid);
    if (!package.ok()) {
        // Every refusal but a denied one comes from a place the user could
        // look into; a denied one says nothing of what lies there, and
        // names no path.
        if (package.refusal() == OM::RegularFile::Refusal::Unreadable)
            OM::Log(OM::LogError, function) << "Not found: a path uid " << user << " may not open: " << package.error();
        else
            OM::Log(OM::LogError, function) << "Not found:" << packagePath << ": " << package.error();
        return false;
    }
    // Judged from the user's descriptor before root writes anything: a file
    // that does not start as a package is never copied, and a package is
    // copied only as large as it was when opened, where the disk keeps its
    // margin free after it.
    std::string error;
    if (!OM::UpdatePackage::checkHeader(package, error)) {
        OM::Log(OM::LogError, function) << "Not an update package: " << error;
        OM::Log(OM::LogError, function) << "installer is not valid update package";
        return false;
    }
    const std::string parent = workingFolder();
    if (!OM::fitsWithMargin(parent, package.size(), error)) {
        OM::Log(OM::LogError, function) << "No room for the update: " << error;
        return false;
    }
    const std::string folder = prepareUpdateFolder(parent) ? makeCallFolder(parent) : std::string();
    if (folder.empty()) {
        OM::Log(OM::LogError, function) << "Failed to prepare update folder:" << parent;
        return false;
    }
    copyPath = folder + "/" + kPackageName;
    if (!package.copyTo(copyPath, 0600, package.size(), error)) {
        OM::Log(OM::LogError, function) << "Failed to copy update:" << packagePath << "=>" << copyPath << ": "
                                        << error;
        rmtree(folder);
        return false;
    }
    setRootOwnerAndMode(copyPath);
    const std::string expected = getUpdatePkgAppleId();
    if (!verifyPkg(copyPath, expected, OMVPN_UPDATE_ISSUER_OU, applicationPath)) {
        OM::Log(OM::LogError, function) << "installer is not valid update package";
        rmtree(folder);
        return false;
    }
    return true;
}

VELHelperToolUpdate::Environment VELHelperToolUpdate::systemEnvironment()
{
    Environment environment;
    environment.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    environment.clientRunning = [](pid_t pid, const std::string& applicationPath) {
        std::string executable;
        return OM::ProcFs::readExecutablePath(pid, executable) == 0 && isInside(executable, applicationPath);
    };
    environment.unlaunch = &VELLaunchDaemon::unlaunchPlist;
    environment.runInstaller = [](const std::string& copyPath, std::string& output) {
        std::string error;
        const auto package = OM::UpdatePackage::open(copyPath, error);
        if (!package) {
            output = error;
            return 1;
        }
        const OM::PackageVerdict installed = package->install(OmPaths::root());
        output = installed.report;
        return installed.ok ? 0 : 1;
    };
    environment.consoleUid = [](uid_t& uid) {
        std::string name;
        gid_t gid = 0;
        return getCurrentUser(name, uid, gid);
    };
    return environment;
}

void VELHelperToolUpdate::install(const std::string& copyPath,
                                  const std::vector<std::shared_ptr<OM::Xpc::SendQueue>>& listeners,
                                  const std::string& applicationPath, const std::function<void()>& stopVpn,
                                  const Environment& environment)
{
    const std::string guiAgent = getGuiAgentPlistPath();
    std::vector<pid_t> clients;
    for (const auto& listener : listeners) {
        clients.push_back(listener->connection()->peer().pid());
        listener->send(VELHelperToolSelectors::kAboutToInstallUpdate, {});
    }
    for (int check = 0; check < kClientChecks && !clients.empty(); ++check) {
        environment.sleep(kCheckInterval);
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [&](pid_t pid) { return !environment.clientRunning(pid, applicationPath); }),
                      clients.end());
        if (!clients.empty())
            OM::Log(OM::LogDebug, "install") << "Not all clients are terminated, waiting...";
    }
    // Without a console user the bootouts from the GUI domain fail (logged by
    // the supervisor's tool); uid 0 names no user session.
    uid_t uid = 0;
    if (!environment.consoleUid(uid))
        uid = 0;
    const std::string domain = "gui/" + std::to_string(uid);
    environment.unlaunch(guiAgent, domain);
    if (!clients.empty()) {
        OM::Log(OM::LogWarning, "install") << "Not all clients terminated cleanly via event.";
        environment.sleep(kStragglerWait);
    }
    stopVpn();
    environment.unlaunch(getIkeAgentPlistPath(), domain);
    OM::Log(OM::LogInfo, "install") << "Running installer";
    std::string output;
    const int exitCode = environment.runInstaller(copyPath, output);
    OM::Log(OM::LogInfo, "install") << output;
    if (exitCode != 0) {
        OM::Log(OM::LogError, "install") << "Failed to install pkg, exitcode:" << exitCode << ", op:" << output;
        OM::Log(OM::LogInfo, "install") << "Pkg update failed";
    }
    recordInstallationResult(copyPath, exitCode);
    if (isRegularFile(copyPath))
        removeFile(copyPath);
    // The call's own folder goes with its copy; the update folder stays.
    const std::string folder = copyPath.substr(0, copyPath.rfind('/'));
    if (folder.substr(0, folder.rfind('/')) == workingFolder())
        ::rmdir(folder.c_str());
}
