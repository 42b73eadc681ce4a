// An X server of the test's own (Xvfb) for tests of the desktop client's
// windows, so nothing appears on, or reads from, a real desktop. Xvfb picks
// a free display number itself (-displayfd), so tests running at the same
// time never share one. Programs find it through DISPLAY (env()); the server
// ends with the object, also when the test fails, asked first so that it
// removes its socket. While the object lives, the test's programs (and Qt in
// the test itself) keep their session's runtime files (XDG_RUNTIME_DIR) in
// its folder unless the test named a folder of its own.
//
// Run as root, the test moves into an IPC namespace of its own before the
// server starts, so the server and every program the test starts afterwards
// share one that no other test sees (ctest runs each test as a process of
// its own). A GUI's single-instance lock is a System V segment named by 16
// bits of an inode number: in the machine's namespace it can meet the
// segment of a GUI another test runs at the same time, or one that a killed
// GUI left behind (such segments stay until the machine restarts), and the
// GUI then refuses to start. The server has to be in the same namespace as
// its clients, which hand it images in System V segments (MIT-SHM).
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class PrivateDisplay {
public:
    // screen: the size and depth of its one screen, as Xvfb takes them.
    explicit PrivateDisplay(const std::string& screen = "800x600x24")
    {
        if (::geteuid() == 0 && ::unshare(CLONE_NEWIPC) != 0) {
            m_error = std::string("no IPC namespace of the test's own: ") + std::strerror(errno) + "\n";
            return;
        }
        m_server = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                                    screen, "-nolisten", "tcp", "-noreset"},
                                           std::map<std::string, std::string>{}, m_dir.file("xvfb.out"));
        // The number is written once the server accepts connections; the
        // server's own notices share the file, so only a line of digits counts.
        waitUntil([&] { return !(m_display = displayLine()).empty() || !m_server->running(); }, std::chrono::seconds(20));
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            const std::string runtime = m_dir.makeDirs("runtime");
            ::chmod(runtime.c_str(), 0700);
            m_runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime);
        }
    }
    ~PrivateDisplay()
    {
        if (m_server)
            m_server->stop(std::chrono::seconds(10));
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool running() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }
    std::map<std::string, std::string> env() const { return {{"DISPLAY", m_display}}; }
    std::string output() const { return m_error + (m_server ? m_server->output() : std::string()); }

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
    std::string m_error;
    std::unique_ptr<Child> m_server;
    std::string m_display;
    std::unique_ptr<ScopedEnv> m_runtime;
};

} // namespace testsupport
