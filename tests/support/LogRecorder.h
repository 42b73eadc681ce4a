// Records the process's log lines while it lives, at every level, so a test
// can check what a unit reported (and that a secret is not among it); gives
// the console its lines and the log its level back afterwards. Lines arrive
// from any thread, also from one that logs just as the recorder goes: the
// records live as long as the sink that writes them.
#pragma once

#include "common/Log.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class LogRecorder {
public:
    LogRecorder() : m_previousLevel(OM::Log::level())
    {
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([records = m_records](OM::LogLevel level, const std::string& line) {
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard<std::mutex> lock(records->mutex);
                records->lines.emplace_back(level, line);
                hook = records->hook;
            }
            if (hook)
                hook(line);
        });
    }
    ~LogRecorder()
    {
        OM::Log::restoreConsoleSink();
        OM::Log::setLevel(m_previousLevel);
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // How many lines contain `text`.
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& entry : entries())
            n += entry.second.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    // A line of exactly `level` contains `text`.
    bool contains(OM::LogLevel level, const std::string& text) const
    {
        for (const auto& entry : entries())
            if (entry.first == level && entry.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Runs `hook` with every later line, on the logging thread, as the line
    // is logged: a test acts at the very moment a unit reports a step.
    void onLine(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_records->mutex);
        m_records->hook = std::move(hook);
    }
    // Waits (bounded) until a line contains `text`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        return waitUntil([&] { return contains(text); }, limit);
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& entry : entries())
            out.push_back(entry.second);
        return out;
    }
    // Every line, each ended by a newline.
    std::string text() const
    {
        std::string out;
        for (const auto& entry : entries())
            out += entry.second + "\n";
        return out;
    }

    // Every line as "<level> <line>", each ended by a newline, for checks
    // that name the level with the text.
    std::string textWithLevels() const
    {
        std::string out;
        for (const auto& entry : entries())
            out += std::to_string(static_cast<int>(entry.first)) + " " + entry.second + "\n";
        return out;
    }

private:
    struct Records {
        std::mutex mutex;
        std::vector<std::pair<OM::LogLevel, std::string>> lines;
        std::function<void(const std::string&)> hook;
    };
    std::vector<std::pair<OM::LogLevel, std::string>> entries() const
    {
        std::lock_guard<std::mutex> lock(m_records->mutex);
        return m_records->lines;
    }

    const std::shared_ptr<Records> m_records = std::make_shared<Records>();
    const int m_previousLevel;
};

} // namespace testsupport
