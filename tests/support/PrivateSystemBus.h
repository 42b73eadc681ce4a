// A dbus-daemon of the test's own that stands in for the system bus, so
// stand-ins for system services (logind, NetworkManager) and the programs
// under test meet there and never on the host's bus. Programs find it
// through DBUS_SYSTEM_BUS_ADDRESS (env()). The daemon ends with the object,
// also when the test fails.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>

namespace testsupport {

class PrivateSystemBus {
public:
    PrivateSystemBus()
    {
        // Programs of other users (the engine runs as its service user)
        // reach the bus too.
        ::chmod(m_dir.path().c_str(), 0755);
        const std::string config =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>custom</type><listen>unix:path=" + m_dir.file("bus") + "</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n";
        if (!writeFile(m_dir.file("bus.conf"), config))
            return;
        m_daemon = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file="
                                               + m_dir.file("bus.conf"), "--print-address", "--nofork"},
                                           std::map<std::string, std::string>{}, m_dir.file("daemon.out"));
        // The address is complete once its line is.
        if (!waitUntil([&] { return m_daemon->output().find('\n') != std::string::npos; }, std::chrono::seconds(10)))
            return;
        m_address = m_daemon->output();
        m_address.erase(m_address.find('\n'));
    }

    bool running() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }
    std::map<std::string, std::string> env() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", m_address}}; }
    // Ends the daemon: the bus goes away under everything connected to it.
    void stop()
    {
        if (m_daemon)
            m_daemon->kill(SIGKILL);
    }
    // A file in the bus's own temporary folder (for its services' output).
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    std::unique_ptr<Child> m_daemon;
    std::string m_address;
};

} // namespace testsupport
