#include "platform/process/DetachedLaunch.h"

#include "platform/process/ExecPreparation.h"
#include "platform/process/StartEnvironment.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace OM {
namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name is looked up as the shell does, except in relative folders of PATH
// (they would name whatever the working folder holds).
std::string findProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

// In the forked children only async-signal-safe calls are allowed: report
// the failing step's errno to the parent and leave.
[[noreturn]] void childFail(int reportFd, int error)
{
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

} // namespace

int launchDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    const std::string path = findProgram(program);
    if (path.empty())
        return ENOENT;
    // Everything the children need is made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = StartEnvironment::entries();
    std::vector<char*> envp = execArray(environment);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0)
        return errno;
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(nothing);
        return error;
    }

    const pid_t between = ::fork();
    if (between == 0) {
        // The program gets the signal defaults, whatever this process set.
        resetSignalsForExec();
        if (::dup2(nothing, 0) < 0)
            childFail(report[1], errno);
        if (!closeOthersOnExec(3))
            childFail(report[1], errno);
        if (const int error = dropSetIdGroup())
            childFail(report[1], error);
        const pid_t launched = ::fork();
        if (launched < 0)
            childFail(report[1], errno);
        if (launched == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            childFail(report[1], errno);
        }
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(report[1]);
    ::close(nothing);
    if (between < 0) {
        ::close(report[0]);
        return forkError;
    }
    while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Closed by the program's exec without a byte (and by the child in
    // between, which holds it too and has ended); an errno otherwise.
    return readExecReport(report[0]);
}

int launchDetachedAs(const DetachedUser& user, const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& workingDirectory)
{
    if (program.empty() || program.front() != '/')
        return ENOENT;
    // Root is never the account asked for: a program started so would keep
    // every right of ours.
    if (user.uid == 0)
        return EPERM;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = execArray(environment);
    const std::vector<gid_t> groups = user.groups;
    const char* folder = workingDirectory.empty() ? "/" : workingDirectory.c_str();
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0)
        return errno;
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(nothing);
        return error;
    }

    const pid_t between = ::fork();
    if (between == 0) {
        resetSignalsForExec();
        if (::dup2(nothing, 0) < 0 || ::dup2(nothing, 1) < 0 || ::dup2(nothing, 2) < 0)
            childFail(report[1], errno);
        if (!closeOthersOnExec(3))
            childFail(report[1], errno);
        if (::setsid() < 0)
            childFail(report[1], errno);
        // Groups first: they need root, which the next two give up for good.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0
            || ::setresuid(user.uid, user.uid, user.uid) != 0)
            childFail(report[1], errno);
        // The working folder with the user's rights only.
        if (::chdir(folder) != 0 && ::chdir("/") != 0)
            childFail(report[1], errno);
        const pid_t launched = ::fork();
        if (launched < 0)
            childFail(report[1], errno);
        if (launched == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            childFail(report[1], errno);
        }
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(report[1]);
    ::close(nothing);
    if (between < 0) {
        ::close(report[0]);
        return forkError;
    }
    while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
    return readExecReport(report[0]);
}

} // namespace OM
