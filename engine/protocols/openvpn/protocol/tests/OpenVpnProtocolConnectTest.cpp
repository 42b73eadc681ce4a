// The connect: configuration, the helper's launch and configuration with
// their bounded waits, a second connect while one runs, the configuration's
// one retry, and the end of openvpn (terminate and the process check).
#include "common/UniqueFuncTask.h"
#include "common/VELProcessInfo.h"
#include "engine/protocols/openvpn/protocol/tests/ProtocolFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/Subprocess.h"

#include <climits>
#include <csignal>

namespace protocoltest {
namespace {

using Effects = std::vector<std::string>;

TEST_F(ProtocolFixture, ConnectLaunchesOpenVpnAndHandsItTheText)
{
    struct Row {
        bool tcp;
        const char* remote;
        const char* absent;
    } rows[] = {{false, "remote 192.0.2.10 1194 udp", ""}, {true, "remote 192.0.2.10 443 tcp", " udp\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tcp ? "tcp" : "udp");
        journal->clear();
        effects();
        helper->configs.clear();
        agent->state = VELVpnState::VpnOff;
        makeProtocol(row.tcp);
        ASSERT_TRUE(protocol->connectVpn(site("de1"), "ignored"));
        EXPECT_EQ(effects(), (Effects{"dns:restore", "state:4003", "helper:launch", "ks:start dnsbypass=0",
                                      "helper:config"}));
        EXPECT_TRUE(log.contains("Restore connecting state"));
        EXPECT_TRUE(log.contains("openvpn started, pid:4242"));
        EXPECT_TRUE(log.contains("openvpn configured"));
        EXPECT_EQ(protocol->openVpnPid(), 4242);
        EXPECT_EQ(protocol->managementServer().openVpnPid(), 4242);
        ASSERT_EQ(helper->configs.size(), 1u);
        const std::string& text = helper->configs[0];
        EXPECT_NE(text.find("management \"" + protocol->managementServer().socketPath() + "\" unix"),
                  std::string::npos);
        EXPECT_NE(text.find(row.remote), std::string::npos) << text;
        if (*row.absent) {
            EXPECT_EQ(text.find(row.absent), std::string::npos) << "the TCP object leaves UDP entries out";
        }
        protocol.reset();
    }
}

// The management server's accepting failed for good (here its socket shut
// down behind its back): the next connect listens again before openvpn
// starts, so that openvpn is not left waiting on hold.
TEST_F(ProtocolFixture, AConnectListensAgainWhenTheManagementServerStoppedListening)
{
    makeProtocol();
    const std::string path = protocol->managementServer().socketPath();
    const int listening = testsupport::listeningDescriptorOf(path);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(0, ::shutdown(listening, SHUT_RDWR));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !protocol->managementServer().isListening(); }, 10s));

    ASSERT_TRUE(protocol->connectVpn(site("de1"), "ignored")) << log.text();
    EXPECT_TRUE(log.contains("management interface not listening, listening again"));
    EXPECT_TRUE(protocol->managementServer().isListening());
    EXPECT_GE(testsupport::listeningDescriptorOf(path), 0);
    EXPECT_TRUE(log.contains("openvpn configured"));
}

TEST_F(ProtocolFixture, ConnectRefusals)
{
    struct Row {
        const char* name;
        std::function<void(ProtocolFixture&)> arrange;
        Effects expected;
        const char* logged;
    };
    const Row rows[] = {
        // No text can be made: DNS is restored for the one more try.
        {"not the current protocol", [](ProtocolFixture& f) { f.agent->current = nullptr; }, {"dns:restore"},
         "Operations not allowed for this protocol"},
        {"the user switched off meanwhile", [](ProtocolFixture& f) { f.agent->manuallyOff = true; }, {"dns:restore"},
         "UI stopped VPN, don't try to start it"},
        {"switched away while launching",
         [](ProtocolFixture& f) { f.agent->onRestoreDns = [&f] { f.agent->current = nullptr; }; }, {"dns:restore"},
         "Not allowed to launch"},
        {"helper refuses the launch", [](ProtocolFixture& f) { f.helper->launchAnswer = RecordingHelper::Answer::No; },
         {"dns:restore", "helper:launch", "helper:killswitch off"}, "openvpn failed to start"},
        {"helper refuses the configuration",
         [](ProtocolFixture& f) { f.helper->configAnswer = RecordingHelper::Answer::No; },
         {"dns:restore", "helper:launch", "ks:start dnsbypass=0", "helper:config", "helper:killswitch off"},
         "Failed to configure openvpn"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeProtocol();
        effects();
        row.arrange(*this);
        EXPECT_FALSE(protocol->connectVpn(site("de1"), ""));
        EXPECT_EQ(effects(), row.expected);
        EXPECT_TRUE(log.contains(row.logged)) << log.text();
        // Nothing is left half-started: the next connect runs in full.
        agent->current = protocol.get();
        agent->manuallyOff = false;
        helper->launchAnswer = RecordingHelper::Answer::Yes;
        helper->configAnswer = RecordingHelper::Answer::Yes;
        EXPECT_TRUE(protocol->connectVpn(site("de1"), ""));
        EXPECT_EQ(journal->withPrefix("helper:config").size(), 1u + (row.expected.size() == 5));
        journal->clear();
        effects();
        protocol.reset();
    }
}

// A helper that is alive but never answers must not hold the scheduler
// thread: each wait ends at its bound and counts as the helper's refusal; a
// reply that comes later is dropped, and the helper is asked to stop the
// openvpn it may yet start or configure once it goes on.
TEST_F(ProtocolFixture, SilentHelperEndsTheConnectAtTheBound)
{
    helperReplyLimit = 300ms;
    struct Row {
        const char* name;
        bool launchSilent;
        const char* logged;
        Effects expected;
    } rows[] = {
        {"launch", true, "openvpn failed to start",
         {"dns:restore", "helper:launch", "helper:stop", "helper:killswitch off"}},
        {"configuration", false, "Failed to configure openvpn",
         {"dns:restore", "helper:launch", "ks:start dnsbypass=0", "helper:config", "helper:stop",
          "helper:killswitch off"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeProtocol();
        effects();
        helper->launchAnswer = row.launchSilent ? RecordingHelper::Answer::Never : RecordingHelper::Answer::Yes;
        helper->configAnswer = row.launchSilent ? RecordingHelper::Answer::Yes : RecordingHelper::Answer::Never;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(protocol->connectVpn(site("de1"), ""));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 10s);
        EXPECT_EQ(effects(), row.expected);
        EXPECT_TRUE(log.contains(OM::LogError, "helper did not answer")) << log.text();
        EXPECT_TRUE(log.contains(row.logged));
        EXPECT_TRUE(protocol->canStartVpn());
        // The late reply finds the wait abandoned and is dropped; the cells
        // it writes are shared, so nothing it touches is gone (the
        // sanitizers watch this).
        helper->answerLate();
        protocol.reset();
        helper = std::make_shared<RecordingHelper>(journal); // the old one joins its reply threads
        EXPECT_EQ(effects(), Effects{}) << "the late reply changed nothing";
    }
}

TEST_F(ProtocolFixture, SecondConnectWhileOneRuns)
{
    makeProtocol();
    bool sameSite = false;
    // A connect that starts from a task the scheduler runs while the first
    // one waits (here: while it restores DNS).
    agent->onRestoreDns = [&] { sameSite = protocol->connectVpn(site("de1"), ""); };
    ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
    EXPECT_TRUE(sameSite);
    EXPECT_TRUE(log.contains("connectVpn is already in progress."));
    EXPECT_EQ(journal->count("helper:launch"), 1u) << "the same site is not launched twice";

    // Another site goes on with the new site; the first call is not stopped.
    // While the first one launches, the second keeps the text being launched
    // and leaves the launch to the first.
    journal->clear();
    bool otherSite = false;
    agent->onRestoreDns = [&] { otherSite = protocol->connectVpn(site("us2"), ""); };
    ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
    EXPECT_TRUE(log.contains("connecting currently to different site, reconnect needed"));
    EXPECT_TRUE(log.contains("Already starting VPN, use current config"));
    EXPECT_TRUE(log.contains("Already starting VPN, exiting"));
    EXPECT_TRUE(otherSite);
    EXPECT_EQ(journal->count("helper:launch"), 1u) << "the first call launched, once";
    EXPECT_EQ(journal->count("helper:config"), 1u);
    EXPECT_EQ(protocol->openVpnPid(), 4242);
}

// A connect to another site that starts while the first one resolves its
// gateway (the resolution runs the scheduler's due tasks) goes on with its
// site, and the first one ends without launching its own: the site chosen
// last is the one that runs, and the one stored as the current site. The
// first one's site stays whole while the first call still reads it.
TEST_F(ProtocolFixture, AConnectToAnotherSiteWhileTheGatewayResolvesTakesOver)
{
    makeProtocol();
    VELSiteConfigPriv other = configtest::site("us2", configtest::kUdpAndTcp, "data-ciphers-fallback AES-256-CBC");
    other.dns = "gw2.omvpn.test";
    bool otherSite = false;
    scheduler->postTask(
        std::make_unique<VEL::UniqueFuncTask>("choose", [&] { otherSite = protocol->connectVpn(other, ""); }, this), 0);
    ASSERT_TRUE(protocol->connectVpn(site("de1"), "")) << log.text();
    EXPECT_TRUE(otherSite);
    EXPECT_TRUE(log.contains("connecting currently to different site, reconnect needed"));
    EXPECT_TRUE(log.contains("connect to de1 superseded by a connect to us2")) << log.text();
    EXPECT_EQ(journal->count("helper:launch"), 1u) << "only the site chosen last is launched";
    ASSERT_EQ(helper->configs.size(), 1u);
    EXPECT_NE(helper->configs[0].find("data-ciphers-fallback AES-256-CBC"), std::string::npos) << helper->configs[0];
    EXPECT_EQ(protocol->openVpnPid(), 4242);
    EXPECT_EQ(defaultSites, std::vector<std::string>{"us2"}) << "the engine's current site is the one chosen last";
}

// The user's Off during the reconnect a site change makes: the Off waits
// until the new openvpn is launched, and that openvpn may connect to the
// management socket before or after it. Either way the tunnel it brings up
// is never reported as connected, and it is told to stop, also when a
// restart (a network change) comes after the Off.
TEST_F(ProtocolFixture, OffDuringTheReconnectAfterASiteChangeNeverReportsConnected)
{
    for (const bool connectedBeforeTheOff : {false, true}) {
        SCOPED_TRACE(connectedBeforeTheOff ? "openvpn connected before the Off" : "openvpn connects after the Off");
        closePeer();
        protocol.reset();
        agent->manuallyOff = false;
        helper->launchPid = 4242;
        makeProtocol();
        ASSERT_TRUE(protocol->connectVpn(site("de1"), "")) << log.text();
        agent->setVpnState(VELVpnState::VpnConnected);
        // The site change: the agent connects to the new site.
        helper->launchPid = 4343;
        ASSERT_TRUE(protocol->connectVpn(site("us2"), "")) << log.text();
        ASSERT_EQ(protocol->openVpnPid(), 4343);
        const size_t stops = log.count("Sending command:signal SIGTERM");
        const size_t restarts = log.count("Sending command:signal SIGUSR1");
        if (connectedBeforeTheOff) {
            connectPeer();
            play(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
        }
        // The user's Off, then a restart from a network change.
        agent->manuallyOff = true;
        agent->setVpnState(VELVpnState::VpnOff);
        ASSERT_TRUE(protocol->disconnectVpn());
        ASSERT_TRUE(protocol->restartVpn());
        effects();
        if (!connectedBeforeTheOff) {
            connectPeer();
            play(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
        }
        play(">STATE:1700000100,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194\n");
        EXPECT_EQ(effects(), Effects{}) << "no state reported";
        EXPECT_EQ(agent->state.load(), VELVpnState::VpnOff);
        EXPECT_GT(log.count("Sending command:signal SIGTERM"), stops) << "openvpn is told to stop\n" << log.text();
        EXPECT_EQ(log.count("Sending command:signal SIGUSR1"), restarts) << "the stop is not replaced by a restart";
    }
}

// A tunnel reported over the management connection of an openvpn whose end
// the helper already reported is not the current one: it is not reported,
// and that openvpn is told to stop.
TEST_F(ProtocolFixture, AConnectedStateOfAnEndedOpenVpnIsNotReported)
{
    makeProtocol();
    ASSERT_TRUE(protocol->connectVpn(site("de1"), "")) << log.text();
    connectPeer();
    play(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
    helper->reportTermination(4242, 0);
    runTasks();
    ASSERT_EQ(protocol->openVpnPid(), 0);
    effects();
    const size_t stops = log.count("Sending command:signal SIGTERM");
    play(">STATE:1700000200,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194\n");
    EXPECT_EQ(effects(), Effects{});
    EXPECT_TRUE(log.contains("Ignore connected state of openvpn pid:4242 current pid:0, stopping it")) << log.text();
    EXPECT_GT(log.count("Sending command:signal SIGTERM"), stops);
}

// A text that cannot be made (the gateway did not resolve) is tried once
// more, after DNS is let through the block (kill switch on) or restored (off).
TEST_F(ProtocolFixture, ConfigurationFailureIsRetriedOnce)
{
    struct Row {
        const char* name;
        bool killSwitch;
        int failingLookups;
        bool connected;
        Effects before;
        const char* logged;
    } rows[] = {
        {"kill switch on", true, 1, true, {"ks:start dnsbypass=0"},
         "Failed to create OpenVPN config. Unable to resolve addresses. Allowing DNS bypass."},
        {"kill switch off", false, 1, true, {"dns:restore"},
         "Failed to create OpenVPN config. Unable to resolve addresses. Restoring DNS settings."},
        {"fails again", false, 2, false, {"dns:restore"},
         "Failed to create OpenVPN config. Unable to resolve addresses. Restoring DNS settings."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeProtocol();
        effects();
        helper->killSwitchEnabled = row.killSwitch;
        const int first = lookups.load();
        gatewayAnswer.clear();
        int remaining = row.failingLookups;
        agent->onStartVpn = nullptr;
        // Each lookup answers empty while failures remain.
        protocol.reset();
        auto o = options();
        o.lookups = [&](const std::string&) {
            ++lookups;
            const bool fail = remaining-- > 0;
            return std::make_unique<configtest::FakeLookup>(
                fail ? std::vector<OmHostAddress>() : configtest::kTwoAddresses, false);
        };
        protocol = std::make_unique<VELVpnProtocolOpenVpn>(settings, *agent, *agent, o, false);
        agent->current = protocol.get();
        ASSERT_TRUE(protocol->initialize());
        EXPECT_EQ(protocol->connectVpn(site("de1"), ""), row.connected);
        EXPECT_EQ(lookups.load() - first, 2);
        EXPECT_TRUE(log.contains(OM::LogWarning, row.logged));
        const Effects all = effects();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front(), row.before.front());
        EXPECT_EQ(journal->count("helper:launch"), row.connected ? 1u : 0u);
        journal->clear();
        effects();
        protocol.reset();
    }
}

// openvpn that is ours: the pid the management server holds, an executable
// named openvpn, and either a live management connection or our signature.
TEST_F(ProtocolFixture, ProcessCheckAndBoundedTermination)
{
    makeProtocol();
    protocol->managementServer().setOpenVpnPid(int64_t(INT_MAX) + 1);
    EXPECT_FALSE(protocol->isOpenVPNProcessReallyRunning());
    EXPECT_TRUE(log.contains(OM::LogWarning, "Invalid pid value"));
    protocol->managementServer().setOpenVpnPid(::getpid());
    EXPECT_FALSE(protocol->isOpenVPNProcessReallyRunning()) << "this test is not named openvpn";

    // An unsigned program named openvpn: ours only while it holds the
    // management connection.
    testsupport::TempDir dir{"omvpn-protocol-bin"};
    const std::string fake = dir.file("openvpn");
    ASSERT_EQ(0, testsupport::run({"/bin/cp", "/bin/sleep", fake}).exitCode);
    testsupport::Child openvpn({fake, "30"}, {}, dir.file("out"));
    const pid_t child = openvpn.pid();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            VELProcessInfo info;
            return resolveProcessInfo(info, child) && info.path == fake;
        },
        30s));
    protocol->managementServer().setOpenVpnPid(child);
    EXPECT_FALSE(protocol->isOpenVPNProcessReallyRunning()) << "no connection, no signature";
    connectPeer();
    EXPECT_TRUE(protocol->isOpenVPNProcessReallyRunning());

    // It ignores the stop: the wait ends at its bound, running due tasks.
    bool ran = false;
    scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("probe", [&] { ran = true; }, this), 0);
    const auto start = std::chrono::steady_clock::now();
    protocol->terminateOpenVpn();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(ran) << "due tasks run while it waits";
    EXPECT_EQ(protocol->openVpnPid(), 0);
    EXPECT_TRUE(protocol->canStartVpn());

    // Gone: not running any more.
    openvpn.kill(SIGKILL);
    EXPECT_FALSE(protocol->isOpenVPNProcessReallyRunning());
}

} // namespace
} // namespace protocoltest
