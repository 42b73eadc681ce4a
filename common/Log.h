// OM::Log: the logger every program of the system uses.
//
// One statement makes one short-lived record: it is created with a level and
// the name of the function that logs, values are streamed into it, and its
// destructor hands the finished line ("<function>: <items>") to exactly one
// sink. Whether a record is active is decided once, at creation, by the
// process-wide filter (or the global maximum level when no filter is
// installed), so a disabled record formats nothing but its prefix.
//
// Process-wide settings (level, filter, sinks) are normally set during
// start-up; changing them later is safe: each change publishes a new
// snapshot, and a record keeps the snapshot it was made with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace OM {

struct LogState;

enum LogLevel : int32_t {
    LogFatal = 1,
    LogError = 2,
    LogWarning = 3,
    LogInfo = 4,
    LogDebug = 5,
    LogTrace = 6,
};

class Log {
public:
    using Filter = std::function<bool(LogLevel)>;
    using LineSink = std::function<void(LogLevel, const std::string& line)>;
    using TaggedSink = std::function<void(LogLevel, const std::string& tag, const std::string& line)>;

    Log(LogLevel level, const char* function);
    Log(int level, const char* function) : Log(static_cast<LogLevel>(level), function) {}
    Log(Log&& other) noexcept;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    Log& operator=(Log&&) = delete;
    ~Log();

    bool isActive() const;

    Log& operator<<(const char* text);
    Log& operator<<(const std::string& text);
    Log& operator<<(bool value);
    Log& operator<<(int value) { return appendInteger(static_cast<long long>(value)); }
    Log& operator<<(unsigned value) { return appendInteger(static_cast<unsigned long long>(value)); }
    Log& operator<<(long value) { return appendInteger(static_cast<long long>(value)); }
    Log& operator<<(unsigned long value) { return appendInteger(static_cast<unsigned long long>(value)); }
    Log& operator<<(long long value) { return appendInteger(value); }
    Log& operator<<(unsigned long long value) { return appendInteger(value); }
    Log& operator<<(short value) { return appendInteger(static_cast<long long>(value)); }
    Log& operator<<(unsigned short value) { return appendInteger(static_cast<unsigned long long>(value)); }

    Log& appendText(const char* text);
    Log& appendKeyValue(const char* label, long long value);
    Log& appendKeyValue(const char* label, const char* value);
    Log& appendKeyValue(const char* label, const std::string& value);

    // Lets other modules add streaming operations for their own value types
    // with the common rule: nothing when inactive, item separator unless
    // first, the text, clear the first-item flag.
    Log& appendItem(const std::string& text);

    // Hands one finished line that carries its own tag (a plugin's message,
    // say) straight to the sinks: the tagged sink gets (level, tag, text),
    // else the line sink gets (level, text). Levels of 0 and below are dropped.
    static void emitTagged(LogLevel level, const std::string& tag, const std::string& text);

    static void setLevel(int level);
    static int level();
    static void setFilter(Filter filter);
    static void setCallback(TaggedSink sink);
    // Replaces the line sink (the console sink at program start); empty removes it.
    static void setLineSink(LineSink sink);
    static void restoreConsoleSink();

private:
    template <typename T>
    Log& appendInteger(T value)
    {
        if (!isActive())
            return *this;
        separate();
        m_text << value;
        return *this;
    }
    void separate();

    // The process-wide settings as they were when the record was made; a
    // record decides and emits with one consistent view of them.
    std::shared_ptr<const LogState> m_state;
    LogLevel m_level;
    std::string m_keyValueSeparator{" "};
    std::string m_itemSeparator;
    bool m_first = true;
    std::ostringstream m_text;
    std::string m_tag;
    bool m_filterVerdict = true;
};

// Each byte as two lower-case hexadecimal digits followed by one blank.
std::string hexadecimalString(const void* data, size_t size);
inline std::string hexadecimalString(const std::vector<uint8_t>& data)
{
    return hexadecimalString(data.data(), data.size());
}

} // namespace OM

// A record named after the enclosing function.
#define OMLOG(level) ::OM::Log((level), __func__)
