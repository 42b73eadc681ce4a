// VELTimer: a named timer with a thread of its own that calls a callback once
// after a timeout, or repeatedly with a period, until stopped.
//
// Contract:
// - Time runs on the monotonic clock, so clock changes do not move a timer.
// - The callback runs on the timer's thread. Returning false ends that thread
//   at once; an error it raises is logged and the timer goes on.
// - A repeating timer's period runs from call start to call start.
// - `stop` may be called from any thread, also from inside the callback (the
//   thread is then detached instead of joined). After `stop` returns the
//   callback is not called again by that start.
// - Each start has its own state (callback, period, running flag, wake-up).
//   A thread left detached by a callback that restarted its own timer only
//   ever looks at the state of its own start, which `stop` has ended, so it
//   can never call the callback again: one timer is served by one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class VELTimer {
public:
    using Callback = std::function<bool(void* userData)>;

    VELTimer();
    VELTimer(const VELTimer&) = delete;
    VELTimer& operator=(const VELTimer&) = delete;
    ~VELTimer();

    // When not running: store the three, make the timer one-shot, start it
    // and return true. When running: change nothing and return false.
    bool setCallback(Callback callback, void* userData, int64_t timeoutMs);
    // The same for a repeating timer with the given period.
    bool setRepeatingCallback(Callback callback, void* userData, int64_t periodMs);

    // Replaces any earlier thread with a new one. Raises std::runtime_error
    // ("thread constructor failed") when no thread can be created.
    void start();
    void stop();

    bool isRunning() const;
    const std::string& name() const { return m_name; }
    int id() const { return m_id; }

private:
    struct Run;

    bool setCallbackImpl(Callback callback, void* userData, int64_t timeoutMs, bool oneShot);
    static void timerThreadFunc(std::shared_ptr<Run> run);

    const int m_id;
    const std::string m_name;

    // Guards the settings below and the current start; never held while
    // joining or while a callback runs.
    mutable std::mutex m_control;
    Callback m_callback;
    void* m_userData = nullptr;
    int64_t m_timeoutMs = 0;
    bool m_oneShot = true;
    std::shared_ptr<Run> m_run;
    std::shared_ptr<std::thread> m_thread;
};
