#include "platform/process/ExecPreparation.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace OM {

bool closeOthersOnExec(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
#endif
    // Older kernels: every possible descriptor, one by one.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (limit > 0 ? limit : 65536); ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
            return false;
    }
    return true;
}

// The system calls themselves: the C library's wrappers of the set calls
// reach every thread of the process through a signal, which is neither
// needed nor safe in a forked child (it has one thread).
int dropSetIdGroup()
{
    gid_t real = 0;
    gid_t effective = 0;
    gid_t saved = 0;
    if (::syscall(SYS_getresgid, &real, &effective, &saved) != 0)
        return errno;
    const gid_t user = real;
    if (effective == user && saved == user)
        return 0;
    if (::syscall(SYS_setresgid, user, user, user) != 0)
        return errno;
    // Checked, not trusted: a program must never start with the group kept.
    if (::syscall(SYS_getresgid, &real, &effective, &saved) != 0)
        return errno;
    return real == user && effective == user && saved == user ? 0 : EPERM;
}

void resetSignalsForExec()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // SIGKILL and SIGSTOP cannot be changed, and the C library keeps a few
    // real-time signals for itself: those refuse with EINVAL and stay as
    // they are, which is their default anyway.
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int readExecReport(int fd)
{
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(fd, &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got == static_cast<ssize_t>(sizeof childError))
        return childError != 0 ? childError : ECHILD;
    return 0;
}

std::vector<char*> execArray(const std::vector<std::string>& entries)
{
    std::vector<char*> array;
    array.reserve(entries.size() + 1);
    for (const std::string& entry : entries)
        array.push_back(const_cast<char*>(entry.c_str()));
    array.push_back(nullptr);
    return array;
}

} // namespace OM
