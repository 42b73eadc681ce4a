/*
 * Starts a job's program in a child process, signals it and collects its exit code. start builds
 * all it can before fork, because the child may make only async-signal-safe calls. A close-on-exec
 * pipe tells the parent how the child fared: a failing step sends its errno, while a successful
 * exec just closes the pipe. After a successful start, sendSignal works through the process
 * descriptor and reap through the process id.
 */
#include "platform/launchd/JobProcess.h"

#include "platform/launchd/JobCapabilities.h"
#include "platform/process/ExecPreparation.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace OM {

namespace {

// Only async-signal-safe calls happen in the child: it reports the failing
// step's errno and leaves.
[[noreturn]] void childFail(int reportFd)
{
    // Saved first, because write may change errno.
    const int error = errno;
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

bool redirect(const char* path, int flags, int target)
{
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The copy made by dup2 lacks close-on-exec, so the target stays open in the program while the
    // original does not.
    const bool ok = ::dup2(fd, target) == target;
    ::close(fd);
    return ok;
}

// Puts the given descriptors at 3, 4, ... (without close-on-exec) and moves
// the report pipe above them; each is first copied above the target range,
// so no placement overwrites a descriptor still to be placed.
bool placeInherited(const int* fds, int count, int& reportFd)
{
    // Two descriptors go to 3 and 4, so every copy is made at 5 or higher.
    const int above = 3 + count;
    const int movedReport = ::fcntl(reportFd, F_DUPFD_CLOEXEC, above);
    if (movedReport < 0)
        return false;
    // Updates the caller's variable too, since the old number may be overwritten below and a later
    // failure must still reach the pipe.
    reportFd = movedReport;
    // The size matches the limit that start checks before forking; a larger count would overrun
    // it.
    int copies[64];
    for (int i = 0; i < count; ++i)
        if ((copies[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, above)) < 0)
            return false;
    for (int i = 0; i < count; ++i)
        if (::dup2(copies[i], 3 + i) != 3 + i)
            return false;
    return true;
}

} // namespace

// Closes only the descriptor; a running process is neither signalled nor waited for.
JobProcess::~JobProcess()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

int JobProcess::start(const JobLaunch& launch)
{
    // The pointers borrow the strings in launch, so these must stay unchanged until the fork.
    std::vector<char*> argv;
    for (const std::string& argument : launch.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    if (argv.empty())
        argv.push_back(const_cast<char*>(launch.program.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = OM::execArray(launch.environment);
    const char* folder = launch.workingDirectory.empty() ? "/" : launch.workingDirectory.c_str();
    const char* out = launch.standardOutPath.empty() ? "/dev/null" : launch.standardOutPath.c_str();
    const char* err = launch.standardErrorPath.empty() ? "/dev/null" : launch.standardErrorPath.c_str();
    // Without root the switch is skipped, and the job runs as the current user whatever uid and
    // gid say.
    const bool switchUser = ::geteuid() == 0;
    const gid_t gid = launch.gid;
    const uid_t uid = launch.uid;

    // A job gets at most a few names; the child copies them on its stack.
    if (launch.inheritedFds.size() > 64)
        return EMFILE;
    const int* inherited = launch.inheritedFds.data();
    const int inheritedCount = static_cast<int>(launch.inheritedFds.size());
    // Only a switch to another user drops capabilities; root keeps all.
    const bool keepCapabilities = switchUser && uid != 0 && !launch.ambientCapabilities.empty();
    const int* capabilities = launch.ambientCapabilities.data();
    const int capabilityCount = static_cast<int>(launch.ambientCapabilities.size());

    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t pid = ::fork();
    if (pid == 0) {
        resetSignalsForExec();
        ::setsid();
        if (keepCapabilities && !keepCapabilitiesThroughUserSwitch())
            childFail(report[1]);
        // The user goes last: once root is given up, the groups could no longer be changed.
        // setgroups also removes root's supplementary groups.
        if (switchUser && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            childFail(report[1]);
        if (keepCapabilities && !raiseAmbientCapabilities(capabilities, capabilityCount))
            childFail(report[1]);
        // Opened after the switch, so the job's user needs access to the files. Appending keeps
        // earlier output and lets both streams share one file.
        if (!redirect("/dev/null", O_RDONLY, 0) || !redirect(out, O_WRONLY | O_CREAT | O_APPEND, 1)
            || !redirect(err, O_WRONLY | O_CREAT | O_APPEND, 2))
            childFail(report[1]);
        int reportFd = report[1];
        if (::chdir(folder) != 0 || !placeInherited(inherited, inheritedCount, reportFd)
            || !closeOthersOnExec(3 + inheritedCount))
            childFail(reportFd);
        ::execve(launch.program.c_str(), argv.data(), envp.data());
        childFail(reportFd);
    }
    // Saved before close can change errno. The parent must close its write end, or reading the
    // pipe would never reach the end.
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    const int childError = readExecReport(report[0]);
    // The child has reported and is exiting, so it is reaped here and m_pid stays unset. A missing
    // program, for instance, returns ENOENT.
    if (childError != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childError;
    }
    m_pid = pid;
    // Not reaped yet, so the id is still the child's.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

// The descriptor keeps naming this process even if its number is reused. Returns 0 or an errno
// value, ESRCH if there is no descriptor.
int JobProcess::sendSignal(int signal) const
{
    if (m_pidfd < 0)
        return ESRCH;
    if (::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0)
        return 0;
    return errno;
}

// Never blocks. Returns true once, when the exit is collected; on false, exitCode is untouched.
bool JobProcess::reap(int& exitCode)
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    // An exit with 3 gives 3, death by signal 9 gives 137, and a failed wait gives -1. Marking the
    // job reaped then prevents waiting on a number that may belong to another child.
    exitCode = done < 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    m_reaped = true;
    return true;
}

} // namespace OM
