// The client's connection discipline against peers that play a wrong
// helper: who receives a byte, when the helper is installed again, the
// retries, the bound on a silent handshake, uninit, reconnection and the
// helper's events.
#include "sdk/helpertool/tests/WrongHelperFixture.h"

#include <chrono>

namespace helpertooltest {
namespace {

using Clock = std::chrono::steady_clock;

class HelperToolClientTest : public WrongHelperFixture {};

TEST_F(HelperToolClientTest, UserConnectionKeepsNoKeychainText)
{
    // The peer sends a text to every client, as an older helper did.
    startPeer("answer");
    InitOutcome outcome;
    ASSERT_TRUE(connect(client(), true, outcome)) << m_log.text();
    std::this_thread::sleep_for(200ms); // a second call would show now
    EXPECT_EQ(outcome.count(), 1);
    EXPECT_TRUE(outcome.secret.empty());
    EXPECT_FALSE(m_log.contains("peer-keychain-text"));
    EXPECT_NE(m_client->connection(), nullptr);
}

TEST_F(HelperToolClientTest, ServiceConnectionGetsTheKeychainSecretAndNeverLogsIt)
{
    startPeer("answer");
    InitOutcome outcome;
    ASSERT_TRUE(connect(client(), false, outcome)) << m_log.text();
    EXPECT_EQ(outcome.secret, "peer-keychain-text");
    EXPECT_FALSE(m_log.contains("peer-keychain-text"));
}

TEST_F(HelperToolClientTest, ListenerNotRunByRootReceivesNoByte)
{
    auto& peer = startPeer("answer", getVersion(), kOtherUid);
    InitOutcome outcome;
    // A service connection never installs: the attempt ends there.
    EXPECT_FALSE(connect(client(), false, outcome));
    EXPECT_TRUE(m_log.contains("Helper tool not running as root"));
    EXPECT_TRUE(peer.waitForOutput("accepted"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.output().find("call "), std::string::npos) << peer.output();
    EXPECT_EQ(outcome.count(), 1);
}

// A helper that is wrong is installed again once per attempt; when the new
// one is still wrong the attempt ends empty instead of asking again and again.
struct WrongHelperCase {
    const char* name;
    bool unsignedCopy;
    const char* version; // empty: the client's own
    bool bytesSent;
};

void PrintTo(const WrongHelperCase& row, std::ostream* out)
{
    *out << row.name;
}

class WrongHelperReinstallTest : public HelperToolClientTest, public ::testing::WithParamInterface<WrongHelperCase> {};

TEST_P(WrongHelperReinstallTest, InstallsAgainOnceThenGivesUp)
{
    const auto& row = GetParam();
    const std::string version = *row.version ? row.version : getVersion();
    auto& peer = startPeer("answer", version, 0, row.unsignedCopy ? unsignedPeer() : std::string(OMTEST_PEER));
    InitOutcome outcome;
    EXPECT_FALSE(connect(client(), true, outcome)) << m_log.text();
    EXPECT_EQ(installs(), 1u) << m_log.text();
    EXPECT_TRUE(m_log.contains("Helper tool still wrong after re-installation"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(outcome.count(), 1);
    EXPECT_EQ(peer.output().find("call ") != std::string::npos, row.bytesSent) << peer.output();
    // Only the version was asked; nothing else was sent to the wrong helper.
    EXPECT_EQ(peer.output().find("call initWithCertificateForMigration"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongHelperReinstallTest,
                         ::testing::Values(WrongHelperCase{"OtherVersion", false, "0.0.1", true},
                                           WrongHelperCase{"Unsigned", true, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperToolClientTest, UnsignedHelperIsNeverInstalledByTheRootStep)
{
    // The real root step, run directly (the test is root), with an unsigned
    // helper in the bundle: it refuses before anything is copied.
    const std::string bundle = m_root.file("opt/ombrix/Tavelo.app/Contents/Library/LaunchServices");
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "' && cp '" OMTEST_PEER "' '" + bundle + "/" + kHelperName + "'")
                              .c_str()),
              0);
    ::unlink(m_root.file(std::string("usr/libexec/ombrix/") + kHelperName).c_str());
    auto opts = options();
    opts.installTools.rootStep = OMTEST_INSTALL_STEP;
    InitOutcome outcome;
    EXPECT_FALSE(connect(client(opts), true, outcome));
    EXPECT_TRUE(m_log.contains("Failed to install helper tool"));
    struct stat info {};
    EXPECT_NE(::stat(m_root.file(std::string("usr/libexec/ombrix/") + kHelperName).c_str(), &info), 0);
    EXPECT_EQ(outcome.count(), 1);
}

TEST_F(HelperToolClientTest, ListenerThatAcceptsAndFailsIsTriedFourTimesThenGivenUp)
{
    auto& peer = startPeer("refuse");
    auto opts = options();
    opts.retryInterval = 300ms;
    InitOutcome outcome;
    const auto began = Clock::now();
    EXPECT_FALSE(connect(client(opts), true, outcome));
    const auto took = Clock::now() - began;
    EXPECT_TRUE(m_log.contains("Unable to connect to helper tool"));
    EXPECT_EQ(m_log.count("Retrying connection"), 3u);
    EXPECT_TRUE(testsupport::waitUntil([&] { return occurrences(peer.output(), "accepted") == 4; }, 20s))
        << peer.output();
    EXPECT_GE(took, 3 * 300ms);
    EXPECT_EQ(installs(), 0u);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(outcome.count(), 1);
}

// A helper that ends just as it is reached has no executable left to
// judge: the attempt is tried again, and nothing is installed in its place.
TEST_F(HelperToolClientTest, AHelperEndingAsItIsReachedIsTriedAgainNotReinstalled)
{
    startPeer("ending");
    auto opts = options();
    opts.retryInterval = 100ms;
    InitOutcome outcome;
    EXPECT_FALSE(connect(client(opts), true, outcome));
    EXPECT_EQ(m_log.count("Retrying connection"), 3u) << m_log.text();
    EXPECT_FALSE(m_log.contains("signature is invalid")) << m_log.text();
    EXPECT_EQ(installs(), 0u);
}

TEST_F(HelperToolClientTest, SilentHelperStillBringsTheCallbackOnceWithinTheBound)
{
    startPeer("silent");
    InitOutcome outcome;
    auto opts = options();
    opts.handshakeTimeLimit = 1s;
    const auto began = Clock::now();
    // Four attempts of one second each, 200 ms apart.
    client(opts).init("/opt/ombrix/Tavelo.app", {}, true, outcome.callback());
    ASSERT_TRUE(outcome.waitCalled(15s));
    EXPECT_LT(Clock::now() - began, 10s);
    EXPECT_FALSE(outcome.success);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(outcome.count(), 1);
}

TEST_F(HelperToolClientTest, UninitAnswersAPendingInitOnceAndEmpty)
{
    startPeer("refuse");
    auto opts = options();
    opts.retryInterval = 5s; // the retry waits while uninit comes
    auto& c = client(opts);
    InitOutcome outcome;
    c.init("/opt/ombrix/Tavelo.app", {}, true, outcome.callback());
    ASSERT_TRUE(m_log.waitFor("Retrying connection"));
    const auto began = Clock::now();
    c.uninit();
    ASSERT_TRUE(outcome.waitCalled(3s));
    EXPECT_LT(Clock::now() - began, 3s);
    EXPECT_FALSE(outcome.success);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(outcome.count(), 1);
    EXPECT_EQ(c.connection(), nullptr);
}

TEST_F(HelperToolClientTest, MissingHelperIsInstalledAndNeverByAServiceConnection)
{
    ::unlink(m_root.file(std::string("usr/libexec/ombrix/") + kHelperName).c_str());
    {
        InitOutcome outcome;
        EXPECT_FALSE(connect(client(), false, outcome));
        EXPECT_TRUE(m_log.contains("Install not allowed from this process"));
        EXPECT_EQ(installs(), 0u);
    }
    startPeer("answer");
    InitOutcome outcome;
    // The counting root step "installs"; the peer then answers as the helper.
    markInstalled();
    ::unlink(m_root.file(std::string("etc/ombrix/launchd/daemons/") + kHelperName + ".plist").c_str());
    ASSERT_TRUE(connect(client(), true, outcome)) << m_log.text();
    EXPECT_EQ(installs(), 1u);
    // This process installed it: the connection set the application up.
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_peers.back()->output().find("call setupApp") != std::string::npos; },
                                       20s));
}

TEST_F(HelperToolClientTest, SecondInitWhileConnectedAnswersEmptyAndKeepsTheConnection)
{
    startPeer("answer");
    InitOutcome first;
    auto& c = client();
    ASSERT_TRUE(connect(c, false, first));
    const auto connection = c.connection();
    InitOutcome second;
    EXPECT_FALSE(connect(c, false, second));
    EXPECT_EQ(c.connection(), connection);
    EXPECT_EQ(c.getVpnInterfaceName(), "tun7");
}

TEST_F(HelperToolClientTest, CommandsIssuedDuringTheHandshakeWaitForIt)
{
    startPeer("answer");
    auto& c = client();
    InitOutcome outcome;
    c.init("/opt/ombrix/Tavelo.app", {}, false, outcome.callback());
    std::atomic<int> launched{0};
    c.launchOpenVpn([&](VELHelperToolLaunchOpenVpnResponse& record) { launched = record.pid; });
    EXPECT_EQ(c.getVpnInterfaceName(), "tun7") << m_log.text();
    EXPECT_TRUE(testsupport::waitUntil([&] { return launched == 4242; }, 20s));
    EXPECT_TRUE(outcome.waitCalled());
    EXPECT_TRUE(outcome.success);
    EXPECT_FALSE(m_log.contains("Failed to connect")) << m_log.text();
}

// The helper's events: only a root peer that meets the requirement is heard,
// the callback runs on the main loop, and it survives reconnections.
class HelperToolEventsTest : public HelperToolClientTest {
protected:
    // The endpoint the client registered with the peer that plays the helper.
    std::string registeredEndpoint(testsupport::Child& peer)
    {
        std::string endpoint;
        testsupport::waitUntil(
            [&] {
                const std::string out = peer.output();
                const std::string mark = "call addListenerEndPoint: ";
                const size_t at = out.rfind(mark);
                if (at == std::string::npos)
                    return false;
                endpoint = out.substr(at + mark.size(), 32);
                return endpoint.size() == 32;
            },
            30s);
        return endpoint;
    }
    // The peer pushing an event as `uid`. It stays while its connection
    // lasts (the listener checks the running pusher), so it is ended only
    // once the test has seen what it waits for.
    std::unique_ptr<testsupport::Child> push(const std::string& endpoint, uid_t uid)
    {
        std::vector<std::string> argv = {OMTEST_PEER, "push", endpoint};
        if (uid != 0) {
            const std::string id = std::to_string(uid);
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        return std::make_unique<testsupport::Child>(
            argv, std::map<std::string, std::string>{{"OMVPN_ROOT", m_root.path()}},
            m_root.file("push" + std::to_string(++m_pushes) + ".out"));
    }
    int m_pushes = 0;

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    void recordTerminations(VELHelperToolClient& c)
    {
        c.setOpenVpnTerminatedCallback([this](int32_t pid, int32_t exitCode) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::to_string(pid) + "/" + std::to_string(exitCode) + "/"
                               + (m_loop.isCurrent() ? "main" : "other"));
        });
    }
    size_t events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
};

TEST_F(HelperToolEventsTest, RootPeerReachesTheCallbackOnTheMainLoopAndOthersAreRefused)
{
    auto& peer = startPeer("answer");
    auto& c = client();
    recordTerminations(c);
    InitOutcome outcome;
    ASSERT_TRUE(connect(c, false, outcome));
    const std::string endpoint = registeredEndpoint(peer);
    ASSERT_EQ(endpoint.size(), 32u) << peer.output();

    const auto refused = push(endpoint, kOtherUid);
    EXPECT_TRUE(refused->waitForLine("refused", 30s)) << refused->output();
    EXPECT_TRUE(m_log.waitFor("Expecting root user"));
    EXPECT_EQ(events(), 0u);

    const auto pushed = push(endpoint, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return events() == 1; }, 30s)) << m_log.text() << pushed->output();
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(m_events[0], "77/3/main");
}

TEST_F(HelperToolEventsTest, KilledHelperIsReconnectedAndTheCallbackCarriedOver)
{
    auto opts = options();
    opts.retryInterval = 500ms; // room for the new helper to come up
    auto& c = client(opts);
    recordTerminations(c);
    InitOutcome outcome;
    startPeer("answer");
    ASSERT_TRUE(connect(c, false, outcome));
    m_peers.back()->kill(SIGKILL);
    auto& second = startPeer("answer");
    ASSERT_TRUE(m_log.waitFor("Reconnected to helper tool", 20s)) << m_log.text();
    const std::string endpoint = registeredEndpoint(second);
    ASSERT_EQ(endpoint.size(), 32u) << second.output();
    const auto pushed = push(endpoint, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return events() == 1; }, 30s)) << m_log.text() << pushed->output();
    EXPECT_EQ(c.getVpnInterfaceName(), "tun7");
}

// A command issued just as the client finds its connection lost waits for
// the client's reconnection instead of racing it with an attempt of its
// own: the reconnection is the one that reaches the new helper and says so
// (a losing reconnection found the command's connection and reported that
// it failed).
TEST_F(HelperToolClientTest, ACommandIssuedAsTheConnectionIsLostJoinsTheReconnection)
{
    auto opts = options();
    opts.retryInterval = 500ms;
    auto& c = client(opts);
    InitOutcome outcome;
    startPeer("answer");
    ASSERT_TRUE(connect(c, false, outcome));
    std::atomic<int> answered{0};
    m_log.onLine([&](const std::string& line) {
        if (line.find("Helper tool connection interrupted") != std::string::npos)
            c.stopOpenVpn([&](VELHelperToolClientEventArgs&) { ++answered; });
    });
    m_peers.back()->kill(SIGKILL);
    // The new helper comes once the first tries have been refused.
    ASSERT_TRUE(m_log.waitFor("Retrying connection", 20s)) << m_log.text();
    startPeer("answer");
    EXPECT_TRUE(m_log.waitFor("Reconnected to helper tool", 20s)) << m_log.text();
    EXPECT_TRUE(testsupport::waitUntil([&] { return answered.load() == 1; }, 20s));
    m_log.onLine({});
    EXPECT_FALSE(m_log.contains("Failed to reconnect")) << m_log.text();
    EXPECT_EQ(c.getVpnInterfaceName(), "tun7");
}

// Commands, reconnection and uninit from many threads at once (the
// concurrency label runs this under ThreadSanitizer too).
TEST_F(HelperToolClientTest, ConcurrentCommandsReconnectionAndUninit)
{
    startPeer("answer");
    auto& c = client();
    InitOutcome outcome;
    ASSERT_TRUE(connect(c, false, outcome));
    std::atomic<int> callbacks{0};
    std::atomic<int> issued{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if ((i + t) % 3 == 0) {
                    c.getVpnInterfaceName();
                } else {
                    ++issued;
                    c.launchOpenVpn([&](VELHelperToolLaunchOpenVpnResponse&) { ++callbacks; });
                }
                c.setOpenVpnTerminatedCallback([](int32_t, int32_t) {});
                std::this_thread::sleep_for(10ms);
            }
        });
    // The helper goes away and comes back while the commands run.
    std::this_thread::sleep_for(50ms);
    m_peers.front()->kill(SIGKILL);
    startPeer("answer");
    for (auto& thread : threads)
        thread.join();
    c.uninit();
    EXPECT_TRUE(testsupport::waitUntil([&] { return callbacks == issued; }, 30s))
        << callbacks << " of " << issued;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(callbacks.load(), issued.load());
}

} // namespace
} // namespace helpertooltest
