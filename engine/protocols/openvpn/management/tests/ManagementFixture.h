// Test kit for the management server: a scheduler whose tasks the test runs
// itself, an observer that records events as text, the log as lines, and a
// peer socket that plays openvpn's part.
#pragma once

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/protocols/openvpn/management/IManagementInterfaceObserver.h"
#include "engine/protocols/openvpn/management/MIServerImpl.h"
#include "platform/codesign/SigningAnchor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mgmttest {

using namespace std::chrono_literals;
using testsupport::waitUntil;

class RecordingObserver : public IManagementInterfaceObserver {
public:
    void VPNStateChanged(const VPNState& s) override
    {
        std::ostringstream text;
        text << "state " << std::chrono::system_clock::to_time_t(s.time) << "," << s.state << "," << s.description
             << "," << s.localAddress << "," << s.remoteAddress << " pid " << s.pid;
        add(text.str());
    }
    void managementInterfaceError(PvpnError code) override { add("error " + std::to_string(code)); }
    void updateTrafficCount(long long in, long long out) override
    {
        add("traffic " + std::to_string(in) + " " + std::to_string(out));
    }
    void exitForUpdateRequested() override { add("exit"); }
    void networkChangeHandled() override { add("network change handled"); }
    void changeRoutesHandled(int ret, unsigned a, unsigned b) override
    {
        add("routes " + std::to_string(ret) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    // Kept apart from the events: every test's peer closes in the end.
    void managementClientDisconnected(int64_t pid) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_disconnects.push_back(pid);
    }
    std::vector<int64_t> disconnects()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_disconnects;
    }

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> all;
        all.swap(m_events);
        return all;
    }

private:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<int64_t> m_disconnects;
};

// Every log line of the process while the object lives.
using LogCapture = testsupport::LogRecorder;

inline int connectUnix(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The build's own signing anchor and the product plugin, as the engine
// runs with them: the peer requirement is the plugin's.
inline void useBuildTrust()
{
    OM::SigningAnchor::setPath(OMVPN_TEST_SIGNING_ANCHOR);
    ASSERT_TRUE(OmVpnSDK::initializePlugin());
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_dir.path().c_str(), 0755);
        m_path = m_dir.file("omvpn-vpn-socket");
        useBuildTrust();
    }
    void TearDown() override
    {
        closePeer();
        m_server.reset();
    }

    void startServer(const MIServerImpl::Settings& settings = MIServerImpl::Settings())
    {
        m_server = std::make_unique<MIServerImpl>(m_scheduler, &m_observer, false);
        ASSERT_TRUE(m_server->initWith(settings, m_path));
    }
    std::vector<std::string> events()
    {
        m_scheduler.runDueTasksNow(false);
        return m_observer.take();
    }

    VEL::TaskScheduler m_scheduler;
    RecordingObserver m_observer;
    LogCapture m_log;
    testsupport::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<MIServerImpl> m_server;

    // The fake openvpn: this very process, signed by the build, connects.
    void connectPeer()
    {
        const size_t before = m_log.count("appears to be valid openvpn process");
        m_peer = connectUnix(m_path);
        ASSERT_GE(m_peer, 0);
        ASSERT_TRUE(waitUntil([&] { return m_log.count("client accepted connection") > before &&
                                           m_log.count("appears to be valid openvpn process") > before; },
                              10s))
            << m_log.text();
    }
    void closePeer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
        m_pending.clear();
    }
    // Closes the peer and returns once the server has handled the end. Its
    // "socket disconnected" comes first; the flag, the pass phrase's wipe
    // and the owner's report follow under the server's lock, so taking that
    // lock once the flag shows is after all of them.
    void closePeerAndWaitForTheEnd()
    {
        closePeer();
        ASSERT_TRUE(waitUntil([&] { return m_server->isSocketDisconnected(); }, 10s)) << m_log.text();
        m_server->hasClient();
    }
    void send(const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_peer, bytes.data(), bytes.size())); }
    // Returns once the server has handled everything sent before: lines are
    // handled in order, so the marker's log line comes after all of it.
    void sync()
    {
        const std::string marker = ">NEED-OK:sync-" + std::to_string(++m_syncs);
        send(marker + "\n");
        ASSERT_TRUE(m_log.waitFor("processMessage: " + marker)) << m_log.text();
    }
    // The next command the server wrote, without its "\n"; "" when none
    // arrived within the bound.
    std::string nextCommand(std::chrono::milliseconds limit = 20s)
    {
        const auto end = testsupport::Clock::now() + limit;
        for (;;) {
            const size_t newline = m_pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                return line;
            }
            if (testsupport::Clock::now() >= end)
                return std::string();
            char buffer[512];
            const ssize_t n = ::recv(m_peer, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0)
                m_pending.append(buffer, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(10ms);
        }
    }
    // True when the server has written nothing further (call after sync).
    bool nothingWritten()
    {
        char buffer[512];
        const ssize_t n = ::recv(m_peer, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0)
            m_pending.append(buffer, static_cast<size_t>(n));
        return m_pending.empty();
    }

    int m_peer = -1;
    std::string m_pending;
    int m_syncs = 0;
};

} // namespace mgmttest
