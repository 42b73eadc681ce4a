/*
 * Decides whether a connecting process is accepted and in which role. The tests run from identity
 * to file to signature to account, and the first one that fails logs its reason and refuses. The
 * peer's details are filled in as the tests proceed, so they can be partly set after a refusal,
 * while the role is written only on acceptance; callers must look at the result before using
 * either. The check keeps no state between connections beyond its constant requirement.
 */
#include "helper/VELHelperToolPeerCheck.h"

#include "common/Log.h"
#include "common/VELAccounts.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "platform/process/PinnedProcess.h"
#include "platform/process/ProcessTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kFunction = "listener:shouldAcceptNewConnection:";

// Whether the file the peer runs is still the file at its path: a deleted
// executable has no link left, and one replaced at the path is another file.
bool stillAtItsPath(int executableFd, const struct stat& atPath)
{
    struct stat running {};
    if (executableFd < 0 || ::fstat(executableFd, &running) != 0)
        return false;
    // Device and inode together identify a file. If the process runs inode 10 and the path now
    // leads to inode 12, the answer is false even when the contents are equal.
    return running.st_nlink > 0 && running.st_dev == atPath.st_dev && running.st_ino == atPath.st_ino;
}

} // namespace

VELHelperToolPeerCheck::VELHelperToolPeerCheck(std::string requirement) : m_requirement(std::move(requirement)) {}

bool VELHelperToolPeerCheck::check(const std::shared_ptr<OM::Xpc::Connection>& connection, VELHelperToolPeer& peer,
                                   VELHelperToolRole& role) const
{
    const OM::Xpc::PeerCredentials credentials = connection->peer();
    peer = VELHelperToolPeer{credentials.pid(), credentials.uid(), credentials.gid(), {}, credentials.executablePath()};
    // Without a pinned process the start time stays at its default of 0.
    if (const OM::PinnedProcess* process = credentials.process())
        peer.startTime = process->startTicks();
    if (!credentials.isValid() || peer.executable.empty()) {
        OM::Log(OM::LogWarning, kFunction) << "Failed to get process information for process "
                                           << static_cast<int>(peer.pid) << " err: " << ESRCH;
        return false;
    }
    uint32_t session = 0;
    // The session number serves the log line only; failing to read it refuses nobody and prints
    // "-".
    const bool haveSession = OM::ProcessTable::readLoginSessionId(peer.pid, session) == 0;
    OM::Log(OM::LogDebug, kFunction) << "Connection with pid: " << static_cast<int>(peer.pid)
                                     << " userid: " << static_cast<unsigned>(peer.uid)
                                     << " group: " << static_cast<unsigned>(peer.gid)
                                     << " audit: " << (haveSession ? std::to_string(session) : std::string("-"))
                                     << " executable: " << peer.executable;

    struct stat atPath {};
    const int executableFd = credentials.openExecutable();
    // lstat describes a link itself and not its target, which the link test below depends on.
    // errno is saved at once because later calls may change it.
    const int statError = ::lstat(peer.executable.c_str(), &atPath) == 0 ? 0 : errno;
    // A link counts as present so that it reaches its own refusal below; comparing its inode with
    // the running file's would report it as missing instead.
    const bool present = statError == 0 && (S_ISLNK(atPath.st_mode) || stillAtItsPath(executableFd, atPath));
    if (executableFd >= 0)
        ::close(executableFd);
    // ENOTDIR means that a parent of the path is no longer a directory, so it counts as missing
    // too. Other errors, such as EACCES, fall through to the next test and are logged with their
    // text.
    if (statError == ENOENT || statError == ENOTDIR || (statError == 0 && !present)) {
        OM::Log(OM::LogWarning, kFunction) << "Executable " << peer.executable << " doesn't exist for process "
                                           << static_cast<int>(peer.pid);
        return false;
    }
    if (statError != 0) {
        OM::Log(OM::LogWarning, kFunction) << "Unable to get attributes for executable " << peer.executable << " "
                                           << std::strerror(statError);
        return false;
    }
    if (S_ISLNK(atPath.st_mode)) {
        OM::Log(OM::LogError, kFunction) << "Process executable " << peer.executable << " is symbolic link";
        return false;
    }
    if (!S_ISREG(atPath.st_mode)) {
        OM::Log(OM::LogError, kFunction) << "Process executable " << peer.executable << " is not regular file";
        return false;
    }

    // Works on a copy, since the version clause is appended in place and every connection must
    // start from the bare requirement.
    std::string requirement = m_requirement;
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    if (!checkSignatureWithConnection(connection, requirement)) {
        OM::Log(OM::LogError, kFunction) << "Signature not allowed";
        return false;
    }

    peer.userName = getUserNameForUid(peer.uid);
    // The role is chosen by name, so a user id that resolves to no name cannot be given one.
    if (peer.userName.empty()) {
        OM::Log(OM::LogError, kFunction) << "Unable to resolve user. Connection refused.";
        return false;
    }
    // Only an exact match with the service user's name gives the service role.
    role = peer.userName == getServiceUserName() ? VELHelperToolRole::Service : VELHelperToolRole::User;
    OM::Log(OM::LogDebug, kFunction) << "Connection from pid: " << static_cast<int>(peer.pid)
                                     << " uid: " << static_cast<unsigned>(peer.uid) << " (" << peer.userName << ")"
                                     << " as " << (role == VELHelperToolRole::Service ? "service" : "user")
                                     << " allowed";
    return true;
}
