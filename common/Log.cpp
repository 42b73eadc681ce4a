#include "common/Log.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace OM {
namespace {

struct LogState {
    int maximumLevel = 5;
    Log::Filter filter;
    Log::LineSink lineSink;
    Log::TaggedSink taggedSink;
};

std::mutex& consoleMutex()
{
    static std::mutex m;
    return m;
}

void consoleSink(LogLevel level, const std::string& line)
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::fprintf(stdout, "%d: %s\n", static_cast<int>(level), line.c_str());
    std::fflush(stdout);
}

LogState& state()
{
    static LogState s{5, {}, consoleSink, {}};
    return s;
}

} // namespace

Log::Log(LogLevel level, const char* function) : m_level(level)
{
    const LogState& s = state();
    if (s.filter)
        m_filterVerdict = s.filter(level);
    m_text << (function ? function : "") << ": ";
}

Log::Log(Log&& other) noexcept
    : m_level(other.m_level),
      m_keyValueSeparator(std::move(other.m_keyValueSeparator)),
      m_itemSeparator(std::move(other.m_itemSeparator)),
      m_first(other.m_first),
      m_text(other.m_text.str()),
      m_filterVerdict(other.m_filterVerdict)
{
    m_text.seekp(0, std::ios_base::end);
    other.m_level = static_cast<LogLevel>(0);
    other.m_filterVerdict = false;
}

bool Log::isActive() const
{
    if (m_level <= 0)
        return false;
    const LogState& s = state();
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
    const LogState& s = state();
    const bool emit = s.filter ? m_filterVerdict : m_level <= s.maximumLevel;
    if (!emit)
        return;
    try {
        if (s.taggedSink)
            s.taggedSink(m_level, m_tag, m_text.str());
        else if (s.lineSink)
            s.lineSink(m_level, m_text.str());
    } catch (...) {
        // A sink must not throw; a record never takes its caller down.
    }
}

void Log::setLevel(int level) { state().maximumLevel = level; }
int Log::level() { return state().maximumLevel; }
void Log::setFilter(Filter filter) { state().filter = std::move(filter); }
void Log::setCallback(TaggedSink sink) { state().taggedSink = std::move(sink); }
void Log::setLineSink(LineSink sink) { state().lineSink = std::move(sink); }
void Log::restoreConsoleSink() { state().lineSink = consoleSink; }

std::string hexadecimalString(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
        out.push_back(' ');
    }
    return out;
}

} // namespace OM
