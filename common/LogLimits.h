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
//
// PeerLogLimit gives each peer of a server (a user running one program) a
// LogRateLimit of its own for the lines its connections cause, whatever the
// number of connections: a client that connects ten thousand times logs
// what one that connects a few times does, plus a count.
#pragma once

#include "common/Log.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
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
    // The same for an event of `records` records (a batch written or
    // dropped whole): it counts as one event against the burst, and as
    // `records` in what is held back.
    bool admit(size_t records, size_t& suppressed);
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

// The peers are named by their callers (a text that tells the user and the
// program apart); an event is what one connection logs at one moment (its
// admission's held records, its loss, a refused call). Each peer has `burst`
// events per `window`, the first ones of a peer not seen before included,
// and the records held back are counted. Only the `peers` peers seen last
// are remembered, so the limit's own memory stays small: one forgotten
// comes back as new, and the count it still had is logged as it goes.
class PeerLogLimit {
public:
    using Clock = LogRateLimit::Clock;

    PeerLogLimit(size_t burst, std::chrono::steady_clock::duration window, size_t peers, Clock clock = {});
    PeerLogLimit(const PeerLogLimit&) = delete;
    PeerLogLimit& operator=(const PeerLogLimit&) = delete;

    // The one every server of this process shares.
    static PeerLogLimit& shared();

    // True when an event of `records` records of `peer` may be logged;
    // suppressed is then the number of that peer's records held back since
    // its last event let through, to be said with this one.
    bool admit(const std::string& peer, size_t records, size_t& suppressed);
    size_t burst() const;
    std::chrono::steady_clock::duration window() const;
    // The peers remembered now.
    size_t peers() const;
    // Forgets every peer, with what it held back: each comes back as new.
    void forget();

private:
    struct Entry {
        std::string peer;
        std::unique_ptr<LogRateLimit> limit;
    };

    const size_t m_burst;
    const std::chrono::steady_clock::duration m_window;
    const size_t m_capacity;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries; // the peer seen last first
};

} // namespace OM
