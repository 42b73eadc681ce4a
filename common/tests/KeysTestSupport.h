// Test helpers for the certificate, key and keychain tests: a scratch folder
// that removes itself, and a bounded shell runner for the openssl CLI and
// python3, which serve as the independent peers these tests compare against.
#pragma once

#include "common/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace keystest {

struct CommandResult {
    int exitCode = -1;
    std::string output;
};

// Runs a shell command with a 60 s bound; stdout (and stderr when asked) is returned.
inline CommandResult run(const std::string& command, bool withStderr = false)
{
    CommandResult result;
    std::string quoted;
    for (char c : command)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string bounded = "timeout 60 sh -c '" + quoted + "'" + (withStderr ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(bounded.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, count);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A TempDir whose path() is a filesystem path, as the key tests join paths.
class ScratchDir {
public:
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    testsupport::TempDir m_dir{"omvpn-keys"};
    const std::filesystem::path m_path{m_dir.path()};
};

// Captures every log line (all levels, trace included) while alive.
class LogCapture {
public:
    LogCapture()
    {
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setFilter({});
        OM::Log::setCallback([this](OM::LogLevel level, const std::string&, const std::string& line) {
            lines.push_back({level, line});
        });
    }
    ~LogCapture()
    {
        OM::Log::setCallback({});
        OM::Log::setLevel(5);
        OM::Log::restoreConsoleSink();
    }
    bool contains(const std::string& text) const
    {
        for (const auto& entry : lines)
            if (entry.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string joined;
        for (const auto& entry : lines)
            joined += std::to_string(entry.first) + " " + entry.second + "\n";
        return joined;
    }
    std::vector<std::pair<int, std::string>> lines;
};

} // namespace keystest
