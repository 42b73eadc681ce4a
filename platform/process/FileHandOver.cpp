#include "platform/process/FileHandOver.h"

#include "common/Log.h"

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace OM {
namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// "." + name + "." + a random number: a name of the copy's own beside the
// final one, which nothing else holds and the parent knows, so that the
// parent can have it removed when the child cannot.
std::string copyNameFor(const std::string& name)
{
    unsigned long long number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        number = static_cast<unsigned long long>(::getpid()) * 1000003ULL + static_cast<unsigned long long>(now.tv_nsec);
    }
    return "." + name + "." + std::to_string(number);
}

// In the child: only calls that are safe after fork in a threaded process.
int becomeUser(uid_t uid, gid_t gid)
{
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return errno;
    return 0;
}

// Moves the finished copy to `name` unless something is there: the
// rename that never replaces, or a link and an unlink where the file system
// has no such rename.
int placeWithoutReplacing(int dir, const char* copyName, const char* name)
{
    if (::renameat2(dir, copyName, dir, name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(dir, copyName, dir, name, 0) != 0)
        return errno;
    ::unlinkat(dir, copyName, 0);
    return 0;
}

int copyAsUser(int sourceFd, const char* folder, const char* name, const char* copyName, mode_t mode,
               ExistingFile existing)
{
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return errno;
    const int out = ::openat(dir, copyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0)
        return errno;
    // A half-written copy is not left behind.
    const auto failed = [&](int error) {
        ::unlinkat(dir, copyName, 0);
        return error ? error : EIO;
    };
    if (::lseek(sourceFd, 0, SEEK_SET) != 0)
        return failed(errno);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(errno);
        if (got == 0)
            break;
        if (!writeAll(out, buffer, static_cast<size_t>(got)))
            return failed(errno);
    }
    if (::fsync(out) != 0 || ::close(out) != 0)
        return failed(errno);
    if (existing == ExistingFile::Replace) {
        if (::renameat(dir, copyName, dir, name) != 0)
            return failed(errno);
        return 0;
    }
    const int placed = placeWithoutReplacing(dir, copyName, name);
    return placed == 0 ? 0 : failed(placed);
}

int removeAsUser(const char* folder, const char* copyName)
{
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return errno;
    if (::unlinkat(dir, copyName, 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

// Runs `step` in a child as the user; its result (an errno, 0 when done),
// ETIMEDOUT when it did not end within `limit` (it is killed) or EINTR when
// a signal ended it. `unclean` tells whether the step may have been cut off.
template <typename Step>
int runAsUser(uid_t uid, gid_t gid, Step step, std::chrono::milliseconds limit, bool& unclean)
{
    unclean = false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        const int identity = becomeUser(uid, gid);
        ::_exit((identity != 0 ? identity : step()) & 0xff);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            return errno;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            unclean = true;
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status)) {
        unclean = true;
        return EINTR;
    }
    return WEXITSTATUS(status);
}

} // namespace

int handOverFileAs(uid_t uid, gid_t gid, int sourceFd, const std::string& folder, const std::string& name,
                   mode_t mode, ExistingFile existing, std::chrono::milliseconds limit)
{
    // The copy's own name ("." + name + "." + up to 20 digits) must fit too.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || name.size() > 400)
        return EINVAL;
    const std::string copyName = copyNameFor(name);
    bool unclean = false;
    const int result = runAsUser(
        uid, gid, [&] { return copyAsUser(sourceFd, folder.c_str(), name.c_str(), copyName.c_str(), mode, existing); },
        limit, unclean);
    if (unclean) {
        // Stopped, killed or ended by a signal in the middle of the copy.
        bool removerUnclean = false;
        const int removed = runAsUser(uid, gid, [&] { return removeAsUser(folder.c_str(), copyName.c_str()); }, limit,
                                      removerUnclean);
        if (removed != 0)
            OM::Log(OM::LogWarning, "handOverFileAs")
                << "Cannot remove the partial copy " << copyName << " in " << folder << ": error " << removed;
    }
    return result;
}

} // namespace OM
