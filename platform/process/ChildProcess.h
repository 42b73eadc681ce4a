// ChildProcess: a program started as a child of this process, with one pipe
// per direction.
//
// The child gets exactly what its command gives it: the program path, its
// arguments, the environment entries (nothing is inherited), standard input
// from one pipe, standard output and standard error together into another,
// and the working folder when one is named. Every signal is at its default
// action and none is blocked, whatever this process ignores or blocks (see
// resetSignalsForExec), so a child ends on the signals meant to end it.
// Every other descriptor of the parent is closed on exec, so the child holds
// no socket, keychain file or pipe of ours (and a peer waiting for the end of
// one of our pipes is not kept waiting by the child). The parent keeps only
// its own ends: the write end of the child's input and the read end of its
// output. The child runs with the user's group, not the one a set-group-ID
// parent holds (dropSetIdGroup): a set-group-ID program of ours regains it
// from its own file, nothing else gets it.
//
// launch() reports a child that could not be started (a missing program, an
// unusable working folder) as an error of the launch itself: the exec
// failure travels back through a close-on-exec pipe, so the caller never
// mistakes a program that did not run for one that ran and failed.
//
// The object owns its descriptors and closes them when destroyed; it
// neither ends nor reaps the child. Each method is for one thread at a time,
// except the process queries and signals (state, sendSignal, waitForEnd),
// which any thread may use while another reads the output or reaps: they go
// through a pidfd taken at the start, so they never reach a process that
// took over the id after the child was reaped, and they never reap.
//
// attach() pins a process that is already running (not started here) for the
// same queries and signals; it has no pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace OM {

struct ChildCommand {
    std::string path;                     // absolute path of the program
    std::vector<std::string> arguments;   // after argv[0], which is the path
    std::vector<std::string> environment; // "NAME=value" entries, the whole environment
    std::string workingDirectory;         // empty: the parent's
    // The largest file the child may write (RLIMIT_FSIZE), in bytes: a
    // write past it fails and the child gets SIGXFSZ. 0: the parent's limit.
    uint64_t fileSizeLimit = 0;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child. 0 when its program runs; otherwise the errno of the
    // failed step (pipe, fork, or in the child chdir or execve, after which
    // the child has been reaped). Call once per object.
    int launch(const ChildCommand& command);

    // Pins a running process by id; 0 or the errno (ESRCH: no such process).
    int attach(pid_t pid);

    pid_t pid() const { return m_pid; }

    enum class State {
        Running,   // our child, not ended yet
        Ended,     // our child has ended (reaped or not), or the process has gone
        NotChild,  // alive, but not a child of this process
    };
    State state() const;
    // Sends `signal` (0 probes); 0 or the errno (ESRCH once the process has ended).
    int sendSignal(int signal) const;
    // Waits up to timeoutMs for the process to end; true when it has ended.
    bool waitForEnd(int timeoutMs) const;

    enum class Read { Data, Nothing, End, Error };
    // Waits up to timeoutMs for output, then reads at most `size` bytes.
    // Data (with `got`), Nothing (no output within the time), End (the
    // output pipe is closed: every holder of its write end has gone) or Error.
    Read readOutput(char* buffer, size_t size, int timeoutMs, size_t& got);

    // Whether the child has ended, reaping it then; `block` waits for it.
    // exitCode: the status the child exited with, or 128 + the signal that
    // ended it. False while it runs (or when it was reaped before).
    bool reap(bool block, int& exitCode);

    // Writes all of `bytes` to the child's standard input; 0 or the errno.
    // With a limit (milliseconds, not negative) a child that stops reading
    // holds the writer at most that long: ETIMEDOUT then.
    int writeInput(const void* bytes, size_t size, int limitMs = -1);
    // Closes the input, so the child reads its end; 0 or the errno. The
    // descriptor is gone afterwards either way.
    int closeInput();
    bool hasInput() const { return m_input >= 0; }

private:
    pid_t m_pid = 0;
    int m_pidfd = -1;
    int m_input = -1;
    int m_output = -1;
};

} // namespace OM
