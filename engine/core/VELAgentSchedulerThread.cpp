/*
 * Runs one agent on a dedicated thread and lets other threads start it, reach it and wait for its
 * end. The start result, the agent pointer and the ended flag are written under one mutex, and one
 * condition variable announces both the start result and the end. startAndWait launches
 * threadFunc, which publishes agent and result together; the request methods then borrow the agent
 * through runningAgent. At the end the pointer is cleared before the quit callback runs, and the
 * ended flag follows it.
 */
#include "engine/core/VELAgentSchedulerThread.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "engine/core/PvpnAgent.h"

VELAgentSchedulerThread::VELAgentSchedulerThread(AgentFactory factory, std::function<void()> onQuit,
                                                 std::shared_ptr<VEL::TaskSchedulerClock> clock)
    : m_factory(std::move(factory)), m_onQuit(std::move(onQuit)), m_clock(std::move(clock))
{
}

VELAgentSchedulerThread::~VELAgentSchedulerThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool VELAgentSchedulerThread::startAndWait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_threadStarted) {
        m_threadStarted = true;
        m_thread = std::thread([this] { threadFunc(); });
    }
    // The wait releases the mutex, which threadFunc needs to publish its result. Later callers
    // skip the thread creation and find the state already decided.
    m_changed.wait(lock, [this] { return m_startState != kStartPending; });
    return m_startState == kStartRunning;
}

int VELAgentSchedulerThread::startState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startState;
}

std::shared_ptr<PvpnAgent> VELAgentSchedulerThread::runningAgent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_agent;
}

bool VELAgentSchedulerThread::requestServiceExit()
{
    auto agent = runningAgent();
    if (!agent)
        return false;
    agent->mainThreadRequestServiceExit();
    return true;
}

bool VELAgentSchedulerThread::requestServiceStop()
{
    auto agent = runningAgent();
    if (!agent)
        return false;
    agent->mainThreadRequestServiceStop();
    return true;
}

bool VELAgentSchedulerThread::waitForExit(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A thread that was not started gives false after the full timeout. True means the quit
    // callback has returned, but the thread still has to be joined.
    return m_changed.wait_for(lock, timeout, [this] { return m_threadEnded; });
}

bool VELAgentSchedulerThread::join()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
            return false;
        // Moving the handle out under the lock leaves just one caller with a thread to join. The
        // join runs unlocked because threadFunc takes the mutex again before it ends.
        thread = std::move(m_thread);
    }
    thread.join();
    return true;
}

void VELAgentSchedulerThread::threadFunc()
{
    auto scheduler = std::make_shared<VEL::TaskScheduler>(m_clock);
    std::shared_ptr<PvpnAgent> agent;
    try {
        agent = m_factory ? m_factory(scheduler) : nullptr;
    } catch (const std::exception& error) {
        OM::Log(OM::LogError, "mainSchedulerThreadFunc") << "agent construction failed:" << error.what();
    }
    bool started = false;
    {
        // Held through start(), so runningAgent blocks until the outcome is known. A null agent,
        // from an empty factory or a caught exception, ends as kStartFailed just like a refused
        // start.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_agent = agent;
        if (agent) {
            started = agent->start();
            if (started)
                OM::Log(OM::LogDebug, "mainSchedulerThreadFunc") << "agent started";
        }
        if (!started)
            OM::Log(OM::LogError, "mainSchedulerThreadFunc") << "agent failed to start";
        m_startState = started ? kStartRunning : kStartFailed;
    }
    m_changed.notify_all();

    if (started) {
        OM::Log(OM::LogInfo, "mainSchedulerThreadFunc") << "TaskScheduler work loop starting...";
        scheduler->workLoop();
        OM::Log(OM::LogInfo, "mainSchedulerThreadFunc") << "TaskScheduler work loop exited";
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_agent.reset();
    }
    agent.reset(); // the last reference: the agent is destroyed on this thread
    scheduler.reset();
    if (m_onQuit)
        m_onQuit();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threadEnded = true;
    }
    m_changed.notify_all();
}
