// A recording fake's journal: the entries that stand-ins for a unit's
// neighbours write ("run:a", "write:Key=value", ...) in the order they
// happened, readable from any thread, with a bounded wait for entries that
// arrive from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class Journal {
public:
    void add(const std::string& entry)
    {
        // Notified under the lock: a waiter that sees the entry may end the
        // test and destroy the journal, which must not happen while the
        // writing thread is still inside notify_all.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Entries that start with `prefix` ("run:", "discard:"), prefix kept, in order.
    std::vector<std::string> withPrefix(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : entries())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // How often exactly `entry` was written.
    size_t count(const std::string& entry) const
    {
        size_t n = 0;
        for (const auto& e : entries())
            n += e == entry;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    // Waits until `count` entries were written, at most `limit`.
    bool waitForCount(size_t count, std::chrono::milliseconds limit) const
    {
        return waitFor([count](const std::vector<std::string>& entries) { return entries.size() >= count; }, limit);
    }
    // Waits until `done` holds over the entries, at most `limit`.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return done(m_entries); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

} // namespace testsupport
