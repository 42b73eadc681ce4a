// VELAgentSchedulerThread: the engine's scheduler thread, in which the agent
// lives.
//
// The thread creates the task scheduler and the agent, starts the agent,
// and, only when that worked, runs the scheduler's work loop until the
// agent's exit stops it; then it destroys the agent on the same thread and
// reports that the process may quit. A failed start skips the work loop, so
// the process ends and the next client gets a fresh one.
//
// Contract:
// - startAndWait is called by the first client initialisation; it starts the
//   thread at most once and returns only when the agent's start has
//   finished, with whether the agent runs. The caller answers the client
//   with it, so a client never hears "initialised" from an engine that
//   failed to start.
// - requestServiceExit and requestServiceStop are for the signal path: they
//   only queue scheduler tasks, so the agent's stop never runs beside one of
//   its tasks and never on the signalled thread.
// - runningAgent hands out a shared reference, so a reader on another thread
//   never uses an agent that is being destroyed.
#pragma once

#include "common/TaskSchedulerClock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace VEL {
class TaskScheduler;
}
class PvpnAgent;

class VELAgentSchedulerThread {
public:
    using AgentFactory = std::function<std::shared_ptr<PvpnAgent>(std::shared_ptr<VEL::TaskScheduler>)>;

    // Start states.
    static constexpr int kStartPending = -1;
    static constexpr int kStartFailed = 0;
    static constexpr int kStartRunning = 1;

    // `onQuit` runs on the scheduler thread as its last act (the process's
    // quit flag).
    VELAgentSchedulerThread(AgentFactory factory, std::function<void()> onQuit,
                            std::shared_ptr<VEL::TaskSchedulerClock> clock = VEL::TaskSchedulerClock::system());
    // Joins the thread; the agent must have been asked to exit before.
    ~VELAgentSchedulerThread();
    VELAgentSchedulerThread(const VELAgentSchedulerThread&) = delete;
    VELAgentSchedulerThread& operator=(const VELAgentSchedulerThread&) = delete;

    // True when the agent runs. A second call while the agent runs answers
    // true at once; after a failed start it answers false without starting
    // another thread.
    bool startAndWait();
    int startState() const;
    std::shared_ptr<PvpnAgent> runningAgent() const;

    // SIGUSR1: the agent tells its clients, stops and ends the work loop.
    bool requestServiceExit();
    // SIGTERM: the agent stops but the work loop keeps running.
    bool requestServiceStop();

    // Waits at most `timeout` for the thread to end; true when it ended.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Joins the thread once it has been started (never from the thread
    // itself); false when there was none to join. The process's main loop
    // calls it at quit, after the thread has said it is done.
    bool join();

private:
    void threadFunc();

    const AgentFactory m_factory;
    const std::function<void()> m_onQuit;
    const std::shared_ptr<VEL::TaskSchedulerClock> m_clock;

    mutable std::mutex m_mutex; // the start lock; also guards the agent pointer
    std::condition_variable m_changed;
    int m_startState = kStartPending;
    bool m_threadStarted = false;
    bool m_threadEnded = false;
    std::shared_ptr<PvpnAgent> m_agent;
    std::thread m_thread;
};
