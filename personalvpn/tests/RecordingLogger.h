// A logger that keeps every text the personal VPN client writes, so tests can
// tell which requests were sent and which were refused before sending.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "personalvpn/VELPersonalVpnClientLoggerProtocol.h"

class RecordingLogger : public VELPersonalVpnClientLoggerProtocol {
public:
    void logInfoMsg(const std::string& message) override { add("info " + message); }
    void logInfoMsg(const std::string& message, const VELPvpnError& error) override
    {
        add("info " + message + " " + error.localizedDescription());
    }
    void logErrorMsg(const std::string& message, const VELPvpnError& error) override
    {
        add("error " + message + " " + error.localizedDescription());
    }

    // How many records contain `text`.
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
