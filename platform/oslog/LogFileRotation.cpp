/*
 * Moves a log that has reached its cap to a ".1" name and starts an empty one. rotateLogFileAtCap
 * opens and measures the file, then rotateFullLogFile renames and recreates it under the file's
 * lock. Where the rename is refused for lack of permission, rotateInPlace copies the content and
 * empties the original instead. One old log is kept, replaced at the next rotation.
 */
#include "platform/oslog/LogFileRotation.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace OM {
namespace {

// Rotation by a program that may not rename in the log folder; the file's
// lock held.
void rotateInPlace(int fd, const std::string& path, const std::string& rotated)
{
    const int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Without O_CREAT the copy needs a ".1" file that already exists; O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    const int to = ::open(rotated.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from >= 0 && to >= 0) {
        char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;)
            if (::write(to, buffer, static_cast<size_t>(got)) != got)
                break;
    }
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    // Emptied even when the copy failed: the cap holds whatever happens.
    (void)!::ftruncate(fd, 0);
}

} // namespace

std::string rotatedLogFilePath(const std::string& path)
{
    return path + ".1";
}

// Returns a new descriptor that the caller must close, or -1; fd stays open and remains the
// caller's.
int rotateFullLogFile(int fd, const struct stat& file, const std::string& path)
{
    const std::string rotated = rotatedLogFilePath(path);
    ::flock(fd, LOCK_EX);
    struct stat current {};
    // Another process may have rotated while this one waited for the lock. The path then names a
    // different inode, so the rename is skipped and the open below joins the new file.
    if (::stat(path.c_str(), &current) == 0 && current.st_dev == file.st_dev && current.st_ino == file.st_ino
        && ::rename(path.c_str(), rotated.c_str()) != 0) {
        if (errno == EACCES || errno == EPERM)
            rotateInPlace(fd, path, rotated);
        ::flock(fd, LOCK_UN);
        return -1;
    }
    const int fresh = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A file created by root would belong to root, so it is handed to the old log's owner, who can
    // then go on writing.
    if (fresh >= 0 && ::geteuid() == 0 && file.st_uid != 0)
        (void)!::fchown(fresh, file.st_uid, file.st_gid);
    ::flock(fd, LOCK_UN);
    return fresh;
}

bool rotateLogFileAtCap(const std::string& path, long long cap)
{
    // Write access for a rotation in place; no open of a FIFO waits.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat file {};
    bool rotated = false;
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_size >= cap) {
        const int fresh = rotateFullLogFile(fd, file, path);
        struct stat now {};
        // A rotation in place also returns -1, so it is recognised by the old file now being
        // empty.
        rotated = fresh >= 0 || (::fstat(fd, &now) == 0 && now.st_size == 0);
        if (fresh >= 0)
            ::close(fresh);
    }
    ::close(fd);
    return rotated;
}

} // namespace OM
