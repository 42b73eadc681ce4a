// Limits on what one source may write to the log.
//
// LogHold keeps the records the current thread makes while it exists,
// instead of handing them to the sinks; the owner then releases them (they
// are emitted in order, as if never held) or drops them. A check that logs
// several lines about a peer can so decide, once the verdict is known,
// whether those lines are worth writing.
//
// LogRateLimit lets at most `burst` events through per `window` and counts
// the others, so a peer that repeats a failing attempt thousands of times
// cannot fill the log; the count is reported with the next event let
// through.
#pragma once

#include "common/Log.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace OM {

class LogHold {
public:
    // Records beyond this many are dropped (and counted) while held.
    static constexpr size_t kMaxRecords = 256;

    LogHold();
    ~LogHold();  // drops what is still held
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    // Emits the held records in order (to an enclosing hold, if any) and
    // stops holding.
    void release();
    // Discards them and stops holding.
    void drop();
    size_t size() const { return m_records.size(); }

    // Called by the logger: true when the record was taken by this thread's hold.
    static bool take(LogLevel level, const std::string& tag, const std::string& line);

private:
    struct Record {
        LogLevel level;
        std::string tag;
        std::string line;
    };
    void stop();

    std::vector<Record> m_records;
    size_t m_overflow = 0;
    LogHold* m_outer = nullptr;
    bool m_active = true;
};

class LogRateLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    LogRateLimit(size_t burst, std::chrono::steady_clock::duration window, Clock clock = {});

    // True when this event may be logged; suppressed is then the number of
    // events held back since the last one let through.
    bool admit(size_t& suppressed);
    // The events held back since the last one let through, which are then
    // forgotten: for a last line when the source is cut off.
    size_t takeSuppressed();

private:
    const size_t m_burst;
    const std::chrono::steady_clock::duration m_window;
    const Clock m_clock;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart{};
    size_t m_inWindow = 0;
    size_t m_suppressed = 0;
};

} // namespace OM
