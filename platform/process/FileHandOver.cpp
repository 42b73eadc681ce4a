#include "platform/process/FileHandOver.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <thread>

namespace OM {
namespace {

constexpr std::chrono::seconds kLimit{60};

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

// "." + name + "." + a number: a name of the copy's own beside the final
// one, made without the allocator (after fork).
void temporaryName(const char* name, unsigned long number, char* out, size_t size)
{
    size_t at = 0;
    const auto put = [&](char c) {
        if (at + 1 < size)
            out[at++] = c;
    };
    put('.');
    for (const char* c = name; *c; ++c)
        put(*c);
    put('.');
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < sizeof digits);
    while (count > 0)
        put(digits[--count]);
    out[at] = '\0';
}

// In the child: only calls that are safe after fork in a threaded process.
int copyAsUser(uid_t uid, gid_t gid, int sourceFd, const char* folder, const char* name, mode_t mode,
               ExistingFile existing)
{
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return errno;
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return errno;
    // The copy is made under the final name, or (to replace what is there)
    // under a new name of its own that nothing else holds.
    char copyName[512] = {};
    int out = -1;
    if (existing == ExistingFile::Keep) {
        out = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } else {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long number = static_cast<unsigned long>(::getpid()) * 1000003UL + static_cast<unsigned long>(now.tv_nsec);
        for (int attempt = 0; attempt < 16 && out < 0; ++attempt, number += 7919) {
            temporaryName(name, number, copyName, sizeof copyName);
            out = ::openat(dir, copyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (out < 0 && errno != EEXIST)
                break;
        }
    }
    if (out < 0)
        return errno;
    const char* written = copyName[0] ? copyName : name;
    // A half-written file is not left behind as if it were the result.
    const auto failed = [&](int error) {
        ::unlinkat(dir, written, 0);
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
    if (copyName[0] && ::renameat(dir, copyName, dir, name) != 0)
        return failed(errno);
    return 0;
}

} // namespace

int handOverFileAs(uid_t uid, gid_t gid, int sourceFd, const std::string& folder, const std::string& name,
                   mode_t mode, ExistingFile existing)
{
    // The copy's own name ("." + name + "." + up to 20 digits) must fit too.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || name.size() > 400)
        return EINVAL;
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0)
        ::_exit(copyAsUser(uid, gid, sourceFd, folder.c_str(), name.c_str(), mode, existing) & 0xff);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            return errno;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status))
        return EINTR;
    return WEXITSTATUS(status);
}

} // namespace OM
