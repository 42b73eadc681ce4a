// An X server of the test's own (Xvfb) for tests of the desktop client's
// windows, so nothing appears on, or reads from, a real desktop. Xvfb picks
// a free display number itself (-displayfd), so tests running at the same
// time never share one. Programs find it through DISPLAY (env()); the server
// ends with the object, also when the test fails.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace testsupport {

class PrivateDisplay {
public:
    PrivateDisplay()
    {
        m_server = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                                    "800x600x24", "-nolisten", "tcp", "-noreset"},
                                           std::map<std::string, std::string>{}, m_dir.file("xvfb.out"));
        // The number is written once the server accepts connections; the
        // server's own notices share the file, so only a line of digits counts.
        waitUntil([&] { return !(m_display = displayLine()).empty() || !m_server->running(); }, std::chrono::seconds(20));
    }

    bool running() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }
    std::map<std::string, std::string> env() const { return {{"DISPLAY", m_display}}; }
    std::string output() const { return m_server->output(); }

private:
    std::string displayLine() const
    {
        std::istringstream lines(m_server->output());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof())
                return ":" + line;
        return std::string();
    }

    TempDir m_dir{"omvpn-display"};
    std::unique_ptr<Child> m_server;
    std::string m_display;
};

} // namespace testsupport
