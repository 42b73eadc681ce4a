#include "platform/process/ChildProcess.h"

#include "platform/process/ExecPreparation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

namespace OM {
namespace {

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// In the forked child only async-signal-safe calls are allowed: report the
// failing step's errno to the parent and leave.
[[noreturn]] void childFail(int reportFd)
{
    const int error = errno;
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

ChildProcess::~ChildProcess()
{
    closeFd(m_pidfd);
    closeFd(m_input);
    closeFd(m_output);
}

int ChildProcess::launch(const ChildCommand& command)
{
    // Everything the child needs is built before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.path.c_str()));
    for (const std::string& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = execArray(command.environment);
    const char* folder = command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str();
    const rlimit fileSize{static_cast<rlim_t>(command.fileSizeLimit), static_cast<rlim_t>(command.fileSizeLimit)};

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int* fds : {input, output, report}) {
            closeFd(fds[0]);
            closeFd(fds[1]);
        }
        return error;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The default dispositions and an empty mask, whatever the parent set.
        resetSignalsForExec();
        // dup2 clears close-on-exec on the copies; the originals stay marked.
        if (::dup2(input[0], 0) < 0 || ::dup2(output[1], 1) < 0 || ::dup2(output[1], 2) < 0)
            childFail(report[1]);
        if (!closeOthersOnExec(3))
            childFail(report[1]);
        // No program of the desktop's, nor a tool, runs with the product's
        // group a set-group-ID client of ours holds.
        if (const int error = dropSetIdGroup()) {
            errno = error;
            childFail(report[1]);
        }
        if (folder && ::chdir(folder) != 0)
            childFail(report[1]);
        if (command.fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            childFail(report[1]);
        ::execve(argv[0], argv.data(), envp.data());
        childFail(report[1]);
    }
    const int forkError = errno;
    // The child's ends belong to the child alone.
    ::close(input[0]);
    ::close(output[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(input[1]);
        ::close(output[0]);
        ::close(report[0]);
        return forkError;
    }
    // Closed by a successful exec without a byte; an errno otherwise.
    const int childError = readExecReport(report[0]);
    if (childError != 0) {
        ::close(input[1]);
        ::close(output[0]);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childError;
    }
    m_pid = pid;
    // Nothing reaps the child before this: the id is still the child's.
    m_pidfd = openPidfd(pid);
    m_input = input[1];
    m_output = output[0];
    return 0;
}

ChildProcess::Read ChildProcess::readOutput(char* buffer, size_t size, int timeoutMs, size_t& got)
{
    got = 0;
    if (m_output < 0)
        return Read::End;
    pollfd ready{m_output, POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, timeoutMs);
    } while (polled < 0 && errno == EINTR);
    if (polled < 0)
        return Read::Error;
    if (polled == 0)
        return Read::Nothing;
    ssize_t count;
    do {
        count = ::read(m_output, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return errno == EAGAIN ? Read::Nothing : Read::Error;
    if (count == 0) {
        closeFd(m_output);
        return Read::End;
    }
    got = static_cast<size_t>(count);
    return Read::Data;
}

bool ChildProcess::reap(bool block, int& exitCode)
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    if (done < 0) {
        // Reaped elsewhere (or never ours): nothing more can be learned.
        exitCode = -1;
        m_pid = 0;
        return true;
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = 0;
    return true;
}

int ChildProcess::writeInput(const void* bytes, size_t size, int limitMs)
{
    if (m_input < 0)
        return EBADF;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
    const int flags = ::fcntl(m_input, F_GETFL);
    const bool bounded = limitMs >= 0 && flags >= 0 && ::fcntl(m_input, F_SETFL, flags | O_NONBLOCK) == 0;
    // A child that has gone makes the write fail with EPIPE; the signal the
    // kernel sends along is held back for this thread and consumed, so it
    // never ends a process that has not chosen to ignore it.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char* data = static_cast<const char*>(bytes);
    size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t wrote = ::write(m_input, data + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            if (bounded && errno == EAGAIN) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd room{m_input, POLLOUT, 0};
                if (left.count() > 0 && ::poll(&room, 1, static_cast<int>(left.count()) + 1) >= 0)
                    continue;
                if (left.count() > 0 && errno == EINTR)
                    continue;
                error = ETIMEDOUT;
                break;
            }
            error = errno;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    if (bounded)
        ::fcntl(m_input, F_SETFL, flags);
    if (error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

int ChildProcess::attach(pid_t pid)
{
    if (pid <= 0)
        return ESRCH;
    const int fd = openPidfd(pid);
    if (fd < 0)
        return errno;
    closeFd(m_pidfd);
    m_pidfd = fd;
    m_pid = pid;
    return 0;
}

ChildProcess::State ChildProcess::state() const
{
    if (m_pidfd < 0)
        return State::Ended;
    // WNOWAIT: the child stays for whoever reaps it, with its exit status.
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info,
                          WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return info.si_pid == 0 ? State::Running : State::Ended;
    // Not a child (or already reaped): alive only if the pinned process still is.
    return sendSignal(0) == 0 ? State::NotChild : State::Ended;
}

int ChildProcess::sendSignal(int signal) const
{
    if (m_pidfd < 0)
        return ESRCH;
    if (::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0)
        return 0;
    return errno;
}

bool ChildProcess::waitForEnd(int timeoutMs) const
{
    if (m_pidfd < 0)
        return true;
    // A pidfd turns readable once its process has ended.
    pollfd ended{m_pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int polled = ::poll(&ended, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (polled > 0)
            return true;
        if (polled == 0 || errno != EINTR)
            return false;
    }
}

int ChildProcess::closeInput()
{
    if (m_input < 0)
        return EBADF;
    const int result = ::close(m_input);
    m_input = -1;
    return result == 0 ? 0 : errno;
}

} // namespace OM
