/*
 * Runs each start of a timer on a new thread that sleeps until a deadline and then calls the
 * callback. start copies the settings into a fresh Run, which the thread shares; stop takes the
 * current Run and thread out of the timer, clears the running flag, wakes the thread and joins or
 * detaches it. m_control covers the timer's members and the Run's lock covers the wait. Neither is
 * held during a callback, which may therefore call into its own timer.
 */
#include "common/VELTimer.h"

#include "common/Log.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

std::atomic<int> g_nextTimerId{0};

} // namespace

// The state of one start. The thread holds it by shared pointer and never
// touches the VELTimer itself, so the timer may be stopped, restarted or
// destroyed (also from its own callback) while the thread finishes.
struct VELTimer::Run {
    std::string name;
    Callback callback;
    void* userData = nullptr;
    int64_t timeoutMs = 0;
    bool oneShot = true;

    std::mutex lock;
    std::condition_variable wakeUp;
    // Atomic because isRunning and setCallbackImpl read it under m_control alone, without the
    // Run's lock.
    std::atomic<bool> running{false};
};

// m_name is built from m_id, so m_id must stay declared before it.
VELTimer::VELTimer() : m_id(g_nextTimerId.fetch_add(1)), m_name("timer_" + std::to_string(m_id)) {}

VELTimer::~VELTimer()
{
    stop();
}

bool VELTimer::isRunning() const
{
    std::lock_guard<std::mutex> guard(m_control);
    return m_run && m_run->running.load();
}

bool VELTimer::setCallback(Callback callback, void* userData, int64_t timeoutMs)
{
    return setCallbackImpl(std::move(callback), userData, timeoutMs, true);
}

bool VELTimer::setRepeatingCallback(Callback callback, void* userData, int64_t periodMs)
{
    return setCallbackImpl(std::move(callback), userData, periodMs, false);
}

bool VELTimer::setCallbackImpl(Callback callback, void* userData, int64_t timeoutMs, bool oneShot)
{
    {
        std::lock_guard<std::mutex> guard(m_control);
        if (m_run && m_run->running.load())
            return false;
        m_callback = std::move(callback);
        m_userData = userData;
        m_timeoutMs = timeoutMs;
        m_oneShot = oneShot;
    }
    start();
    return true;
}

void VELTimer::start()
{
    int64_t timeout = 0;
    {
        std::lock_guard<std::mutex> guard(m_control);
        timeout = m_timeoutMs;
    }
    OMLOG(OM::LogDebug) << "starting " << m_name << ", timeout (ms):" << timeout;
    for (;;) {
        // stop takes m_control itself, so it has to run before the guard; the checks below catch
        // what other threads did in between.
        stop();
        std::lock_guard<std::mutex> guard(m_control);
        if (m_run && m_run->running.load())
            return; // another thread started it meanwhile
        if (m_thread)
            continue; // another start came and went meanwhile: end its thread too
        auto run = std::make_shared<Run>();
        run->name = m_name;
        run->callback = m_callback;
        run->userData = m_userData;
        run->timeoutMs = m_timeoutMs;
        run->oneShot = m_oneShot;
        // Set before the thread exists, since its loop tests the flag first and would otherwise
        // end at once.
        run->running = true;
        try {
            m_thread = std::make_shared<std::thread>(&VELTimer::timerThreadFunc, run);
        } catch (const std::system_error&) {
            throw std::runtime_error("thread constructor failed");
        }
        m_run = std::move(run);
        break;
    }
    OMLOG(OM::LogDebug) << "started timer";
}

void VELTimer::stop()
{
    std::shared_ptr<Run> run;
    std::shared_ptr<std::thread> thread;
    {
        // Moving both out under the lock hands each thread object to one caller. The join comes
        // after the release, because a callback waiting for m_control would otherwise deadlock
        // with it.
        std::lock_guard<std::mutex> guard(m_control);
        run = std::move(m_run);
        thread = std::move(m_thread);
    }
    if (run && run->running.load()) {
        OMLOG(OM::LogDebug) << "stopping " << m_name;
        {
            // Without this lock the change could fall between the thread's test of the flag and
            // its wait; the wake-up would be lost and the join would last until the deadline.
            std::lock_guard<std::mutex> runLock(run->lock);
            run->running = false;
        }
        run->wakeUp.notify_all();
    }
    if (thread && thread->joinable()) {
        // A thread cannot join itself, and a std::thread destroyed while joinable terminates the
        // process, so a stop from inside the callback detaches.
        if (thread->get_id() == std::this_thread::get_id()) {
            OMLOG(OM::LogDebug) << "detached " << m_name;
            thread->detach();
        } else {
            OMLOG(OM::LogDebug) << "joining " << m_name;
            try {
                thread->join();
            } catch (const std::exception& e) {
                OMLOG(OM::LogWarning) << "Join of " << m_name << " failed, ex:" << e.what();
            }
        }
    }
    if (thread)
        OMLOG(OM::LogDebug) << "deleting thread " << m_name;
}

void VELTimer::timerThreadFunc(std::shared_ptr<Run> run)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(run->timeoutMs);
    std::unique_lock<std::mutex> lock(run->lock);
    while (run->running.load()) {
        OM::Log(OM::LogTrace, __func__) << "Waiting " << run->name << " to complete";
        bool stopped = false;
        // Looping absorbs spurious wake-ups; with a timeout of 0 the wait is skipped.
        while (Clock::now() < deadline) {
            run->wakeUp.wait_until(lock, deadline);
            if (!run->running.load()) {
                stopped = true;
                break;
            }
        }
        if (stopped)
            break;
        OM::Log(OM::LogTrace, __func__) << run->name << " thread func iteration completed";

        // A one-shot counts as stopped before its callback runs, so the callback can set the timer
        // anew. A repeating timer does not make up missed periods: with a period of 100 ms and a
        // call lasting from 100 to 250, the next call comes at 250 and the one after no earlier
        // than 350.
        if (run->oneShot)
            run->running = false;
        else
            deadline = Clock::now() + std::chrono::milliseconds(run->timeoutMs);
        lock.unlock();

        bool goOn = true;
        try {
            goOn = run->callback(run->userData);
        } catch (const std::exception& e) {
            OM::Log(OM::LogWarning, __func__) << "Exception inside timer callback at:" << run->name
                                               << ", ex:" << e.what();
        } catch (...) {
            OM::Log(OM::LogWarning, __func__) << "Exception inside timer callback at:" << run->name
                                               << ", ex:unknown";
        }
        if (!goOn) {
            OM::Log(OM::LogDebug, __func__) << "Exiting abruptly from timer thread";
            return;
        }
        lock.lock();
    }
    OM::Log(OM::LogDebug, __func__) << "Exiting " << run->name << " timer thread";
}
