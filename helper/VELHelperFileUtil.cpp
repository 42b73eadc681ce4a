/*
 * Whole-file writes, copies, ownership changes and removal, built on POSIX calls. Both ways of
 * writing open their target through openForWriting, send bytes through writeAll and end in finish,
 * which closes the descriptor and settles the result. Ownership works in names: chown resolves
 * them to ids, and the owner check turns a file's ids back into names. Those two and removeFile
 * look at the path itself, not at what a link there points to.
 */
#include "helper/VELHelperFileUtil.h"

#include "common/Log.h"
#include "common/VELAccounts.h"
#include "common/VELFileUtil.h"
#include "platform/directory/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// write() may take fewer bytes than offered: if 4096 of 65536 go out, the next call starts at
// offset 4096 with 61440 left. An interrupted call is repeated from the same offset. Size 0
// succeeds without a write, so empty content gives an empty file.
bool writeAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Writes to a freshly opened `fd` and closes it; a failure of either counts.
bool finish(int fd, bool written, const std::string& path, const char* function)
{
    const int writeError = written ? 0 : errno;
    // Closed after a failed write too, so the descriptor is not leaked. Some file systems report a
    // write error only here.
    const bool closed = ::close(fd) == 0;
    if (written && closed)
        return true;
    OM::Log(OM::LogError, function) << "failed to write " << path << ": "
                                    << std::strerror(written ? errno : writeError);
    return false;
}

// The mode, reduced by the umask, applies only to a file created here; an existing one is emptied
// but keeps its mode and owner.
int openForWriting(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

} // namespace

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = openForWriting(path);
    if (fd < 0) {
        OMLOG(OM::LogDebug) << "unable to open file for writing " << path;
        return false;
    }
    return finish(fd, writeAll(fd, bytes.data(), bytes.size()), path, "writeFile");
}

bool copyFile(const std::string& source, const std::string& target)
{
    // The source is opened first, so a missing one leaves the target untouched.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        OMLOG(OM::LogDebug) << "unable to open source " << source;
        return false;
    }
    const int out = openForWriting(target);
    if (out < 0) {
        ::close(in);
        OMLOG(OM::LogDebug) << "unable to open target " << target;
        return false;
    }
    // Memory use stays the same for any file size: 150,000 bytes typically arrive as 65536, 65536
    // and 18928, then 0 ends the loop.
    uint8_t buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            OMLOG(OM::LogError) << "failed to read " << source << ": " << std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!writeAll(out, buffer, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // finish stands first so that the target is closed even when the copy failed.
    return finish(out, ok, target, "copyFile") && ok;
}

bool chown(const std::string& path, const std::string& user, const std::string& group)
{
    OMLOG(OM::LogInfo) << "chown " + user + ":" + group + " " + path;
    // Both names are resolved before anything changes, so an unknown group does not leave a new
    // user with the old group.
    OM::UserAccount account;
    if (!OM::Directory::userByName(user, account)) {
        OMLOG(OM::LogError) << "Failed to get uid";
        return false;
    }
    OM::GroupAccount groupAccount;
    if (!OM::Directory::groupByName(group, groupAccount)) {
        OMLOG(OM::LogError) << "Failed to get gid";
        return false;
    }
    if (::lchown(path.c_str(), account.uid, groupAccount.gid) == 0) {
        OMLOG(OM::LogDebug) << "chown set with uid:" << static_cast<unsigned>(account.uid)
                            << " gid:" << static_cast<unsigned>(groupAccount.gid);
        return true;
    }
    // Copied at once, since the calls below may change errno.
    const int error = errno;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(error));
    OMLOG(OM::LogError) << "Chown failed with err 0x" << hex << " " << std::strerror(error);
    return false;
}

bool fileExistsWithGivenOwnerAndGroup(const std::string& path, const std::string& owner, const std::string& group)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        OMLOG(OM::LogInfo) << "Unable to get attributes: " << path << ": " << std::strerror(errno);
        return false;
    }
    // An id without a name fails here; otherwise it would match an empty `group`.
    const std::string fileGroup = getGroupNameForGid(info.st_gid);
    if (fileGroup.empty()) {
        OMLOG(OM::LogError) << "File Group is nil";
        return false;
    }
    if (fileGroup != group) {
        OMLOG(OM::LogError) << "File Group is: " << fileGroup;
        return false;
    }
    const std::string fileOwner = getUserNameForUid(info.st_uid);
    if (fileOwner.empty()) {
        OMLOG(OM::LogError) << "File owner is nil";
        return false;
    }
    if (fileOwner != owner) {
        OMLOG(OM::LogError) << "File owner is: " << fileOwner;
        return false;
    }
    return true;
}

bool removeFile(const std::string& path)
{
    // rmtree is reached only once folders and links are ruled out. A missing path also gives
    // false.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))
        return false;
    return rmtree(path);
}
