// The management server against Debian's openvpn, run as root from a signed
// copy the build made, inside network namespaces each test creates: the
// hold release, the pass phrase, the remote limits, stop and restart, and a
// real tunnel to an openvpn server in a second namespace.
#include "engine/protocols/openvpn/management/tests/ManagementFixture.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/Subprocess.h"

#include <algorithm>
#include <deque>

namespace mgmttest {
namespace {

const std::string kPassphrase = "9f3c1e7a5b2d4f60a8c7e1d3b5f7092e";

class OpenVpnTest : public ServerFixture {
protected:
    static void SetUpTestSuite()
    {
        s_pki = std::make_unique<testsupport::TempDir>();
        const auto made = testsupport::run({"/bin/sh", OMVPN_TEST_MAKE_PKI, s_pki->path(), kPassphrase});
        ASSERT_EQ(0, made.exitCode) << made.err;
    }
    static void TearDownTestSuite() { s_pki.reset(); }

    void SetUp() override
    {
        if (!testsupport::NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for openvpn and network namespaces";
        ServerFixture::SetUp();
        ASSERT_TRUE(m_clientNs.ok());
    }
    void TearDown() override
    {
        m_client.reset();
        m_serverProcess.reset();
        ServerFixture::TearDown();
    }

    static std::string inlineBlock(const std::string& tag, const std::string& file)
    {
        return "<" + tag + ">\n" + testsupport::readFile(s_pki->file(file)) + "</" + tag + ">\n";
    }

    // The client's configuration: the management options the engine's
    // configuration carries, the given remotes, the encrypted key inline.
    std::string clientConfig(const std::string& remotes) const
    {
        return "client\ndev tun\nnobind\nremote-cert-tls server\n" + remotes +
               "server-poll-timeout 1\nconnect-retry 1\n"
               "management " + m_path + " unix\nmanagement-client\nmanagement-hold\n"
               "management-query-remote\nmanagement-query-passwords\nverb 4\n" +
               inlineBlock("ca", "ca.crt") + inlineBlock("cert", "client.crt") +
               inlineBlock("key", "client-encrypted.key");
    }

    // Starts the signed openvpn copy in the client namespace.
    void startClient(const std::string& remotes)
    {
        const std::string config = m_dir.file("client.conf");
        testsupport::writeFile(config, clientConfig(remotes));
        m_client = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_clientNs.name(), OMVPN_TEST_OPENVPN,
                                     "--config", config},
            std::map<std::string, std::string>{}, m_dir.file("client.log"));
    }
    std::string clientLog() const { return m_client ? m_client->output() : std::string(); }

    // Collects events until one satisfies `done`, running the scheduler's
    // tasks on this thread meanwhile. Events that arrived with it but after
    // it stay for the next wait, stamped with the time they arrived.
    bool waitForEvent(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 30s)
    {
        return waitUntil(
            [&] {
                for (auto& e : events())
                    m_pending.push_back({testsupport::Clock::now(), std::move(e)});
                while (!m_pending.empty()) {
                    m_seen.push_back(std::move(m_pending.front()));
                    m_pending.pop_front();
                    if (done(m_seen.back().second))
                        return true;
                }
                return false;
            },
            limit);
    }
    static std::function<bool(const std::string&)> startsWith(const std::string& prefix)
    {
        return [prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; };
    }
    // Positions of texts in our log, in order of appearance; npos if absent.
    size_t logPosition(const std::string& text, size_t from = 0) const { return m_log.text().find(text, from); }

    static std::unique_ptr<testsupport::TempDir> s_pki;
    testsupport::NetNamespace m_clientNs;
    std::unique_ptr<testsupport::Child> m_client;
    std::unique_ptr<testsupport::Child> m_serverProcess;
    std::deque<std::pair<testsupport::Clock::time_point, std::string>> m_pending;
    std::vector<std::pair<testsupport::Clock::time_point, std::string>> m_seen;
};

std::unique_ptr<testsupport::TempDir> OpenVpnTest::s_pki;

TEST_F(OpenVpnTest, HoldIsReleasedOneAnsweredCommandAtATimeAndThePassPhraseOpensTheKey)
{
    for (const bool rightPassphrase : {true, false}) {
        SCOPED_TRACE(rightPassphrase ? "the owner's pass phrase" : "a wrong pass phrase");
        startServer();
        m_server->setPrivateKeyPassphrase(rightPassphrase ? kPassphrase : "wrong-" + kPassphrase);
        startClient("remote 127.0.0.1 1 udp\n");
        if (rightPassphrase) {
            // Past the key: openvpn goes on to connect to the (closed) remote.
            ASSERT_TRUE(m_client->waitForOutput("UDPv4 link remote", 30s)) << clientLog() << m_log.text();
            const std::string log = clientLog();
            const size_t state = log.find("MANAGEMENT: CMD 'state 1 on'");
            const size_t bytecount = log.find("MANAGEMENT: CMD 'bytecount 10'");
            const size_t hold = log.find("MANAGEMENT: CMD 'hold release'");
            ASSERT_NE(std::string::npos, state) << log;
            EXPECT_LT(state, bytecount);
            EXPECT_LT(bytecount, hold);
            EXPECT_NE(std::string::npos, log.find("MANAGEMENT: CMD 'password [...]'"));
            // Each command went out only after openvpn's final answer to the one before.
            const size_t a = logPosition("Sending command:state 1 on");
            const size_t b = logPosition("SUCCESS: real-time state notification set to ON", a);
            const size_t c = logPosition("Sending command:bytecount 10", b);
            const size_t d = logPosition("SUCCESS: bytecount interval changed", c);
            const size_t e = logPosition("Sending command:hold release", d);
            EXPECT_NE(std::string::npos, e) << m_log.text();
            EXPECT_EQ(std::string::npos, logPosition(kPassphrase)) << "the pass phrase is never logged";
        } else {
            ASSERT_TRUE(waitForEvent(startsWith("error 106"))) << clientLog() << m_log.text();
            EXPECT_TRUE(m_log.contains("Error: private key password verification failed"));
        }
        m_client.reset();
        m_server.reset();
    }
}

TEST_F(OpenVpnTest, RemotesOverTheLimitAreSkippedPerProtocol)
{
    startServer();
    m_server->setPrivateKeyPassphrase(kPassphrase);
    startClient("remote 127.0.0.1 1 udp\nremote 127.0.0.2 1 udp\nremote 127.0.0.3 1 udp\n"
                "remote 127.0.0.4 1 tcp-client\n");
    ASSERT_TRUE(waitUntil([&] { return m_log.count("Sending command:remote ") >= 4; }, 40s))
        << clientLog() << m_log.text();
    const std::string log = m_log.text();
    std::vector<std::string> answers;
    for (size_t at = log.find("Sending command:remote "); at != std::string::npos && answers.size() < 4;
         at = log.find("Sending command:remote ", at + 1))
        answers.push_back(log.substr(at + 16, log.find('\n', at) - at - 16));
    EXPECT_EQ((std::vector<std::string>{"remote ACCEPT", "remote ACCEPT", "remote SKIP", "remote ACCEPT"}), answers);
    EXPECT_TRUE(m_log.contains(">REMOTE:127.0.0.4,1,tcp-client"));
}

TEST_F(OpenVpnTest, AStopBeforeOpenVpnConnectsIsSentAtItsInfoLine)
{
    startServer();
    m_server->stopVPN();
    startClient("remote 127.0.0.1 1 udp\n");
    EXPECT_EQ(0, m_client->waitExit(30s)) << clientLog();
    EXPECT_NE(std::string::npos, clientLog().find("MANAGEMENT: CMD 'signal SIGTERM'"));
    EXPECT_EQ(std::string::npos, clientLog().find("MANAGEMENT: CMD 'hold release'"));
    EXPECT_TRUE(m_log.contains("VPN must be stopped at info state"));
}

TEST_F(OpenVpnTest, ARestartWhileHeldIsIgnoredByOpenVpnAndTheHoldStillReleased)
{
    startServer();
    m_server->setPrivateKeyPassphrase(kPassphrase);
    // Asleep: the hold waits, so openvpn is surely held when the restart comes.
    m_server->setIsSleepState(true);
    startClient("remote 127.0.0.1 1 udp\n");
    ASSERT_TRUE(m_log.waitFor("System in sleep state, postpone hold release", 30s)) << clientLog();
    m_server->restartVPN();
    ASSERT_TRUE(m_log.waitFor("SIGUSR1 got ignored by OpenVPN", 30s)) << clientLog() << m_log.text();
    m_server->setIsSleepState(false);
    ASSERT_TRUE(m_client->waitForOutput("MANAGEMENT: CMD 'hold release'", 30s)) << clientLog() << m_log.text();
    EXPECT_TRUE(m_client->waitForOutput("UDPv4 link remote", 30s)) << clientLog();
}

// A real tunnel: an openvpn server in one namespace, the client in another,
// joined by a veth pair that exists only inside the two namespaces.
TEST_F(OpenVpnTest, ARealTunnelReportsItsStatesCountsAndSurvivesAGatewayChange)
{
    testsupport::NetNamespace serverNs;
    ASSERT_TRUE(serverNs.ok());
    ASSERT_TRUE(serverNs.ip({"link", "add", "vs", "type", "veth", "peer", "name", "vc", "netns", m_clientNs.name()}));
    ASSERT_TRUE(serverNs.ip({"addr", "add", "10.99.0.1/24", "dev", "vs"}));
    ASSERT_TRUE(serverNs.ip({"link", "set", "vs", "up"}));
    ASSERT_TRUE(m_clientNs.ip({"addr", "add", "10.99.0.2/24", "dev", "vc"}));
    ASSERT_TRUE(m_clientNs.ip({"link", "set", "vc", "up"}));

    const std::string serverConfig = m_dir.file("server.conf");
    testsupport::writeFile(serverConfig,
                           "server 10.8.0.0 255.255.255.0\ndev tun\nproto udp\nlocal 10.99.0.1\nport 1194\n"
                           "dh none\ntopology subnet\nkeepalive 2 10\nverb 3\n" +
                               inlineBlock("ca", "ca.crt") + inlineBlock("cert", "server.crt") +
                               inlineBlock("key", "server.key"));
    m_serverProcess = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", serverNs.name(), "/usr/sbin/openvpn", "--config",
                                 serverConfig},
        std::map<std::string, std::string>{}, m_dir.file("server.log"));
    ASSERT_TRUE(m_serverProcess->waitForOutput("Initialization Sequence Completed", 30s)) << m_serverProcess->output();

    startServer();
    m_server->setPrivateKeyPassphrase(kPassphrase);
    m_server->setOpenVpnPid(4321);
    // Two UDP remotes were offered before; CONNECTED over UDP starts the count again.
    startClient("remote 10.99.0.1 1194 udp\n");
    ASSERT_TRUE(waitForEvent(startsWith("state "), 30s)) << clientLog();
    ASSERT_TRUE(waitForEvent([](const std::string& e) { return e.find(",CONNECTED,SUCCESS,") != std::string::npos; },
                             60s))
        << clientLog() << m_log.text();
    const std::string connected = m_seen.back().second;
    EXPECT_NE(std::string::npos, connected.find(",CONNECTED,SUCCESS,10.8.0.2,10.99.0.1 pid 4321")) << connected;
    EXPECT_TRUE(m_log.contains("clearRemoteAcceptedCounters"));

    // Byte counts every 10 seconds. openvpn's timers run in whole seconds
    // and each count is stamped as the test sees it, so two counts may lie a
    // little more or less apart: the bounds still tell 10 s from 5 or 20.
    ASSERT_TRUE(waitForEvent(startsWith("traffic "), 20s)) << clientLog();
    const auto first = m_seen.back().first;
    ASSERT_TRUE(waitForEvent(startsWith("traffic "), 20s)) << clientLog();
    const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(m_seen.back().first - first);
    EXPECT_GE(apart.count(), 7000);
    EXPECT_LE(apart.count(), 15000);

    // A gateway change: this openvpn has no network-change, so the server
    // restarts the connection, which reconnects over the (new) route.
    m_server->notifyAboutIpAddressChange();
    ASSERT_TRUE(waitForEvent([](const std::string& e) { return e.find(",RECONNECTING,") != std::string::npos; },
                             30s))
        << clientLog() << m_log.text();
    EXPECT_TRUE(m_log.contains("network change not supported by OpenVPN"));
    EXPECT_NE(std::string::npos, clientLog().find("MANAGEMENT: CMD 'signal SIGUSR1'"));
    EXPECT_TRUE(waitForEvent([](const std::string& e) { return e.find(",CONNECTED,SUCCESS,") != std::string::npos; },
                             60s))
        << clientLog();
}

} // namespace
} // namespace mgmttest
