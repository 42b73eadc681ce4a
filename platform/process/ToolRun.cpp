/*
 * Launches a child, feeds it its input, then alternates between collecting output and checking for
 * its end until it exits or the deadline passes. A launch failure returns at once with nothing but
 * launchError filled in. The shorter overload forwards to the longer one, so both take the same
 * path.
 */
#include "platform/process/ToolRun.h"

#include "platform/process/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

namespace OM {

namespace {

// What any tool of ours needs: system folders only, default separators.
const std::vector<std::string>& toolEnvironment()
{
    static const std::vector<std::string> environment = {"PATH=/bin:/sbin:/usr/sbin:/usr/bin", "IFS= \t\n",
                                                         "LC_ALL=C"};
    return environment;
}

} // namespace

ToolResult runTool(const std::string& path, const std::vector<std::string>& arguments, const std::string& input,
                   std::chrono::milliseconds limit)
{
    return runTool(path, arguments, input, limit, {});
}

ToolResult runTool(const std::string& path, const std::vector<std::string>& arguments, const std::string& input,
                   std::chrono::milliseconds limit, const std::vector<std::string>& extraEnvironment,
                   uint64_t fileSizeLimit)
{
    ToolResult result;
    ChildProcess child;
    std::vector<std::string> environment = toolEnvironment();
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    ChildCommand command;
    command.path = path;
    command.arguments = arguments;
    command.environment = std::move(environment);
    command.fileSizeLimit = fileSizeLimit;
    result.launchError = child.launch(command);
    if (result.launchError != 0)
        return result;
    // A tool that stops reading early must not stall us: the write fails
    // with EPIPE instead of raising SIGPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    if (!input.empty())
        child.writeInput(input.data(), input.size());
    // Closed even when there was no input, so a tool that reads to the end does not wait for more.
    child.closeInput();
    timespec none{};
    // A SIGPIPE raised by the write is still pending here. It is taken with a zero timeout before
    // the old mask returns, or unblocking would deliver it and, by default, end this process.
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    bool outputOpen = true;
    int exitCode = -1;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child.pid(), SIGKILL);
            // Collects the killed child so that no zombie stays. ran remains false, so ok() is
            // false too, while the output read so far is kept.
            child.reap(true, exitCode);
            result.timedOut = true;
            result.exitCode = exitCode;
            return result;
        }
        if (outputOpen) {
            size_t got = 0;
            // Waits at most 100 ms a turn, so the child's end is noticed even while another
            // process holds the output open; with 40 ms left it waits 40.
            const auto read = child.readOutput(buffer, sizeof buffer, static_cast<int>(std::min<long long>(left.count(), 100)), got);
            if (read == ChildProcess::Read::Data) {
                result.output.append(buffer, got);
                continue;
            }
            if (read == ChildProcess::Read::End || read == ChildProcess::Read::Error)
                outputOpen = false;
        }
        if (child.reap(false, exitCode))
            break;
        if (!outputOpen) {
            // Output closed but the tool still runs: poll its end within the limit.
            struct timespec pause{0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    // Whatever the tool wrote just before it ended.
    for (size_t got = 0; outputOpen && child.readOutput(buffer, sizeof buffer, 0, got) == ChildProcess::Read::Data;)
        result.output.append(buffer, got);
    // Set for any exit code, so a tool that failed by itself can be told from one killed at the
    // limit.
    result.ran = true;
    result.exitCode = exitCode;
    return result;
}

} // namespace OM
