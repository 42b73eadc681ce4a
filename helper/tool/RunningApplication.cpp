/*
 * Ends the processes that run one executable and later starts them again for their users.
 * endApplications reads identity, arguments, environment and working folder first, because these
 * can no longer be read once a process has ended. Its result goes to relaunchApplications after
 * the caller has done its work in between. Only the arguments are not carried over as they were:
 * relaunchArguments builds a new list.
 */
#include "helper/tool/RunningApplication.h"

#include "common/Log.h"
#include "common/VELProcess.h"
#include "helper/VELUninstall.h"
#include "platform/process/DetachedLaunch.h"
#include "platform/process/ProcFs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kRelaunchLog = "relaunchApp";

// Each item ends at a zero byte, and the last may lack one: "a\0b\0" gives "a" and "b" with no
// empty item after them, while "a\0\0b" keeps the empty argument in the middle.
std::vector<std::string> splitZeroTerminated(const std::string& bytes)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\0', start);
        items.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return items;
}

} // namespace

std::vector<EndedApplication> endApplications(const std::string& executable)
{
    std::vector<EndedApplication> recorded;
    for (const VELProcessInfo& info : findProcessesByPath(executable)) {
        EndedApplication application;
        application.pid = info.pid;
        OM::ProcFs::UserIds ids;
        std::string commandLine;
        std::string environment;
        // A process that cannot be read in full is left out of the record but is still ended
        // below, so it does not come back.
        if (OM::ProcFs::readRealIds(info.pid, ids) != 0 || OM::ProcFs::readCommandLine(info.pid, commandLine) != 0
            || OM::ProcFs::readEnvironment(info.pid, environment) != 0) {
            OM::Log(OM::LogWarning, kRelaunchLog) << "Unable to read how pid " << info.pid << " runs";
            continue;
        }
        if (ids.uid == 0) {
            OM::Log(OM::LogWarning, kRelaunchLog) << "pid " << info.pid << " runs as root, not started again";
            continue;
        }
        application.uid = ids.uid;
        application.gid = ids.gid;
        application.groups = ids.groups;
        application.arguments = splitZeroTerminated(commandLine);
        // Erasing from an empty vector is undefined, and a process may have an empty command line.
        if (!application.arguments.empty())
            application.arguments.erase(application.arguments.begin());
        application.environment = splitZeroTerminated(environment);
        // The result is not checked: a missing working folder does not cost the program its
        // restart.
        OM::ProcFs::readWorkingDirectory(info.pid, application.workingDirectory);
        recorded.push_back(std::move(application));
    }
    VELUninstall::terminateProcessesWithPath(executable);
    // Only those that really ended come back.
    std::vector<EndedApplication> ended;
    for (EndedApplication& application : recorded) {
        std::string path;
        // The pid alone is not enough, as the system may have given it to another program by now.
        // A failed read counts as ended; only the same path under the same pid means that the
        // process is still there, and starting it again would make a second copy.
        if (OM::ProcFs::readExecutablePath(application.pid, path) == 0 && path == executable) {
            OM::Log(OM::LogWarning, kRelaunchLog) << "pid " << application.pid << " did not end";
            continue;
        }
        ended.push_back(std::move(application));
    }
    return ended;
}

std::vector<std::string> relaunchArguments(const EndedApplication& application)
{
    std::vector<std::string> arguments{"-r"};
    // Arguments "-m" "--other" become "-r" "-m"; the rest is dropped. Only an item that is exactly
    // "-m" counts.
    if (std::find(application.arguments.begin(), application.arguments.end(), "-m") != application.arguments.end())
        arguments.push_back("-m");
    return arguments;
}

size_t relaunchApplications(const std::string& executable, const std::vector<EndedApplication>& applications)
{
    size_t started = 0;
    for (const EndedApplication& application : applications) {
        OM::DetachedUser user;
        user.uid = application.uid;
        user.gid = application.gid;
        user.groups = application.groups;
        const int error = OM::launchDetachedAs(user, executable, relaunchArguments(application),
                                               application.environment, application.workingDirectory);
        if (error != 0) {
            OM::Log(OM::LogError, kRelaunchLog) << "Failed to start " << executable << " again for user "
                                             << application.uid << ": " << std::strerror(error);
            // One user's failure does not keep the others from getting their program back.
            continue;
        }
        OM::Log(OM::LogInfo, kRelaunchLog) << "Started " << executable << " again for user " << application.uid;
        ++started;
    }
    return started;
}
