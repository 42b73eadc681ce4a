/*
 * Produces the console user's support archive by running a script in a temporary folder and
 * handing over the file it leaves there. The steps depend on each other: both files' signatures
 * are checked before the script runs, the user is known before the folder is made, and the archive
 * is opened before it is handed over. The first step that fails ends the request with a short text
 * for the caller, while the log usually holds the detail. The temporary folder lasts as long as
 * its object does, so every return after its creation also removes it.
 */
#include "helper/VELHelperToolDiagnostics.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELSystemUtil.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELLaunchDaemon.h"
#include "platform/directory/Directory.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/FileHandOver.h"
#include "platform/process/LoadedImage.h"
#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace {

// Upper bound on one script run, converted to milliseconds (300000) where the tool is started.
constexpr std::chrono::minutes kScriptLimit{5};

VELHelperToolDiagnosticsResult failure(const char* text)
{
    return {false, text};
}

// A folder only root can reach, removed with what it holds when the object goes.
class PrivateFolder {
public:
    PrivateFolder()
    {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array
        // and not a pointer to a literal. It creates the folder with mode 0700. On failure m_path
        // stays empty, which is how gather() notices.
        char pattern[] = "/tmp/omvpn-support.XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    // Runs on success and on failure alike, after the archive has been handed over; an empty path
    // means no folder was made and nothing is removed.
    ~PrivateFolder()
    {
        if (!m_path.empty())
            rmtree(m_path);
    }
    // A copy would name the same folder, and the first of the two to be destroyed would remove it
    // under the other.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

VELHelperToolDiagnosticsResult VELHelperToolDiagnostics::gather(const std::string& clientsRequirement)
{
    const char* function = "support";
    // The address of this very function selects the loaded image that contains it, so the path
    // does not depend on which program loaded the library.
    const std::string library = OM::loadedImagePath(reinterpret_cast<const void*>(&VELHelperToolDiagnostics::gather));
    if (library.empty() || !isRegularFile(library)) {
        OM::Log(OM::LogFatal, "getFrameworkRoot") << "can't resolve framework path";
        return failure("Invalid installation");
    }
    OM::Log(OM::LogInfo, "getFrameworkRoot") << "OmVpnHelper path:" << library;
    // A copy, because the version clause is added to the string in place and the argument is
    // const.
    std::string requirement = clientsRequirement;
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    // The script runs as root: it must be the one the build vouched for, like the library.
    const std::string script = getFrameworkFile(kScript);
    if (!checkSignatureWithPath(library, requirement) || script.empty()
        || !checkSignatureWithPath(script, requirement)) {
        OM::Log(OM::LogError, function) << "Signature not allowed";
        return failure("Invalid signature");
    }
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;
    OM::UserAccount account;
    // The user id found here leads to the account record, whose home and group are used below; an
    // account without a home has no Documents folder to receive the archive.
    if (!getCurrentUser(user, uid, gid) || user.empty() || !OM::Directory::userById(uid, account)
        || account.home.empty()) {
        OM::Log(OM::LogError, function) << "No console user to gather diagnostics for";
        return failure("Gathering failed");
    }
    const std::string target = account.home + "/Documents";
    OM::Log(OM::LogInfo, function) << "Gathering diagnostics to:" << target;

    PrivateFolder work;
    if (work.path().empty()) {
        OM::Log(OM::LogError, function) << "Unable to make a private folder: " << std::strerror(errno);
        return failure("Gathering failed");
    }
    // The console user's own logs (their window's, their analytics agent's)
    // are read by the script as that user.
    const OM::ToolResult ran = OM::runTool(OM::systemTools().shell, {script, work.path(), "--no-dialog"}, {},
                                           std::chrono::milliseconds(kScriptLimit),
                                           {"OMVPN_ROOT=" + OmPaths::root(),
                                            "OMVPN_USER_LOGS=" + OmPaths::defaultUserLogFolder(account.home),
                                            "OMVPN_USER_ID=" + std::to_string(uid),
                                            "OMVPN_USER_GROUP=" + std::to_string(account.gid)});
    // The output is logged before the result is tested, so a failed run leaves its lines in the
    // log too.
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);)
        OM::Log(OM::LogDebug, function) << line;
    if (!ran.ok())
        return failure("Gathering failed");

    const std::string archive = work.path() + "/" + kArchiveName;
    // O_NOFOLLOW makes the open fail if the archive's name is a link. From here on the file is
    // passed on as a descriptor, not as a path.
    const int source = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) {
        OM::Log(OM::LogError, function) << "No archive was made";
        return failure("Gathering failed");
    }
    // Each request gives the user a new archive, in place of the one an
    // earlier request left.
    const int handed =
        OM::handOverFileAs(uid, account.gid, source, target, kArchiveName, 0600, OM::ExistingFile::Replace);
    ::close(source);
    // The result is an error number, with 0 for success, hence strerror on the value itself and
    // not on errno.
    if (handed != 0) {
        OM::Log(OM::LogError, function) << "Unable to hand the archive to " << user << ": " << std::strerror(handed);
        return failure("Gathering failed");
    }
    return {true, target + "/" + kArchiveName};
}
