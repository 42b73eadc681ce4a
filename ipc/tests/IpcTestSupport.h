// Helpers shared by the catalogue's tests: a log recorder and the python
// fixture runner.
#pragma once

#include "common/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Records every log line while it lives (all levels), then restores the
// console sink and the previous level.
class LogRecorder {
public:
    LogRecorder() : m_previousLevel(OM::Log::level())
    {
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            m_lines.emplace_back(level, line);
        });
    }
    ~LogRecorder()
    {
        OM::Log::restoreConsoleSink();
        OM::Log::setLevel(m_previousLevel);
    }
    void clear() { m_lines.clear(); }
    // True when a line starts with `prefix` (a function name and ": ") and
    // contains `part`.
    bool has(const std::string& prefix, const std::string& part = std::string()) const
    {
        for (const auto& entry : m_lines)
            if (entry.second.rfind(prefix, 0) == 0 && entry.second.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string dump() const
    {
        std::string text;
        for (const auto& entry : m_lines)
            text += std::to_string(entry.first) + ": " + entry.second + "\n";
        return text;
    }

private:
    int m_previousLevel;
    std::vector<std::pair<int, std::string>> m_lines;
};

inline std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct GoldenRow {
    int typeId = 0;
    std::string bytes;
};

// Runs fixtures/golden_messages.py and returns its rows by name.
inline std::map<std::string, GoldenRow> loadGoldenRows()
{
    std::map<std::string, GoldenRow> rows;
    const std::string command = "/usr/bin/python3 " IPC_FIXTURES_DIR "/golden_messages.py";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return rows;
    }
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) {
            ADD_FAILURE() << "bad fixture line: " << line;
            continue;
        }
        rows[line.substr(0, tab1)] = {std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1)), fromHex(line.substr(tab2 + 1))};
    }
    return rows;
}
