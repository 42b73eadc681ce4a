/*
 * Builds a log record in memory and hands the finished line to one sink when the record is
 * destroyed. The constructor takes the current settings snapshot and asks the filter once. The
 * append methods then check isActive() and add to m_text, and the destructor offers the line to
 * the thread's LogHold before the tagged sink or, failing that, the line sink. Settings live in an
 * immutable LogState behind one shared pointer: readers load it atomically, and setters swap in a
 * changed copy.
 */
#include "common/Log.h"

#include "common/LogLimits.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace OM {

struct LogState {
    int maximumLevel = 5;
    Log::Filter filter;
    Log::LineSink lineSink;
    Log::TaggedSink taggedSink;
};

namespace {

std::mutex& consoleMutex()
{
    static auto* m = new std::mutex;  // never destroyed, as the settings below
    return *m;
}

void consoleSink(LogLevel level, const std::string& line)
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::fprintf(stdout, "%d: %s\n", static_cast<int>(level), line.c_str());
    std::fflush(stdout);
}

// Never destroyed: threads that outlive main (a connection's reader noticing
// the peer go away, say) may still log while static objects are torn down.
std::shared_ptr<const LogState>& published()
{
    static auto* s = new std::shared_ptr<const LogState>(std::make_shared<const LogState>(LogState{5, {}, consoleSink, {}}));
    return *s;
}

std::shared_ptr<const LogState> state()
{
    // Readers take no lock here; the returned pointer keeps its snapshot alive even if a setter
    // publishes a new one right after.
    return std::atomic_load(&published());
}

// Publishes a changed copy of the settings; records already made keep theirs.
template <typename Change>
void update(Change change)
{
    static std::mutex writers;
    // Serialises copy, change and store. Without it, two setters could copy the same snapshot and
    // the later store would undo the earlier change.
    std::lock_guard<std::mutex> lock(writers);
    auto next = std::make_shared<LogState>(*state());
    change(*next);
    std::atomic_store(&published(), std::shared_ptr<const LogState>(std::move(next)));
}

} // namespace

Log::Log(LogLevel level, const char* function) : m_state(state()), m_level(level)
{
    const LogState& s = *m_state;
    // The filter runs once per record, here; isActive() and the destructor reuse its verdict. With
    // a filter installed, maximumLevel is not consulted.
    if (s.filter)
        m_filterVerdict = s.filter(level);
    m_text << (function ? function : "") << ": ";
}

Log::Log(Log&& other) noexcept
    : m_state(other.m_state),
      m_level(other.m_level),
      m_keyValueSeparator(std::move(other.m_keyValueSeparator)),
      m_itemSeparator(std::move(other.m_itemSeparator)),
      m_first(other.m_first),
      m_text(other.m_text.str()),
      m_filterVerdict(other.m_filterVerdict)
{
    // A string stream built from a string starts writing at position 0, so the next append would
    // overwrite the "<function>: " prefix.
    m_text.seekp(0, std::ios_base::end);
    // Level 0 makes the moved-from record's destructor return at once, so the line is emitted only
    // by the new record.
    other.m_level = static_cast<LogLevel>(0);
    other.m_filterVerdict = false;
}

bool Log::isActive() const
{
    if (m_level <= 0)
        return false;
    const LogState& s = *m_state;
    // With no filter and a maximum of 4, LogInfo (4) is on and LogDebug (5) is off. A record with
    // no sink to go to also counts as inactive.
    const bool levelOn = s.filter ? m_filterVerdict : m_level <= s.maximumLevel;
    return levelOn && (s.lineSink || s.taggedSink);
}

void Log::separate()
{
    if (!m_first)
        m_text << m_itemSeparator;
    m_first = false;
}

Log& Log::operator<<(const char* text)
{
    if (!isActive())
        return *this;
    separate();
    m_text << (text ? text : "(null)");
    return *this;
}

Log& Log::operator<<(const std::string& text)
{
    return appendItem(text);
}

Log& Log::appendItem(const std::string& text)
{
    if (!isActive())
        return *this;
    separate();
    m_text << text;
    return *this;
}

Log& Log::operator<<(bool value)
{
    if (!isActive())
        return *this;
    // No separator is written, so the answer joins the text before it: "enabled:" followed by true
    // gives "enabled:yes".
    m_first = false;
    m_text << (value ? "yes" : "no");
    return *this;
}

Log& Log::appendText(const char* text)
{
    if (!isActive())
        return *this;
    m_first = false;
    m_text << (text ? text : "(null)");
    return *this;
}

Log& Log::appendKeyValue(const char* label, long long value)
{
    if (!isActive())
        return *this;
    m_first = false;
    m_text << label << m_keyValueSeparator << value;
    return *this;
}

Log& Log::appendKeyValue(const char* label, const char* value)
{
    if (!isActive())
        return *this;
    m_first = false;
    m_text << label << m_keyValueSeparator << (value ? value : "(null)");
    return *this;
}

Log& Log::appendKeyValue(const char* label, const std::string& value)
{
    return appendKeyValue(label, value.c_str());
}

Log::~Log()
{
    if (m_level <= 0)
        return;
    const LogState& s = *m_state;
    const bool emit = s.filter ? m_filterVerdict : m_level <= s.maximumLevel;
    if (!emit)
        return;
    try {
        // The hold comes before both sinks; once it takes the line, this record is finished, and
        // release() may emit it later.
        if (LogHold::take(m_level, m_tag, m_text.str()))
            return;
        if (s.taggedSink)
            s.taggedSink(m_level, m_tag, m_text.str());
        else if (s.lineSink)
            s.lineSink(m_level, m_text.str());
    } catch (...) {
        // A sink must not throw; a record never takes its caller down.
    }
}

// Checks neither filter nor maximum level, so a record released from a LogHold is not judged a
// second time. It uses the settings in force now, not those from when the line was made.
void Log::emitTagged(LogLevel level, const std::string& tag, const std::string& text)
{
    if (level <= 0)
        return;
    const std::shared_ptr<const LogState> s = state();
    try {
        if (LogHold::take(level, tag, text))
            return;
        if (s->taggedSink)
            s->taggedSink(level, tag, text);
        else if (s->lineSink)
            s->lineSink(level, text);
    } catch (...) {
        // As for records: a sink must not take its caller down.
    }
}

void Log::setLevel(int level)
{
    update([level](LogState& s) { s.maximumLevel = level; });
}
int Log::level() { return state()->maximumLevel; }
void Log::setFilter(Filter filter)
{
    update([&filter](LogState& s) { s.filter = std::move(filter); });
}
void Log::setCallback(TaggedSink sink)
{
    update([&sink](LogState& s) { s.taggedSink = std::move(sink); });
}
void Log::setLineSink(LineSink sink)
{
    update([&sink](LogState& s) { s.lineSink = std::move(sink); });
}
void Log::restoreConsoleSink()
{
    update([](LogState& s) { s.lineSink = consoleSink; });
}

std::string hexadecimalString(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    // Three characters per byte: 0x0a 0xff becomes "0a ff ", six characters with the trailing
    // blank.
    out.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
        out.push_back(' ');
    }
    return out;
}

} // namespace OM
