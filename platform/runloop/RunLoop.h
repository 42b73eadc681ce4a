// RunLoop: the run loop of a program's main thread.
//
// A program's main thread turns the loop (run or runFor); while it is inside
// them it is "the loop thread". Three kinds of event reach that thread:
// - Signals. handleSignal() installs a process-wide handler that does
//   nothing in signal context but write the signal number into the loop's
//   pipe (one async-signal-safe write); the handler given here then runs on
//   the loop thread, once per delivery, in the order of arrival. A signal
//   belongs to at most one loop at a time; the loop's destructor gives back
//   the disposition the signal had before.
// - Posted work. post() may be called from any thread; the work runs on the
//   loop thread in the order it was posted. Work posted while work runs
//   waits for a later turn, so posting never runs anything inline.
// - Quit. quit() only sets the loop's quit flag; it may be called from any
//   thread (also before the loop turns, and from a signal handler). run()
//   tests the flag before each turn, so it returns at most one slice after
//   quit(). It does not cut the current turn short: what the program is
//   still handing to its peers when it decides to end (a last reply on an
//   XPC queue) gets the rest of the slice to go out.
//
// Each turn waits at most one slice for a signal or posted work, handles
// everything that has arrived (signals first, then posted work) and returns
// to the caller, who may check flags of its own before the next turn. Work
// still queued when the loop is destroyed is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <signal.h>

namespace OM {

class RunLoop {
public:
    using SignalHandler = std::function<void(int signalNumber)>;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Sets a signal's process-wide disposition to "ignore" (SIGPIPE: a write
    // to a closed peer then fails with EPIPE instead of ending the process).
    // Returns 0 or the errno of the failure.
    static int ignoreSignal(int signalNumber);

    // Runs `handler` on the loop thread for each delivery of `signalNumber`.
    // Returns 0, EBUSY when another loop already handles the signal, or the
    // errno of the failure (EINVAL for a number that cannot be caught).
    int handleSignal(int signalNumber, SignalHandler handler);

    void post(std::function<void()> work);
    // True on the thread that is turning the loop now.
    bool isCurrent() const;

    // One turn: waits at most `slice` for a signal or posted work and
    // handles everything that has arrived.
    void runFor(std::chrono::milliseconds slice);
    // Turns in slices of `slice` until the quit flag is set.
    void run(std::chrono::milliseconds slice);

    void quit();
    bool quitRequested() const { return m_quit.load(); }

private:
    void handleSignals();
    void runPostedWork();
    void drainWakeups();

    int m_signalPipe[2] = {-1, -1};
    int m_pipeError = 0;
    int m_wakeFd = -1;
    std::atomic<bool> m_quit{false};
    std::atomic<std::thread::id> m_loopThread{};

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    struct OwnedSignal {
        SignalHandler handler;
        struct sigaction previous;
    };
    std::map<int, OwnedSignal> m_signals;
};

} // namespace OM
