#include "platform/sharedlock/SharedLock.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace OM {

namespace {

// Every user opens the folder to lock it; nobody but its owner writes in it.
constexpr mode_t kFolderMode = 0755;

// A folder in which nobody but its owner and an entry's owner can remove or
// replace an entry: writable by others only with the sticky bit (a folder
// made sticky and open to all by an earlier set-up still qualifies).
bool closedToOthers(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// The folder that is locked: root's or ours as well.
bool tamperProof(const struct stat& info)
{
    return closedToOthers(info) && (info.st_uid == 0 || info.st_uid == ::geteuid());
}

// The maker's folders above it, made by root as they are everywhere else:
// 0755, which the umask must not narrow, or no other user reaches the lock.
void makeParents(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> missing;
    struct stat info {};
    for (std::filesystem::path parent = folder.parent_path();
         parent.has_relative_path() && ::lstat(parent.c_str(), &info) != 0 && errno == ENOENT;
         parent = parent.parent_path())
        missing.push_back(parent);
    for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
        if (::mkdir(parent->c_str(), 0755) != 0)
            return;
        ::chmod(parent->c_str(), 0755);
    }
}

// The folder's own mode is set on its descriptor after mkdir, which the
// umask would narrow. False with errno set.
bool makeFolder(const std::string& folder)
{
    if (::geteuid() == 0)
        makeParents(folder);
    if (::mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST; // made by someone else meanwhile: checked next
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool changed = ::fchmod(fd, kFolderMode) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return changed;
}

// Whether the opened folder and the folder it lies in are beyond the reach
// of other users: then no user can rename it away and put another in its
// place, nor remove it.
bool lockable(int fd)
{
    struct stat folder {};
    struct stat parent {};
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = up >= 0 && ::fstat(fd, &folder) == 0 && ::fstat(up, &parent) == 0 && tamperProof(folder)
                    && closedToOthers(parent);
    if (up >= 0)
        ::close(up);
    return ok;
}

} // namespace

std::string ensureSharedLockFolder()
{
    const std::string folder = OmPaths::sharedLockFolder();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            OM::Log(OM::LogError, "ensureSharedLockFolder")
                << "Cannot reach the shared lock folder " << folder << ": " << std::strerror(errno);
            return std::string();
        }
        if (!makeFolder(folder) || ::lstat(folder.c_str(), &info) != 0) {
            OM::Log(OM::LogError, "ensureSharedLockFolder")
                << "Cannot create the shared lock folder " << folder << ": " << std::strerror(errno);
            return std::string();
        }
    }
    struct stat parent {};
    if (!tamperProof(info) || ::lstat(std::filesystem::path(folder).parent_path().c_str(), &parent) != 0
        || !closedToOthers(parent)) {
        OM::Log(OM::LogError, "ensureSharedLockFolder")
            << "Shared lock folder is not a folder of root's or this user's that others cannot change: " << folder;
        return std::string();
    }
    return folder;
}

SharedLock::~SharedLock()
{
    unlock();
}

void SharedLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

SharedLock::Result SharedLock::tryLock()
{
    if (m_fd >= 0)
        return Result::Taken;
    const std::string folder = ensureSharedLockFolder();
    if (folder.empty())
        return Result::Failed;
    // Checked again on what is locked: a folder swapped after the look above
    // is caught.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !lockable(fd)) {
        OM::Log(OM::LogError, "SharedLock") << "Shared lock folder changed while opened: " << folder;
        if (fd >= 0)
            ::close(fd);
        return Result::Failed;
    }
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_fd = fd;
        return Result::Taken;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return Result::Held;
    OM::Log(OM::LogError, "SharedLock") << "Cannot lock the shared lock folder " << folder << ": "
                                        << std::strerror(error);
    return Result::Failed;
}

} // namespace OM
