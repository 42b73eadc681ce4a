// omvpn-helpertool-install: the root step of installing the privileged
// helper, run by the client through pkexec (or directly by a caller that is
// root already).
//
//   omvpn-helpertool-install <bundled helper> <helper tool name>
//
// Whoever asked for the installation chose the arguments, so nothing in them
// is trusted: the name must be a plain file name, and the bundled helper and
// its signature (no symbolic links) are first copied into a fresh folder
// that only root can enter, beside the installed helper tools. The
// signature is then checked against the plugin's requirement on those
// copies, which the files' owner can no longer change, and exactly those
// copies are moved into place: the helper root-owned in the privileged tools
// folder. Its property list is written to the launch daemons folder and
// loaded into the job supervisor, which starts it (and starts it again when
// it ends).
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

// Copies the whole of `from` (read from offset 0) into a new file at `path`,
// root-owned with `mode`.
bool copyInto(int from, const std::string& path, mode_t mode, std::string& why)
{
    const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (to < 0) {
        why = "cannot create " + path;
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
    if (!ok)
        why = "cannot write " + path;
    return ok;
}

// An open regular file (no symbolic link) at `path`, or -1.
int openRegular(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A fresh folder only root can enter, removed with what it still holds when
// the object goes.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& parent)
    {
        std::string pattern = OmPaths::join(parent, ".installing.XXXXXX");
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~StagingFolder()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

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

    const std::string folder = OmPaths::privilegedHelperToolsFolder();
    const std::string daemons = OmPaths::launchDaemonsFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::create_directories(daemons, error);
    const std::string installed = OmPaths::join(folder, name);
    const std::string plist = OmPaths::join(daemons, name + ".plist");

    const int helper = openRegular(bundled);
    if (helper < 0)
        return fail("no helper at " + bundled);
    const int signature = openRegular(bundled + ".sig");
    if (signature < 0) {
        ::close(helper);
        return fail("no signature beside " + bundled);
    }
    // The copies are judged and installed, never the files their owner
    // could still change between the check and the copy.
    const StagingFolder staging(folder);
    const std::string helperCopy = OmPaths::join(staging.path(), name);
    std::string why;
    const bool copied = !staging.path().empty() && copyInto(helper, helperCopy, 0755, why)
                        && copyInto(signature, helperCopy + ".sig", 0644, why);
    ::close(helper);
    ::close(signature);
    if (!copied)
        return fail(staging.path().empty() ? "cannot make a folder in " + folder : why);
    int status = 0;
    const auto code = OM::StaticCode::createWithPath(helperCopy, status);
    if (!doSignatureCheck(code, requirement))
        return fail("helper signature is invalid: " + bundled);

    // A helper already loaded (the wrong one being replaced) stops first.
    OM::runLaunchctl({"bootout", "system", plist});
    if (::rename(helperCopy.c_str(), installed.c_str()) != 0
        || ::rename((helperCopy + ".sig").c_str(), (installed + ".sig").c_str()) != 0)
        return fail("cannot write " + installed);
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
