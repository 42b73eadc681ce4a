// VELProcess: runs one outside program as a child and reports its output and
// its end.
//
// setupTask names the program (an absolute path) and its arguments; a
// second call adds to the arguments. callAsync starts the child with a fixed
// minimal environment (PATH and IFS, nothing inherited), standard input from
// a pipe of its own and standard output and standard error together into
// another; no other descriptor of this process reaches it. The input is
// closed right after the start, so a child that reads it sees its end at
// once, unless keepInputOpen() asked for it to be written. A program that
// cannot be started (missing, not executable, an unusable working folder)
// makes callAsync answer false with "Failed to launch".
//
// After a start, a monitor thread hands the output, in pieces of at most
// 1024 bytes, to the output callback (by default appended to the result's
// output stream) and, once the child has ended, calls the completion callback
// exactly once with the result: process id, exit code (the status it exited
// with; 128 + the signal for a child ended by a signal; the errno of the
// failed step for a child that never ran) and the output. Both callbacks are
// replaced under one recursive lock, also while the child runs; an empty one
// clears it. Output that no callback takes is read and dropped, so a chatty
// child never blocks on a full pipe.
//
// A runner can also be attached to a process that runs already (from its
// VELProcessInfo): it never starts anything, and only answers whether the
// process runs and ends it. Every status query and signal goes to the very
// process the runner started or attached to (it is pinned), never to one that
// took over its id later; and no query reaps a child, so its exit code always
// reaches the completion callback.
//
// The last handle to go clears both callbacks (an end not yet handed over is
// then not reported) and waits for the monitor, which ends when the child
// has ended; an owner that wants the end reported keeps a handle until
// waitForResult has returned. A handle is for one thread at a time; the callbacks run on the
// monitor thread and must not wait for the thread that replaces them.
#pragma once

#include "common/VELProcessInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

struct VELProcessCompletionCallbackArgs {
    int64_t pid = 0;
    int32_t exitCode = 0;
    bool started = false;
    std::shared_ptr<std::ostringstream> output = std::make_shared<std::ostringstream>();
};

struct VELProcessOutputCallbackArgs {
    std::string output;
};

class VELProcessPrivate;

class VELProcess {
public:
    using OutputCallback = std::function<void(const VELProcessOutputCallbackArgs&)>;
    using CompletionCallback = std::function<void(const VELProcessCompletionCallbackArgs&)>;

    VELProcess();
    // Attached to the process the description names (by its pid).
    explicit VELProcess(const VELProcessInfo& info);

    void setupTask(const std::string& path, const std::vector<std::string>& arguments);
    void setOutputCallback(OutputCallback callback);
    void setCompletionCallback(CompletionCallback callback);
    // The folder the child starts in; false ("Directory doesn't exist:",
    // "Not directory:") and unchanged unless the path names a folder.
    bool setWorkingDir(const std::string& path);

    // Starts the child and its monitor; true when the program runs. Once per handle.
    bool callAsync();
    // After callAsync: blocks until the monitor has finished and returns the
    // result (the output stream is shared, not copied).
    VELProcessCompletionCallbackArgs waitForResult();

    // A started child that has not ended, or an attached process that lives.
    bool isRunning() const;
    // The pid while running, -1 otherwise.
    int runningPid() const;
    // Ends the process: SIGINT, SIGQUIT, SIGTERM, then SIGKILL, each given up
    // to 250 ms (SIGKILL a few seconds) and the ladder left as soon as the
    // process is gone. An attached process that is not our child gets the
    // first signal only, as it cannot be waited for. True when the process is
    // gone or not running; false when a signal was refused (for example
    // EPERM) or the process outlived SIGKILL ("Failed to kill process").
    bool terminate();

    // Before callAsync: the child's standard input stays open for
    // writeToStdin until closeInput (or the last handle) closes it.
    void keepInputOpen();
    // The child's standard input (after keepInputOpen): every byte written, or false with
    // "not running:", "No stdio" or "write failed with err 0x" (also when the child has read
    // nothing for 10 seconds while the pipe was full).
    bool writeToStdin(const std::string& text);
    // Closes it, so the child reads its end; false with "close failed with err 0x".
    bool closeInput();
    // Whether the child's standard input is still open for writing.
    bool hasInput() const;

    const VELProcessInfo& processInfo() const;

private:
    std::shared_ptr<VELProcessPrivate> d;
};

// Starts `path` with `arguments`, waits for its end and returns the result;
// an exit code of 0 means success.
VELProcessCompletionCallbackArgs runAndWait(const std::string& path, const std::vector<std::string>& arguments);

// Every running process whose executable path, as the kernel reports it,
// equals `path` byte for byte; empty for an empty path.
std::vector<VELProcessInfo> findProcessesByPath(const std::string& path);
