#include "platform/sharedlock/SharedLockFile.h"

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

constexpr mode_t kFolderMode = 01777;
// Nobody writes a lock file; everyone must be able to open it.
constexpr mode_t kFileMode = 0444;
// A name removed or replaced between opening and locking is opened again;
// someone doing it on purpose gets the lock refused after a few rounds.
constexpr int kAttempts = 4;

bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// A folder in which nobody but an entry's owner can remove or replace it:
// root's or ours, and writable by others only with the sticky bit.
bool tamperProof(const struct stat& info)
{
    if (!S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// The maker's folders above it, made by root as they are everywhere else:
// 0755, which the umask must not narrow, or no other user reaches the locks.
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

// The folder, opened and checked on its descriptor (so a folder swapped
// after ensureSharedLockFolder looked is caught); -1 with a log line.
int openFolder()
{
    const std::string folder = ensureSharedLockFolder();
    if (folder.empty())
        return -1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && tamperProof(info))
        return fd;
    OM::Log(OM::LogError, "SharedLockFile") << "Shared lock folder changed while opened: " << folder;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The lock file in `folder`: what is there (never through a link, never
// waiting for a FIFO's writer), or a new file when nothing is. -1 with
// errno set.
int openLockFile(int folder, const std::string& name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::openat(folder, name.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // O_EXCL makes nothing over an entry made meanwhile, a link included.
        const int made = ::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode);
        if (made >= 0) {
            ::fchmod(made, kFileMode); // the umask may have hidden it from other users
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EAGAIN; // made and removed again each time
    return -1;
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
    if (!tamperProof(info)) {
        OM::Log(OM::LogError, "ensureSharedLockFolder")
            << "Shared lock folder is not a sticky folder of root's or this user's: " << folder;
        return std::string();
    }
    return folder;
}

SharedLockFile::SharedLockFile(std::string name) : m_name(std::move(name)) {}

SharedLockFile::~SharedLockFile()
{
    unlock();
}

void SharedLockFile::unlock()
{
    // Closing lets go of the lock; the file stays for the next holder, as
    // removing it could leave two holders of two files with one name.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

SharedLockFile::Result SharedLockFile::tryLock()
{
    if (m_fd >= 0)
        return Result::Taken;
    if (!plainName(m_name)) {
        OM::Log(OM::LogError, "SharedLockFile") << "Not a lock file name: " << m_name;
        return Result::Failed;
    }
    const int folder = openFolder();
    if (folder < 0)
        return Result::Failed;
    Result result = Result::Failed;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = openLockFile(folder, m_name);
        if (fd < 0) {
            OM::Log(OM::LogError, "SharedLockFile") << "Cannot open lock file " << m_name << ": " << std::strerror(errno);
            break;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            OM::Log(OM::LogError, "SharedLockFile") << "Lock file is no regular file: " << m_name;
            ::close(fd);
            break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                result = Result::Held;
                break;
            }
            if (error == EINTR)
                continue;
            OM::Log(OM::LogError, "SharedLockFile") << "Cannot lock " << m_name << ": " << std::strerror(error);
            break;
        }
        // The lock counts only while the name still leads to the locked
        // file: one removed meanwhile is what nobody else will lock.
        struct stat named {};
        if (::fstatat(folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino) {
            m_fd = fd;
            result = Result::Taken;
            break;
        }
        ::close(fd);
        OM::Log(OM::LogWarning, "SharedLockFile") << "Lock file replaced while locking, again: " << m_name;
    }
    ::close(folder);
    return result;
}

} // namespace OM
