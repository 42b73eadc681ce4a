// Records what the C library logs to the default log while it lives, so a
// test can check a failure's message and level, or that nothing was logged.
#pragma once

#include "om/omlog.h"

#include <algorithm>
#include <string>
#include <vector>

namespace clibtest {

struct LogRecord {
    int level;
    std::string message;
};

class LogCapture {
public:
    LogCapture()
    {
        om_log_callback_set(nullptr, &LogCapture::record, this);
        om_log_callback_set_level(nullptr, OM_LOG_LEVEL_MAX);
        om_log_callback_enable(nullptr);
    }
    ~LogCapture()
    {
        om_log_callback_disable(nullptr);
        om_log_callback_set(nullptr, nullptr, nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const { return m_records; }
    void clear() { m_records.clear(); }
    bool has(const std::string& message) const
    {
        return std::any_of(m_records.begin(), m_records.end(),
                           [&](const LogRecord& r) { return r.message == message; });
    }
    // The level of the first record with the message, or -1.
    int levelOf(const std::string& message) const
    {
        for (const auto& r : m_records)
            if (r.message == message)
                return r.level;
        return -1;
    }
    // Every message, one a line, for failure output.
    std::string all() const
    {
        std::string text;
        for (const auto& r : m_records)
            text += "[" + std::to_string(r.level) + "] " + r.message + "\n";
        return text;
    }

private:
    static int record(const char* message, size_t length, int level, time_t, void* self)
    {
        static_cast<LogCapture*>(self)->m_records.push_back({level, std::string(message, length)});
        return 0;
    }
    std::vector<LogRecord> m_records;
};

} // namespace clibtest
