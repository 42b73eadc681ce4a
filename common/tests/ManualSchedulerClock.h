// Test helpers for the scheduler and timer tests: a hand-driven scheduler
// clock, a one-shot event with a bounded wait, and a thread-safe log capture.
#pragma once

#include "common/Log.h"
#include "common/TaskSchedulerClock.h"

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

// Polls `predicate` until it holds or `timeout` passes.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Captures every log line (all levels) while alive; restores the console.
class LogCapture {
public:
    LogCapture()
    {
        m_previousLevel = OM::Log::level();
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({level, line});
        });
    }
    ~LogCapture()
    {
        OM::Log::restoreConsoleSink();
        OM::Log::setLevel(m_previousLevel);
    }
    bool contains(OM::LogLevel level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_lines)
            if (entry.first == level && entry.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& entry : m_lines)
            out.push_back(entry.second);
        return out;
    }

private:
    int m_previousLevel;
    std::mutex m_mutex;
    std::vector<std::pair<OM::LogLevel, std::string>> m_lines;
};

} // namespace VELTest
