// Shared pieces of the C library's stream tests: the log records a test
// provokes, a monotonic clock the test moves by hand, and a system-call
// table whose calls a test replaces.
#pragma once

#include "clib/net/omnetsys.h"
#include "clib/util/omclock.h"
#include "om/omlog.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace clibtest {

struct LogRecord {
    int level;
    std::string message;
};

// Collects every record of the default log while it lives.
class LogRecorder {
public:
    LogRecorder()
    {
        om_log_callback_set(nullptr, &LogRecorder::collect, this);
        om_log_callback_set_level(nullptr, OM_LOG_LEVEL_MAX);
        om_log_callback_enable(nullptr);
    }
    ~LogRecorder()
    {
        om_log_callback_disable(nullptr);
        om_log_callback_set(nullptr, nullptr, nullptr);
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<LogRecord>& records() const { return m_records; }
    void clear() { m_records.clear(); }
    bool has(int level, const std::string& message) const
    {
        for (const LogRecord& r : m_records)
            if (r.level == level && r.message == message)
                return true;
        return false;
    }
    bool hasMessage(const std::string& message) const
    {
        for (const LogRecord& r : m_records)
            if (r.message == message)
                return true;
        return false;
    }
    // All records, one per line, for failure messages.
    std::string dump() const
    {
        std::string text;
        for (const LogRecord& r : m_records)
            text += "[" + std::to_string(r.level) + "] " + r.message + "\n";
        return text;
    }

private:
    static int collect(const char* message, size_t length, int level, time_t, void* userdata)
    {
        static_cast<LogRecorder*>(userdata)->m_records.push_back({level, std::string(message, length)});
        return 0;
    }
    std::vector<LogRecord> m_records;
};

// The monotonic clock of timeouts and timers, moved only by the test.
class FakeClock {
public:
    FakeClock() { om_clock_set_monotonic_source(&FakeClock::read); }
    ~FakeClock() { om_clock_set_monotonic_source(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advanceMicroseconds(uint64_t us) { now() += us * 1000u; }

private:
    static std::atomic<uint64_t>& now()
    {
        // Far from zero, so a timeout never set (reference time 0) is
        // already long past.
        static std::atomic<uint64_t> value{1000000000000000ull};
        return value;
    }
    static uint64_t read() { return now().load(); }
};

// Installs a copy of the system's call table whose entries the test
// replaces; the system's table comes back when it goes.
class NetSysOverride {
public:
    NetSysOverride() : m_table(*om_netsys_default()) {}
    ~NetSysOverride() { om_netsys_set(nullptr); }
    NetSysOverride(const NetSysOverride&) = delete;
    NetSysOverride& operator=(const NetSysOverride&) = delete;

    om_netsys& table() { return m_table; }
    void install() { om_netsys_set(&m_table); }

private:
    om_netsys m_table;
};

} // namespace clibtest
