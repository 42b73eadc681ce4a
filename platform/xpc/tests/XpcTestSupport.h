// Small helpers for the connection tests: a thread-safe record of what the
// handlers saw, with bounded waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace XpcTest {

class Events {
public:
    void add(const std::string& event)
    {
        // Notified under the lock: a waiter that sees the event may end the
        // test and destroy this record, which must not happen while a
        // handler thread is still inside notify_all.
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        cv_.notify_all();
    }
    // Waits (at most `limit`) until `count` events were recorded.
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t count(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e == event;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

}  // namespace XpcTest
