// Shared pieces of the C library's stream tests: a check on the log records a
// test provokes, a monotonic clock the test moves by hand, and a system-call
// table whose calls a test replaces.
#pragma once

#include "clib/net/omnetsys.h"
#include "clib/tests/LogCapture.h"
#include "clib/util/omclock.h"
#include "om/omlog.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace clibtest {

// Whether the capture holds the message at exactly that level.
inline bool logged(const LogCapture& log, int level, const std::string& message)
{
    for (const LogRecord& r : log.records())
        if (r.level == level && r.message == message)
            return true;
    return false;
}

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
