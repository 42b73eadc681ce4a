// omvpn-helpertool-install: the root step of installing the privileged
// helper, run by the client through pkexec (or directly by a caller that is
// root already).
//
//   omvpn-helpertool-install <bundled helper> <helper tool name>
//
// Whoever asked for the installation chose the arguments, so nothing in them
// is trusted: the name must be a plain file name, and the helper file is
// opened once (no symbolic link), its signature checked against the plugin's
// requirement on that open file, and exactly those bytes copied. The helper
// is installed root-owned in the privileged tools folder, its property list
// written to the launch daemons folder and loaded into the job supervisor,
// which starts it (and starts it again when it ends).
// Exit code: 0 installed, 1 refused or failed, 2 bad usage.
#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/codesign/StaticCode.h"
#include "platform/launchd/Launchctl.h"
#include "platform/launchd/PropertyList.h"
#include "platform/paths/OmPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool plainName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    OM::Log(OM::LogError, "installHelperTool") << why;
    return 1;
}

// Writes `size` bytes read from `from` (at offset 0) to `path` through a
// temporary file, root-owned with `mode`.
bool copyInto(int from, const std::string& path, mode_t mode, std::string& why)
{
    const std::string temporary = path + ".installing";
    ::unlink(temporary.c_str());
    const int to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (to < 0) {
        why = "cannot create " + temporary;
        return false;
    }
    char buffer[65536];
    off_t offset = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, offset);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        ssize_t written = 0;
        while (written < got) {
            const ssize_t n = ::write(to, buffer + written, static_cast<size_t>(got - written));
            if (n <= 0) {
                ok = false;
                break;
            }
            written += n;
        }
        if (!ok)
            break;
        offset += got;
    }
    ok = ok && ::fchown(to, 0, 0) == 0 && ::fchmod(to, mode) == 0 && ::fsync(to) == 0;
    ok = (::close(to) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        why = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: omvpn-helpertool-install <bundled helper> <helper tool name>\n");
        return 2;
    }
    if (::geteuid() != 0)
        return fail("must run as root");
    const std::string bundled = argv[1];
    const std::string name = argv[2];
    if (!plainName(name))
        return fail("invalid helper tool name");
    if (!OmVpnSDK::initializePlugin())
        return fail("Plugin failure");
    std::string requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
    addVersionCheckToSignatureRequirement(
        requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));

    const int helper = ::open(bundled.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (helper < 0 || ::fstat(helper, &info) != 0 || !S_ISREG(info.st_mode))
        return fail("no helper at " + bundled);
    int status = 0;
    const auto code = OM::StaticCode::createWithOpenFile(::dup(helper), bundled, status);
    if (!doSignatureCheck(code, requirement))
        return fail("helper signature is invalid: " + bundled);
    const int signature = ::open((bundled + ".sig").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (signature < 0)
        return fail("no signature beside " + bundled);

    const std::string folder = OmPaths::privilegedHelperToolsFolder();
    const std::string daemons = OmPaths::launchDaemonsFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::create_directories(daemons, error);
    const std::string installed = OmPaths::join(folder, name);
    const std::string plist = OmPaths::join(daemons, name + ".plist");

    // A helper already loaded (the wrong one being replaced) stops first.
    OM::runLaunchctl({"bootout", "system", plist});
    std::string why;
    if (!copyInto(helper, installed, 0755, why) || !copyInto(signature, installed + ".sig", 0644, why))
        return fail(why);
    using Dictionary = OM::PlistValue::Dictionary;
    using Array = OM::PlistValue::Array;
    const OM::PlistValue job = Dictionary{{"Label", name},
                                          {"Program", installed},
                                          {"ProgramArguments", Array{installed}},
                                          {"RunAtLoad", true},
                                          {"KeepAlive", true},
                                          {"MachServices", Dictionary{{name, true}}}};
    if (!OM::PropertyList::writeFile(plist, job, why, 0644))
        return fail("cannot write " + plist + ": " + why);
    const OM::LaunchctlResult loaded = OM::runLaunchctl({"bootstrap", "system", plist});
    if (loaded.exitCode != 0)
        return fail("cannot load " + plist + ": " + loaded.output);
    std::printf("installed %s\n", installed.c_str());
    return 0;
}
