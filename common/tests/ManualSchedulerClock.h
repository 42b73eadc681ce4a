// Test helpers for the scheduler and timer tests: a hand-driven scheduler
// clock, a one-shot event with a bounded wait, and the test kit's log capture.
#pragma once

#include "common/Log.h"
#include "common/TaskSchedulerClock.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace VELTest {

// Time moves only when the test says so. Waits poll in short real-time slices
// so the work loop notices advance() promptly without the clock having to know
// the scheduler.
class ManualSchedulerClock : public VEL::TaskSchedulerClock {
public:
    explicit ManualSchedulerClock(int64_t startMicros = 1'700'000'000'000'000LL) : m_now(startMicros) {}

    int64_t nowMicros() const override { return m_now.load(); }
    void waitUntil(std::condition_variable& wakeUp, std::unique_lock<std::mutex>& lock,
                   int64_t deadlineMicros) const override
    {
        if (deadlineMicros > nowMicros())
            wakeUp.wait_for(lock, std::chrono::milliseconds(1));
    }
    void advanceMs(int64_t ms) { m_now.fetch_add(ms * 1000); }

private:
    std::atomic<int64_t> m_now;
};

// Set once, waited for with a bound.
class Event {
public:
    // Notifies under the lock: a waiter that returns (and may destroy the
    // event) cannot do so before set() is done with it.
    void set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_set; });
    }
    bool isSet()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// Polls `predicate` until it holds or `timeout` passes (finely: the
// scheduler tests wait for threads that react within microseconds).
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    return testsupport::waitUntil(predicate, timeout, std::chrono::milliseconds(1));
}

// Captures every log line (all levels) while alive; restores the console.
using LogCapture = testsupport::LogRecorder;

} // namespace VELTest
