// The openvpn commands in this process, against the real openvpn the test
// places (signed) in the Helpers folder beside this program, inside a network
// namespace of the test's own: the launch, its command line and folder, a
// second launch ending the first before it answers, the stop on the task
// queue, the report of openvpn's end to every event listener and the DNS
// set-up after it, a configuration sent with no openvpn, and the helper let
// go while its queue reports an end.
#include "helper/VELHelperTool.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELProcess.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperToolConnectionService.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

const std::string kNetworkDns = "search example.test\nnameserver 192.0.2.53\n";

std::string commandLine(int pid)
{
    return testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
}

std::string workingFolder(int pid)
{
    char buffer[4096];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

bool alive(int pid)
{
    // A zombie still answers kill(0); its state letter tells.
    const std::string status = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

// A client that registered for the helper's events: a listener of its own
// that records every end of openvpn it is told of, and the helper's
// connection to it, which goes into the helper's listener list.
class EventClient {
public:
    using End = std::pair<int64_t, int64_t>; // pid, exit code

    EventClient()
    {
        m_listener = Listener::anonymous();
        if (!m_listener)
            return;
        // The handler keeps what it records alive: an event already read may
        // still be handled while this object goes.
        ExportedObject receiver(VELHelperToolEventProtocol());
        receiver.on(S::kOpenVpnTerminated, [received = m_received](Invocation& invocation) {
            std::lock_guard<std::mutex> lock(received->mutex);
            received->ends.emplace_back(invocation.args[0].asInt(), invocation.args[1].asInt());
            received->arrived.notify_all();
        });
        m_listener->setAcceptHook([receiver](const std::shared_ptr<Connection>& connection) {
            connection->setExportedObject(receiver);
            return true;
        });
        m_listener->resume();
        m_helperSide = Connection::toEndpoint(m_listener->endpoint());
        m_helperSide->setRemoteInterface(VELHelperToolEventProtocol());
        m_helperSide->resume();
    }
    ~EventClient()
    {
        if (m_helperSide)
            m_helperSide->invalidate();
        if (m_listener)
            m_listener->invalidate();
    }

    bool ok() const { return m_helperSide && m_helperSide->isActive(); }
    const std::shared_ptr<Connection>& helperSide() const { return m_helperSide; }
    std::vector<End> ends()
    {
        std::lock_guard<std::mutex> lock(m_received->mutex);
        return m_received->ends;
    }
    bool waitForEnds(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_received->mutex);
        return m_received->arrived.wait_for(lock, 20s, [&] { return m_received->ends.size() >= count; });
    }

private:
    struct Received {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<End> ends;
    };
    std::shared_ptr<Received> m_received = std::make_shared<Received>();
    std::unique_ptr<Listener> m_listener;
    std::shared_ptr<Connection> m_helperSide;
};

class OpenVpnCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::NetNamespace::haveRoot())
            GTEST_SKIP() << "openvpn is started as root, in a network namespace";
        m_ns = std::make_unique<testsupport::NetNamespace>();
        ASSERT_TRUE(m_ns->ok());
        ASSERT_TRUE(m_ns->addLink("wan0"));
        ASSERT_TRUE(m_ns->ip({"addr", "add", "10.20.0.2/24", "dev", "wan0"}));
        ASSERT_TRUE(m_ns->ip({"route", "add", "default", "via", "10.20.0.1", "dev", "wan0"}));
        // Everything below, the helper's threads and openvpn included, lives
        // in the namespace.
        m_enter = std::make_unique<testsupport::NetNamespace::Enter>(*m_ns);
        ASSERT_TRUE(m_enter->ok());

        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        OM::SigningAnchor::setPath(OMTEST_ANCHOR);
        ASSERT_EQ(std::system(("mkdir -p '" + m_root.file("etc") + "' '" + adminFolder() + "'").c_str()), 0);
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/:/bin/sh\n");
        testsupport::writeFile(m_root.file("etc/resolv.conf"), kNetworkDns);
        installCustomizationMapForTesting({{"config", "test"}, {"Version", "4.5.6.7"}, {"SupportFolder", "OmVpnTest"}});
        ASSERT_TRUE(OmVpnSDK::initializePlugin());

        m_level = OM::Log::level();
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([log = m_log](OM::LogLevel, const std::string& line) { log->add(line); });

        m_helper = VELHelperTool::initWithAppPath(
            m_root.path(), OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement));
        ASSERT_TRUE(m_helper);
        m_service = std::make_shared<VELHelperToolConnectionService>(VELHelperToolPeer{});
        m_service->setMainHelper(m_helper);
        uint64_t id = 0;
        for (auto& client : m_clients) {
            client = std::make_unique<EventClient>();
            ASSERT_TRUE(client->ok());
            m_helper->addEventListener(++id, 0, client->helperSide());
        }
    }
    void TearDown() override
    {
        if (m_helper) {
            if (const auto process = m_helper->openVPNProcess()) {
                process->setCompletionCallback({});
                process->terminate();
            }
        }
        m_service.reset();
        m_helper.reset();
        for (auto& client : m_clients)
            client.reset();
        OM::Log::restoreConsoleSink();
        OM::Log::setLevel(m_level);
        clearCustomizationForTesting();
        OM::SigningAnchor::setPath("");
        ::unsetenv("OMVPN_ROOT");
        m_enter.reset();
    }

    std::string adminFolder() const { return m_root.file("var/lib/ombrix/OmVpnTest/admin"); }
    // The record openvpn's route-up script leaves for a tunnel of `pid`.
    void writeTunnelRecord(int pid)
    {
        testsupport::writeFile(adminFolder() + "/OmVpn.state", "TunnelDevice=tun3\nPID=" + std::to_string(pid)
                                                                   + "\nService=wan0\nServerAddresses=10.8.0.1\n");
    }
    std::string resolvConf() const { return testsupport::readFile(m_root.file("etc/resolv.conf")); }
    std::string log()
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        return m_log->text;
    }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // Every listener was told of exactly these ends, in this order.
    void expectReported(const std::vector<EventClient::End>& ends)
    {
        for (auto& client : m_clients) {
            EXPECT_TRUE(client->waitForEnds(ends.size()));
            EXPECT_EQ(client->ends(), ends);
        }
    }

    testsupport::TempDir m_root;
    std::unique_ptr<testsupport::NetNamespace> m_ns;
    std::unique_ptr<testsupport::NetNamespace::Enter> m_enter;
    std::unique_ptr<EventClient> m_clients[2];
    std::shared_ptr<VELHelperTool> m_helper;
    std::shared_ptr<VELHelperToolConnectionService> m_service;
    int m_level = 0;
    // Shared with the sink: a connection's reader thread may still log its
    // end after the fixture has gone.
    struct SharedLog {
        std::mutex mutex;
        std::string text;
        void add(const std::string& line)
        {
            std::lock_guard<std::mutex> lock(mutex);
            text += line + "\n";
        }
    };
    std::shared_ptr<SharedLog> m_log = std::make_shared<SharedLog>();
};

TEST_F(OpenVpnCommandsTest, ALaunchReplacesTheRunningOneAndOnlyTheStoppedOneIsReported)
{
    const int pid = m_service->launchVpn();
    ASSERT_GT(pid, 0) << log();
    const std::string helpers = std::string(OMTEST_HELPERS);
    // The start is done once the exec has closed the runner's descriptors,
    // which the kernel does a moment before it lays out the new program's
    // arguments: until then the command line reads empty.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !commandLine(pid).empty(); }, 10s));
    EXPECT_EQ(commandLine(pid), helpers + "/openvpn" + std::string("\0--config\0stdin\0", 16));
    EXPECT_EQ(workingFolder(pid), helpers);
    ASSERT_TRUE(m_helper->openVPNProcess());
    EXPECT_EQ(m_helper->openVPNProcess()->runningPid(), pid);

    // A second launch ends the first before it answers, unreported, and
    // answers the new one, which runs on.
    const int second = m_service->launchVpn();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, pid);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(logged("terminating existing connection")) << log();
    EXPECT_TRUE(alive(second));
    EXPECT_EQ(m_helper->openVPNProcess()->runningPid(), second);

    // The tunnel's DNS while it runs.
    writeTunnelRecord(second);
    ASSERT_TRUE(m_helper->setupNetwork()) << log();
    ASSERT_NE(resolvConf().find("nameserver 10.8.0.1\n"), std::string::npos) << resolvConf();

    // The stop runs on the task queue and forgets the process (this test
    // keeps no handle of it either), yet its end is reported, and nothing of
    // the first, to every listener; then the network's own DNS is back.
    m_helper->stopVpn();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !m_helper->openVPNProcess(); }, 30s));
    for (auto& client : m_clients) {
        ASSERT_TRUE(client->waitForEnds(1));
        const auto ends = client->ends();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].first, second);
        // Never configured, it read the end of its input and left with its
        // options error (1), unless one of the ladder's signals (128 + its
        // number) came first on a slow machine.
        EXPECT_TRUE(ends[0].second == 1 || ends[0].second == 128 + SIGINT || ends[0].second == 128 + SIGQUIT
                    || ends[0].second == 128 + SIGTERM || ends[0].second == 128 + SIGKILL)
            << ends[0].second;
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return resolvConf() == kNetworkDns; }, 30s)) << resolvConf() << log();
    EXPECT_TRUE(logged("openvpn: " + std::to_string(second) + " terminated with exit code: ")) << log();
}

TEST_F(OpenVpnCommandsTest, AStopWithNoProcessDoesNothingAndAConfigurationFindsNoOpenVpn)
{
    m_helper->stopVpn();
    // The queue has run the stop once a task posted after it has run.
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    ASSERT_TRUE(m_helper->postTask([&] {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ran.notify_all();
    }));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, 10s, [&] { return done; }));
    EXPECT_FALSE(logged("Stopping VPN")) << log();

    EXPECT_FALSE(m_service->setOpenVpnConfig("verb 4\n"));
    EXPECT_TRUE(logged("openvpn not running")) << log();
    for (auto& client : m_clients)
        EXPECT_TRUE(client->ends().empty());
}

TEST_F(OpenVpnCommandsTest, AnOpenVpnThatEndsAtOnceOnABadOptionIsReported)
{
    const int pid = m_service->launchVpn();
    ASSERT_GT(pid, 0) << log();
    // Every directive is allowed, but openvpn refuses the combination and
    // leaves at once with its options error.
    const std::string config = "dev tun\nproto tcp-client\nremote 127.0.0.1\nfragment 1300\n";
    EXPECT_TRUE(m_service->setOpenVpnConfig(config)) << log();
    expectReported({{pid, 1}});
    EXPECT_TRUE(logged("Wrote " + std::to_string(config.size()) + " bytes of config")) << log();
}

// An owner that lets the helper go while its queue runs a task (the report
// of openvpn's end, held at its first log line) is back only once that task
// has ended: the queue is closed to new tasks while the task still runs,
// and nothing of it runs after the release, when what it uses (this
// fixture's log sink, a program's statics) may go.
TEST_F(OpenVpnCommandsTest, LettingTheHelperGoEndsTheTaskOfItsQueueFirst)
{
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool inTask = false;
        bool released = false;
        bool closedWhileRunning = false;
    };
    const auto hold = std::make_shared<Hold>();
    VELHelperTool* const helper = m_helper.get();
    OM::Log::setLineSink([log = m_log, hold, helper](OM::LogLevel, const std::string& line) {
        log->add(line);
        if (line.find("terminated with exit code") == std::string::npos)
            return;
        {
            std::lock_guard<std::mutex> lock(hold->mutex);
            hold->inTask = true;
        }
        hold->changed.notify_all();
        // The task goes on once the owner's release has closed the queue.
        const bool closed = testsupport::waitUntil([&] { return !helper->postTask([] {}); }, 20s);
        {
            std::lock_guard<std::mutex> lock(hold->mutex);
            hold->closedWhileRunning = closed;
            hold->released = true;
        }
        hold->changed.notify_all();
    });
    const int pid = m_service->launchVpn();
    ASSERT_GT(pid, 0) << log();
    ASSERT_TRUE(m_service->setOpenVpnConfig("dev tun\nproto tcp-client\nremote 127.0.0.1\nfragment 1300\n"))
        << log();
    {
        std::unique_lock<std::mutex> lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, 30s, [&] { return hold->inTask; })) << log();
    }
    m_service.reset();
    // The thread that reported the end holds the helper until its post
    // returns, which may be after the task began: the release below is the
    // last one, which ends the helper, once that thread has let go.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_helper.use_count() == 1; }, 20s));
    m_helper.reset();
    std::unique_lock<std::mutex> lock(hold->mutex);
    EXPECT_TRUE(hold->released) << "the helper was let go while its task still ran";
    ASSERT_TRUE(hold->changed.wait_for(lock, 30s, [&] { return hold->released; }));
    EXPECT_TRUE(hold->closedWhileRunning) << "the release did not end the helper's queue";
}

} // namespace
