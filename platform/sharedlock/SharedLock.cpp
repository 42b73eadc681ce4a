#include "platform/sharedlock/SharedLock.h"

#include "common/Log.h"
#include "platform/files/RootOnlyPath.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SetIdProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace OM {

namespace {

// Root's and the group's: the product's programs make and replace the lock
// file in it; nobody else enters it. New entries take the folder's group.
constexpr mode_t kFolderMode = 02770;
constexpr mode_t kFileMode = 0660;
constexpr const char* kLockName = "update.lock";
// Take-overs and replacements by others between two looks make a taker try
// again; past this many rounds it leaves the lock to them.
constexpr int kRounds = 16;

std::atomic<long long> leaseMilliseconds{std::chrono::milliseconds(SharedLock::kLease).count()};

const char* const kLog = "SharedLock";

// A folder in which nobody but its owner and an entry's owner can remove or
// replace an entry: writable by others only with the sticky bit.
bool closedToOthers(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// The folder as the lock needs it: root's (or ours, in a prefix of our own)
// and the group's, with nothing for anybody else.
bool folderAsNeeded(const struct stat& info, gid_t group)
{
    return S_ISDIR(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid()) && info.st_gid == group
        && (info.st_mode & S_IRWXO) == 0;
}

// A lock file every program of the group may open, nobody else.
bool lockFileAsNeeded(const struct stat& info, gid_t group)
{
    return S_ISREG(info.st_mode) && info.st_gid == group && (info.st_mode & S_IRWXO) == 0
        && (info.st_mode & kFileMode) == kFileMode;
}

std::string randomName(const char* prefix)
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const unsigned long long fallback =
            static_cast<unsigned long long>(::getpid()) ^ static_cast<unsigned long long>(std::time(nullptr));
        std::memcpy(bytes, &fallback, sizeof bytes);
    }
    std::string name(prefix);
    char hex[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return name;
}

// The lease of `info`: renewed less than a lease ago. A modification time
// ahead by more than a lease is a clock set back after the last renewal.
bool leaseRunning(const struct stat& info)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long age = (static_cast<long long>(now.tv_sec) - info.st_mtim.tv_sec) * 1000
        + (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
    const long long lease = leaseMilliseconds.load();
    return age < lease && age > -lease;
}

bool renew(int fd)
{
    return ::futimens(fd, nullptr) == 0;
}

// Whether the file open as `fd` is the one at the lock's name in the opened
// folder `dir` now.
bool samePlace(int dir, int fd)
{
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(dir, kLockName, &there, AT_SYMLINK_NOFOLLOW) == 0
        && mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// The maker's folders above it, made by root as they are everywhere else:
// 0755, which the umask must not narrow, or no program of another user
// reaches the lock.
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

// Owner, group and mode are set on the folder's descriptor after mkdir,
// which the umask would narrow. False with errno set.
bool makeFolder(const std::string& folder, gid_t group)
{
    if (::geteuid() == 0)
        makeParents(folder);
    if (::mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST; // made by someone else meanwhile: checked next
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool made = ::fchown(fd, static_cast<uid_t>(-1), group) == 0 && ::fchmod(fd, kFolderMode) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return made;
}

bool emptyFolder(int fd)
{
    const int copy = ::dup(fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    ::closedir(dir);
    return empty;
}

// Root's folder in another form than the lock needs: an earlier set-up's,
// root's alone (0755), or open to others. It is closed to everybody first;
// an empty one becomes the group's where it is, one with anything in it
// (which others may have left, or which may still be locked by the earlier
// scheme) is set aside whole, unread, and a new folder is made.
void adoptEarlierFolder(const std::string& folder, gid_t group)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Only the group's permissions are missing: what is in it is ours.
    if (folderAsNeeded(info, group)) {
        ::fchmod(fd, kFolderMode);
        ::close(fd);
        return;
    }
    ::fchmod(fd, 0700);
    if (emptyFolder(fd)) {
        if (::fchown(fd, 0, group) == 0 && ::fchmod(fd, kFolderMode) == 0)
            OM::Log(OM::LogInfo, "ensureSharedLockFolder") << "The shared lock folder is the product group's now";
        ::close(fd);
        return;
    }
    ::close(fd);
    const std::string aside = folder + randomName(".earlier-");
    if (::rename(folder.c_str(), aside.c_str()) != 0) {
        OM::Log(OM::LogError, "ensureSharedLockFolder")
            << "Cannot set the earlier shared lock folder aside: " << folder << ": " << std::strerror(errno);
        return;
    }
    OM::Log(OM::LogWarning, "ensureSharedLockFolder") << "Set the earlier shared lock folder aside, as " << aside;
    makeFolder(folder, group);
}

// The folder the shared lock folder lies in, opened: in a set-id process,
// or root's, one only root can have made, along folders only root can
// change (RootOnlyPath), so no user can rename the lock's folder away and
// put another in its place, nor remove it; a plain process (a test in a
// prefix of its own) takes its own one closed to others. -1 (logged)
// otherwise.
int openLockParent(const std::string& parent)
{
    if (::geteuid() == 0 || isSetIdProcess()) {
        std::string error;
        const int fd = RootOnlyPath::openFolder(parent, error);
        if (fd < 0)
            OM::Log(OM::LogError, kLog) << "The shared lock folder is not beneath a folder of root's alone: " << error;
        return fd;
    }
    const int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && closedToOthers(info)
        && (info.st_uid == 0 || info.st_uid == ::geteuid()))
        return fd;
    if (fd >= 0)
        ::close(fd);
    OM::Log(OM::LogError, kLog) << "The shared lock folder lies in a folder others can change: " << parent;
    return -1;
}

enum class Step { Taken, Held, Again, Failed };

// One taker's look at the lock in the opened folder `dir`.
class Taker {
public:
    Taker(int dir, gid_t group, std::string path) : m_dir(dir), m_group(group), m_path(std::move(path)) {}

    // On Taken the descriptor that holds the lock is in `fd`.
    Step attempt(int& fd);

private:
    Step create(int& fd);
    void setAside(const struct stat& judged, int leaseFd);

    const int m_dir;
    const gid_t m_group;
    const std::string m_path;
};

Step Taker::attempt(int& taken)
{
    const int fd = ::openat(m_dir, kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return create(taken);
        // Something no program of the group can hold: it goes.
        if (::fstatat(m_dir, kLockName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            setAside(info, -1);
            return Step::Again;
        }
        if (errno == ENOENT)
            return Step::Again;
        OM::Log(OM::LogError, kLog) << "Cannot open " << m_path << ": " << std::strerror(error);
        return Step::Failed;
    }
    if (::fstat(fd, &info) != 0 || !lockFileAsNeeded(info, m_group)) {
        ::close(fd);
        setAside(info, -1);
        return Step::Again;
    }
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        // Renewed before the look: a taker that judged the lease in
        // between sees it running once the file is out of the way.
        if (renew(fd) && samePlace(m_dir, fd)) {
            taken = fd;
            return Step::Taken;
        }
        ::close(fd);
        return Step::Again;
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
        ::close(fd);
        OM::Log(OM::LogError, kLog) << "Cannot lock " << m_path << ": " << std::strerror(error);
        return Step::Failed;
    }
    if (::fstat(fd, &info) == 0 && leaseRunning(info)) {
        ::close(fd);
        return Step::Held;
    }
    OM::Log(OM::LogWarning, kLog) << "The holder of " << m_path << " let its lease run out: taking the lock over";
    setAside(info, fd);
    ::close(fd);
    return Step::Again;
}

// A new lock file, locked and leased under a name of its own, goes to the
// lock's name only while nothing is there: nobody ever sees a lock file
// that is not ready.
Step Taker::create(int& taken)
{
    const std::string name = randomName(".new-");
    const int fd = ::openat(m_dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        OM::Log(OM::LogError, kLog) << "Cannot make a lock file beside " << m_path << ": " << std::strerror(errno);
        return Step::Failed;
    }
    struct stat info {};
    const bool ready = ::fstat(fd, &info) == 0
        && (info.st_gid == m_group || ::fchown(fd, static_cast<uid_t>(-1), m_group) == 0)
        && ::fchmod(fd, kFileMode) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && renew(fd);
    const int linked = ready ? ::linkat(m_dir, name.c_str(), m_dir, kLockName, 0) : -1;
    const int error = errno;
    ::unlinkat(m_dir, name.c_str(), 0);
    if (linked == 0 && samePlace(m_dir, fd)) {
        taken = fd;
        return Step::Taken;
    }
    ::close(fd);
    if (linked == 0 || error == EEXIST)
        return Step::Again;
    OM::Log(OM::LogError, kLog) << "Cannot make the lock file " << m_path << ": " << std::strerror(error);
    return Step::Failed;
}

// Moves what lies at the lock's name, judged as `judged`, out of the way
// and removes it. What turns out not to be what was judged, or whose lease
// (`leaseFd`) was renewed meanwhile, goes back while the name is free.
void Taker::setAside(const struct stat& judged, int leaseFd)
{
    const std::string aside = randomName(".aside-");
    if (::renameat(m_dir, kLockName, m_dir, aside.c_str()) != 0)
        return; // another taker moved it first
    struct stat moved {};
    bool restore = ::fstatat(m_dir, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || moved.st_dev != judged.st_dev
        || moved.st_ino != judged.st_ino;
    struct stat now {};
    if (!restore && leaseFd >= 0)
        restore = ::fstat(leaseFd, &now) == 0 && leaseRunning(now);
    if (restore && ::linkat(m_dir, aside.c_str(), m_dir, kLockName, 0) == 0) {
        ::unlinkat(m_dir, aside.c_str(), 0);
        return;
    }
    if (::unlinkat(m_dir, aside.c_str(), 0) != 0 && ::unlinkat(m_dir, aside.c_str(), AT_REMOVEDIR) != 0)
        OM::Log(OM::LogWarning, kLog) << "Cannot remove " << aside << " from beside " << m_path << ": "
                                      << std::strerror(errno);
}

} // namespace

struct SharedLock::Holding {
    int fd = -1;
    // The lock's folder, opened when the lock was taken: every later look
    // is made in it.
    int dir = -1;
    std::string path;
    std::atomic<bool> lost{false};
};

std::string ensureSharedLockFolder(gid_t group)
{
    const std::string folder = OmPaths::sharedLockFolder();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            OM::Log(OM::LogError, "ensureSharedLockFolder")
                << "Cannot reach the shared lock folder " << folder << ": " << std::strerror(errno);
            return std::string();
        }
        if (!makeFolder(folder, group) || ::lstat(folder.c_str(), &info) != 0) {
            OM::Log(OM::LogError, "ensureSharedLockFolder")
                << "Cannot create the shared lock folder " << folder << ": " << std::strerror(errno);
            return std::string();
        }
    } else if (::geteuid() == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0
               && !(info.st_gid == group && (info.st_mode & 07777) == kFolderMode)) {
        adoptEarlierFolder(folder, group);
        if (::lstat(folder.c_str(), &info) != 0)
            info = {};
    }
    struct stat parent {};
    if (!folderAsNeeded(info, group) || ::lstat(std::filesystem::path(folder).parent_path().c_str(), &parent) != 0
        || !closedToOthers(parent)) {
        OM::Log(OM::LogError, "ensureSharedLockFolder")
            << "Shared lock folder is not a folder of root's and the product's group closed to others, in a folder "
               "others cannot change: "
            << folder;
        return std::string();
    }
    return folder;
}

SharedLock::SharedLock(gid_t group) : m_group(group) {}

SharedLock::~SharedLock()
{
    unlock();
}

void SharedLock::setLeaseForTesting(std::chrono::milliseconds lease)
{
    leaseMilliseconds = lease.count();
}

bool SharedLock::stillHeld() const
{
    if (!m_holding || m_holding->lost)
        return false;
    GroupFileRights group;
    if (group.ok() && samePlace(m_holding->dir, m_holding->fd))
        return true;
    m_holding->lost = true;
    return false;
}

bool SharedLock::progressed()
{
    if (!m_holding || m_holding->lost)
        return false;
    bool renewed = false;
    {
        GroupFileRights group;
        renewed = group.ok() && samePlace(m_holding->dir, m_holding->fd) && renew(m_holding->fd);
    }
    if (!renewed && !m_holding->lost.exchange(true))
        OM::Log(OM::LogWarning, kLog) << "Another holder took over " << m_holding->path;
    return renewed;
}

void SharedLock::unlock()
{
    if (!m_holding)
        return;
    // The file stays at the lock's name for the next holder: a holder that
    // lost it must not remove the one now there.
    ::close(m_holding->fd);
    ::close(m_holding->dir);
    m_holding.reset();
}

SharedLock::Result SharedLock::tryLock()
{
    if (m_holding) {
        if (stillHeld())
            return Result::Taken;
        unlock();
    }
    const std::string folder = ensureSharedLockFolder(m_group);
    if (folder.empty())
        return Result::Failed;
    const std::filesystem::path place(folder);
    const int parent = openLockParent(place.parent_path().string());
    if (parent < 0)
        return Result::Failed;
    const std::string path = folder + "/" + kLockName;
    int dir = -1;
    int fd = -1;
    Step step = Step::Again;
    int openError = 0;
    {
        // The folder and the lock file are the product group's: opened and
        // changed with its rights, by descriptor, never through a link, on
        // this thread alone.
        GroupFileRights group;
        if (group.ok())
            dir = ::openat(parent, place.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        openError = group.ok() ? errno : EPERM;
        struct stat info {};
        // Checked again on what is locked in: a folder swapped after the
        // look above is caught.
        if (dir >= 0 && (::fstat(dir, &info) != 0 || !folderAsNeeded(info, m_group))) {
            ::close(dir);
            dir = -1;
            openError = 0;
        }
        if (dir >= 0) {
            Taker taker(dir, m_group, path);
            for (int round = 0; round < kRounds && step == Step::Again; ++round)
                step = taker.attempt(fd);
        }
    }
    ::close(parent);
    if (dir < 0) {
        if (openError == EACCES)
            OM::Log(OM::LogError, kLog) << "Not running as the product's group: the shared lock folder is closed to it";
        else
            OM::Log(OM::LogError, kLog) << "Shared lock folder changed while opened: " << folder;
        return Result::Failed;
    }
    if (step != Step::Taken) {
        ::close(dir);
        // Others keep changing it (Again): they have it.
        return step == Step::Failed ? Result::Failed : Result::Held;
    }
    m_holding = std::make_unique<Holding>();
    m_holding->fd = fd;
    m_holding->dir = dir;
    m_holding->path = path;
    return Result::Taken;
}

} // namespace OM
