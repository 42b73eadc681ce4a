/*
 * Holds back, counts or drops log lines by thread, by event source and by peer. Log offers each
 * line that is due for output to LogHold::take(), which stores it in the innermost hold of the
 * calling thread; release() sends the stored lines back through Log::emitTagged(). PeerLogLimit
 * finds or creates a LogRateLimit per peer and lets that decide, keeping its list ordered by last
 * use so that the back entry is the one to forget.
 */
#include "common/LogLimits.h"

namespace OM {

namespace {
thread_local LogHold* t_hold = nullptr;
} // namespace

// Remembers the enclosing hold, so stop() can put it back when this one ends.
LogHold::LogHold() : m_outer(t_hold)
{
    t_hold = this;
}

LogHold::~LogHold()
{
    drop();
}

void LogHold::stop()
{
    if (!m_active)
        return;
    m_active = false;
    // Holds nest like scopes; only the innermost one can end.
    if (t_hold == this)
        t_hold = m_outer;
}

void LogHold::release()
{
    if (!m_active)
        return;
    // Must come before the emitting: while this hold is still the thread's current one, take()
    // would put every line straight back into it.
    stop();
    std::vector<Record> records;
    records.swap(m_records);
    for (const Record& r : records)
        Log::emitTagged(r.level, r.tag, r.line);
    if (m_overflow > 0)
        Log(LogWarning, "LogHold") << m_overflow << " more records were dropped";
    m_overflow = 0;
}

void LogHold::drop()
{
    stop();
    m_records.clear();
    m_overflow = 0;
}

bool LogHold::take(LogLevel level, const std::string& tag, const std::string& line)
{
    LogHold* hold = t_hold;
    if (!hold)
        return false;
    if (hold->m_records.size() < kMaxRecords)
        hold->m_records.push_back(Record{level, tag, line});
    else
        ++hold->m_overflow;
    return true;
}

LogRateLimit::LogRateLimit(size_t burst, std::chrono::steady_clock::duration window, Clock clock)
    : m_burst(burst), m_window(window), m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now))
{
}

bool LogRateLimit::admit(size_t& suppressed)
{
    return admit(1, suppressed);
}

bool LogRateLimit::admit(size_t records, size_t& suppressed)
{
    const auto now = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A window starts with the first event admitted in it. With burst 2 and a window of 60 s,
    // events at 0 s and 10 s pass, one at 20 s is counted, and one at 60 s opens a new window and
    // reports 1 suppressed.
    if (m_inWindow == 0 || now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_inWindow = 0;
    }
    // On refusal the caller's suppressed is left unwritten, so it means something only after true.
    // A burst of 0 refuses every event.
    if (m_inWindow >= m_burst) {
        m_suppressed += records;
        return false;
    }
    ++m_inWindow;
    suppressed = m_suppressed;
    m_suppressed = 0;
    return true;
}

size_t LogRateLimit::takeSuppressed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t suppressed = m_suppressed;
    m_suppressed = 0;
    return suppressed;
}

PeerLogLimit::PeerLogLimit(size_t burst, std::chrono::steady_clock::duration window, size_t peers, Clock clock)
    : m_burst(burst),
      m_window(window),
      m_capacity(peers > 0 ? peers : 1),
      m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now))
{
}

PeerLogLimit& PeerLogLimit::shared()
{
    // Room for a peer's first connections in full (their admission and
    // their loss are an event each), or for one that is refused its calls
    // until it is closed (its refusals are bounded per connection as well);
    // kept up, about one line in four seconds. A server has few peers of its
    // own to remember.
    static auto* limit = new PeerLogLimit(16, std::chrono::minutes(1), 64); // outlives every thread that logs
    return *limit;
}

bool PeerLogLimit::admit(const std::string& peer, size_t records, size_t& suppressed)
{
    std::string forgotten;
    size_t forgottenRecords = 0;
    bool admitted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.begin();
        while (it != m_entries.end() && it->peer != peer)
            ++it;
        if (it != m_entries.end()) {
            // Moves the list node to the front without copying it, so the peer keeps its window
            // and counts.
            m_entries.splice(m_entries.begin(), m_entries, it);
        } else {
            if (m_entries.size() >= m_capacity) {
                // Name and count are taken out before pop_back() destroys the entry that holds
                // them.
                forgotten = std::move(m_entries.back().peer);
                forgottenRecords = m_entries.back().limit->takeSuppressed();
                m_entries.pop_back();
            }
            m_entries.push_front(Entry{peer, std::make_unique<LogRateLimit>(m_burst, m_window, m_clock)});
        }
        admitted = m_entries.front().limit->admit(records, suppressed);
    }
    // Logged after the lock is released, because a sink that called back into this limit would
    // otherwise block on m_mutex.
    if (forgottenRecords > 0)
        Log(LogInfo, "PeerLogLimit") << forgotten << ": " << forgottenRecords
                                     << " lines of its connections were not logged";
    return admitted;
}

size_t PeerLogLimit::burst() const
{
    return m_burst;
}

std::chrono::steady_clock::duration PeerLogLimit::window() const
{
    return m_window;
}

size_t PeerLogLimit::peers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void PeerLogLimit::forget()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

} // namespace OM
