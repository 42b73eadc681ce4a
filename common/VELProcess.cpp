#include "common/VELProcess.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessTable.h"

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kPieceSize = 1024;
constexpr int kPollMs = 100;
// What a child that has ended may still have in the pipe (a descendant can
// keep writing to it); read that much at most before reporting the end.
constexpr size_t kDrainLimit = 1024 * 1024;
// What each of the first three signals of the ladder is given to end the
// process, and what SIGKILL is given.
constexpr int kSignalGraceMs = 250;
constexpr int kKillGraceMs = 5000;
// A child that stops reading its input holds a writer no longer than this.
constexpr int kInputWriteLimitMs = 10000;

// The whole environment of a child: a search path of system folders only,
// absolute (so no folder of the working directory is ever searched), and
// the default field separators.
const std::vector<std::string>& childEnvironment()
{
    static const std::vector<std::string> environment = {"PATH=/bin:/sbin:/usr/sbin:/usr/bin", "IFS= \t\n"};
    return environment;
}

std::string errnoText(int error)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(error));
    return std::string(hex) + " " + std::strerror(error);
}

} // namespace

// What the monitor thread works on. It holds a reference of its own, so a
// handle dropped from inside a callback (on the monitor thread) never pulls
// the state from under it.
struct VELProcessState {
    VELProcessState()
    {
        output = [stream = result.output](const VELProcessOutputCallbackArgs& piece) { *stream << piece.output; };
    }

    void deliver(const char* bytes, size_t size)
    {
        std::lock_guard<std::recursive_mutex> lock(callbackMutex);
        // A copy runs: a callback that drops the handle clears `output`,
        // and must not free itself while it runs.
        if (const VELProcess::OutputCallback callback = output)
            callback(VELProcessOutputCallbackArgs{std::string(bytes, size)});
    }

    void monitorLoop()
    {
        char buffer[kPieceSize];
        int exitCode = 0;
        int64_t pid = 0;
        {
            std::lock_guard<std::mutex> lock(resultMutex);
            exitCode = result.exitCode;
            pid = result.pid;
        }
        if (pid > 0) {
            bool outputOpen = true;
            for (;;) {
                size_t got = 0;
                if (outputOpen) {
                    const auto read = child.readOutput(buffer, sizeof buffer, kPollMs, got);
                    if (read == OM::ChildProcess::Read::Data) {
                        deliver(buffer, got);
                        continue; // more may be waiting; the end is checked once the pipe is quiet
                    }
                    if (read == OM::ChildProcess::Read::End || read == OM::ChildProcess::Read::Error)
                        outputOpen = false;
                }
                // With the output closed there is nothing left to watch but the end.
                if (child.reap(!outputOpen, exitCode))
                    break;
            }
            for (size_t drained = 0; outputOpen && drained < kDrainLimit; drained += kPieceSize) {
                size_t got = 0;
                if (child.readOutput(buffer, sizeof buffer, 0, got) != OM::ChildProcess::Read::Data)
                    break;
                deliver(buffer, got);
            }
        }
        VELProcessCompletionCallbackArgs finalResult;
        {
            std::lock_guard<std::mutex> lock(resultMutex);
            result.exitCode = exitCode;
            finalResult = result;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(callbackMutex);
            // Taken out, as it runs once; dropping the handle from inside it
            // then clears an empty slot, not the running callback.
            const VELProcess::CompletionCallback callback = std::move(completion);
            completion = nullptr;
            if (callback)
                callback(finalResult);
        }
        std::lock_guard<std::mutex> lock(resultMutex);
        finished = true;
        finishedChanged.notify_all();
    }

    std::recursive_mutex callbackMutex;
    VELProcess::OutputCallback output;
    VELProcess::CompletionCallback completion;

    std::mutex resultMutex;
    std::condition_variable finishedChanged;
    VELProcessCompletionCallbackArgs result;
    bool finished = false;

    OM::ChildProcess child;
};

class VELProcessPrivate {
public:
    ~VELProcessPrivate()
    {
        {
            std::lock_guard<std::recursive_mutex> lock(state->callbackMutex);
            state->output = nullptr;
            state->completion = nullptr;
        }
        if (!monitor.joinable())
            return;
        // Dropped from a callback: the monitor finishes on its own reference.
        if (monitor.get_id() == std::this_thread::get_id())
            monitor.detach();
        else
            monitor.join();
    }

    std::shared_ptr<VELProcessState> state = std::make_shared<VELProcessState>();
    VELProcessInfo info;
    std::string path;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    bool launched = false;
    bool attached = false;
    bool inputOpen = false;
    std::thread monitor;
};

VELProcess::VELProcess() : d(std::make_shared<VELProcessPrivate>()) {}

VELProcess::VELProcess(const VELProcessInfo& info) : d(std::make_shared<VELProcessPrivate>())
{
    d->info = info;
    d->path = info.path;
    d->attached = true;
    // A process that has gone already stays unpinned and counts as not running.
    if (const int error = d->state->child.attach(static_cast<pid_t>(info.pid)))
        OMLOG(OM::LogDebug) << "Cannot attach to pid " << info.pid << ": " << std::strerror(error);
}

bool VELProcess::setWorkingDir(const std::string& path)
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    if (!checkPathExists(path, isDirectory, isSymbolicLink)) {
        OMLOG(OM::LogError) << "Directory doesn't exist: " << path;
        return false;
    }
    if (!isDirectory) {
        OMLOG(OM::LogError) << "Not directory: " << path;
        return false;
    }
    d->workingDirectory = path;
    return true;
}

bool VELProcess::isRunning() const
{
    if (!d->launched && !d->attached)
        return false;
    return d->state->child.state() != OM::ChildProcess::State::Ended;
}

int VELProcess::runningPid() const
{
    return isRunning() ? d->info.pid : -1;
}

bool VELProcess::terminate()
{
    const OM::ChildProcess& child = d->state->child;
    const OM::ChildProcess::State state = (d->launched || d->attached) ? child.state() : OM::ChildProcess::State::Ended;
    if (state == OM::ChildProcess::State::Ended) {
        OMLOG(OM::LogDebug) << "Not running";
        return true;
    }
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGKILL}) {
        OMLOG(OM::LogDebug) << "Attempting signal: " << signal;
        const int error = child.sendSignal(signal);
        if (error == ESRCH)
            return true;
        if (error != 0) {
            // The process is there but refuses us: it has not ended.
            OMLOG(OM::LogWarning) << "Failed to send signal " << signal << " to " << d->path << " (pid: " << d->info.pid
                                  << "): 0x" << errnoText(error);
            return false;
        }
        // Only a child can be waited for.
        if (state == OM::ChildProcess::State::NotChild)
            return true;
        // Returns as soon as the child has ended, whatever its status.
        if (child.waitForEnd(signal == SIGKILL ? kKillGraceMs : kSignalGraceMs))
            return true;
    }
    OMLOG(OM::LogWarning) << "Failed to kill process " << d->path << " (pid: " << d->info.pid << ")";
    return false;
}

void VELProcess::setupTask(const std::string& path, const std::vector<std::string>& arguments)
{
    d->path = path;
    d->arguments.insert(d->arguments.end(), arguments.begin(), arguments.end());
    std::string joined;
    for (const std::string& argument : d->arguments)
        joined += (joined.empty() ? "" : " ") + argument;
    OMLOG(OM::LogInfo) << "Running " << path << " " << joined;
}

void VELProcess::setOutputCallback(OutputCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(d->state->callbackMutex);
    d->state->output = std::move(callback);
}

void VELProcess::setCompletionCallback(CompletionCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(d->state->callbackMutex);
    d->state->completion = std::move(callback);
}

bool VELProcess::callAsync()
{
    if (d->attached) {
        OMLOG(OM::LogError) << "Attached, cannot start: " << d->path;
        return false;
    }
    if (d->launched) {
        OMLOG(OM::LogError) << "Already started: " << d->path;
        return false;
    }
    d->launched = true;
    {
        std::lock_guard<std::recursive_mutex> lock(d->state->callbackMutex);
        if (!d->state->output)
            OMLOG(OM::LogDebug) << "No output callback";
    }
    OM::ChildCommand command{d->path, d->arguments, childEnvironment(), d->workingDirectory};
    const int error = d->path.empty() ? ENOENT : d->state->child.launch(command);
    {
        std::lock_guard<std::mutex> lock(d->state->resultMutex);
        d->state->result.started = true;
        if (error == 0) {
            d->state->result.pid = d->state->child.pid();
        } else {
            // A program that never ran has failed, never succeeded.
            d->state->result.exitCode = error;
        }
    }
    if (error == 0) {
        OM::Log(OM::LogDebug, "launch") << "forked pid: " << static_cast<int>(d->state->child.pid());
        // Nobody will write: the child reads the end of its input instead
        // of waiting for bytes that never come.
        if (!d->inputOpen)
            d->state->child.closeInput();
        d->info = VELProcessInfo();
        d->info.pid = d->state->child.pid();
        d->info.path = d->path;
        d->info.arguments = d->arguments;
        d->info.arguments.insert(d->info.arguments.begin(), d->path);
        d->info.error = 0;
    } else {
        OMLOG(OM::LogError) << "Failed to launch " << d->path << ": " << std::strerror(error);
    }
    // One monitor per start, also for a child that never ran, so the
    // completion is reported exactly once either way. It waits until this
    // call is done with the handle: a completion may drop the last handle,
    // and a quick child would otherwise end before the thread is stored.
    std::promise<void> handleDone;
    d->monitor = std::thread([state = d->state, go = handleDone.get_future()] {
        go.wait();
        state->monitorLoop();
    });
    const bool launched = error == 0;
    handleDone.set_value();
    return launched;
}

VELProcessCompletionCallbackArgs VELProcess::waitForResult()
{
    VELProcessState& state = *d->state;
    std::unique_lock<std::mutex> lock(state.resultMutex);
    if (!d->launched)
        return state.result;
    state.finishedChanged.wait(lock, [&state] { return state.finished; });
    return state.result;
}

void VELProcess::keepInputOpen()
{
    d->inputOpen = true;
}

bool VELProcess::writeToStdin(const std::string& text)
{
    if (!isRunning()) {
        OMLOG(OM::LogWarning) << "not running: " << d->path;
        return false;
    }
    if (!d->state->child.hasInput()) {
        OMLOG(OM::LogWarning) << "No stdio";
        return false;
    }
    const int error = d->state->child.writeInput(text.data(), text.size(), kInputWriteLimitMs);
    if (error != 0) {
        OMLOG(OM::LogError) << "write failed with err 0x" << errnoText(error);
        return false;
    }
    return true;
}

bool VELProcess::closeInput()
{
    const int error = d->state->child.closeInput();
    if (error != 0) {
        OMLOG(OM::LogError) << "close failed with err 0x" << errnoText(error);
        return false;
    }
    return true;
}

bool VELProcess::hasInput() const
{
    return d->state->child.hasInput();
}

const VELProcessInfo& VELProcess::processInfo() const
{
    return d->info;
}

VELProcessCompletionCallbackArgs runAndWait(const std::string& path, const std::vector<std::string>& arguments)
{
    VELProcess process;
    process.setupTask(path, arguments);
    process.callAsync();
    return process.waitForResult();
}

std::vector<VELProcessInfo> findProcessesByPath(const std::string& path)
{
    std::vector<VELProcessInfo> found;
    if (path.empty())
        return found;
    std::vector<pid_t> pids;
    if (const int error = OM::ProcessTable::listProcessIds(pids)) {
        OMLOG(OM::LogWarning) << "Failed to list pids: " << error << " " << std::strerror(error);
        return found;
    }
    for (const pid_t pid : pids) {
        // The path alone first: most processes are not the one asked for.
        std::string executable;
        if (OM::ProcFs::readExecutablePath(pid, executable) != 0 || executable != path)
            continue;
        VELProcessInfo info;
        if (resolveProcessInfo(info, pid) && info.path == path)
            found.push_back(info);
    }
    return found;
}
