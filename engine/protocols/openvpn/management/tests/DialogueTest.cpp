// The management server against a fake openvpn: this test process, signed by
// the build, connects to the server and plays openvpn's lines, including the
// ones real openvpn will not produce on demand.
#include "engine/protocols/openvpn/management/tests/ManagementFixture.h"

#include "engine/protocols/localsocket/VELLocalSocket.h"
#include "tests/support/Subprocess.h"

#include <sys/wait.h>

namespace mgmttest {
namespace {

using Events = std::vector<std::string>;

TEST_F(ServerFixture, FatalTextsRaiseTheirCodes)
{
    startServer();
    connectPeer();
    struct Row {
        const char* text;
        const char* event; // "" for none
        const char* hint;  // extra log line or null
    };
    const Row rows[] = {
        {"There are no TAP-Windows adapters on this system.", "error 106", nullptr},
        {"Cannot allocate TUN/TAP dev dynamically", "error 106", "'sudo kextload tun.kest' not executed?"},
        {"TAP-Windows adapter 'x' not found", "error 106", "TAP driver not found"},
        {"There are no TAP-Windows nor Wintun adapters on this system", "error 106", "Wintun driver not found"},
        {"Failed to open wintun adapter", "error 124", "Wintun driver may be disabled"},
        {"CreateFile failed on TAP device: x (errno=2)", "error 124", "TAP driver may be disabled"},
        {"CreateFile failed on TAP device: x (errno=5)", "", nullptr},
        {"Cannot open --dev-node x", "error 106", nullptr},
        {"Error: private key password verification failed", "error 106", nullptr},
        {"TUN/TAP I/O operation aborted, exiting", "error 111", nullptr},
        {"TUN/TAP I/O operation aborted, restarting", "error 111", nullptr},
        {"NETSH: C:\\x", "error 113", nullptr},
        {"Some other end", "", nullptr},
    };
    for (const auto& row : rows) {
        send(std::string(">FATAL:") + row.text + "\n");
        sync();
        const Events expected = *row.event ? Events{row.event} : Events{};
        EXPECT_EQ(expected, events()) << row.text;
        if (row.hint) {
            EXPECT_TRUE(m_log.contains(row.hint)) << row.text;
        }
    }
    EXPECT_TRUE(nothingWritten());
}

TEST_F(ServerFixture, NotificationsBecomeEvents)
{
    startServer();
    m_server->setOpenVpnPid(4242);
    connectPeer();
    struct Row {
        const char* name;
        const char* line;
        Events expected;
    };
    const Row rows[] = {
        {"connected", ">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194",
         {"state 1700000000,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5 pid 4242"}},
        {"error state", ">STATE:1700000000,EXITING,ERROR,10.8.0.2,203.0.113.5", {"error 123"}},
        {"garbage state", ">STATE:garbage", {"state 0,,,, pid 4242"}},
        {"two byte counts", ">BYTECOUNT:1024,2048", {"traffic 1024 2048"}},
        {"three byte counts", ">BYTECOUNT:1,2,3", {}},
        {"one byte count", ">BYTECOUNT:7", {}},
        {"need-ok", ">NEED-OK:Need 'token-insertion-request' confirmation", {}},
        {"unknown notification", ">ECHO:1,x", {}},
        {"answer with nothing in flight", "SUCCESS: nothing", {}},
    };
    for (const auto& row : rows) {
        send(std::string(row.line) + "\n");
        sync();
        EXPECT_EQ(row.expected, events()) << row.name;
    }
    EXPECT_TRUE(nothingWritten());
}

TEST_F(ServerFixture, LinesAreFramedWhateverTheReads)
{
    startServer();
    connectPeer();
    struct Row {
        const char* name;
        std::vector<std::string> reads;
        Events expected;
    };
    const Row rows[] = {
        {"split inside a line", {">BYTECOUNT:10", "24,2048\n"}, {"traffic 1024 2048"}},
        {"carriage returns", {">BYTECOUNT:1,2\r\n>BYTECOUNT:3,4\r\n"}, {"traffic 1 2", "traffic 3 4"}},
        {"empty lines", {"\n\r\n\n>BYTECOUNT:5,6\n\n"}, {"traffic 5 6"}},
        {"many lines in one read, one split", {">BYTECOUNT:1,1\n>BYTE", "COUNT:2,2\n>BYTECOUNT:3,3\n"},
         {"traffic 1 1", "traffic 2 2", "traffic 3 3"}},
    };
    for (const auto& row : rows) {
        for (const auto& read : row.reads) {
            // Each piece on its own read of the server: the receive worker
            // is back waiting before the next piece goes.
            const size_t reads = m_log.count("waiting data..");
            send(read);
            ASSERT_TRUE(waitUntil([&] { return m_log.count("waiting data..") > reads; }, 10s)) << row.name;
        }
        sync();
        EXPECT_EQ(row.expected, events()) << row.name;
    }
}

TEST_F(ServerFixture, ACommandCompletesOnlyOnItsFinalAnswer)
{
    startServer();
    connectPeer();
    send(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
    send(">HOLD:Waiting for hold release:0\n");
    EXPECT_EQ("state 1 on", nextCommand());
    // openvpn answers "state 1 on" with its history, END, then SUCCESS.
    send("1700000000,CONNECTING,,,,,,\nEND\n");
    sync();
    EXPECT_TRUE(nothingWritten()) << "END is not the final answer";
    send("SUCCESS: real-time state notification set to ON\n");
    EXPECT_EQ("bytecount 10", nextCommand());
    send(">REMOTE:a,1194,udp\n");
    sync();
    EXPECT_TRUE(nothingWritten()) << "the remote answer waits behind bytecount";
    send("ERROR: some failure\n");
    EXPECT_EQ("hold release", nextCommand()) << "ERROR: is final too";
    send("SUCCESS: hold release succeeded\n");
    EXPECT_EQ("remote ACCEPT", nextCommand());
    send("SUCCESS: remote command succeeded\n");
    sync();
    EXPECT_TRUE(nothingWritten());
}

TEST_F(ServerFixture, ExtensionAnswersCompleteTheirCommandAndReport)
{
    startServer();
    connectPeer();
    struct Row {
        const char* name;
        bool routes; // change-routes, else network-change
        const char* answer;
        Events expected;
        const char* logged;
    };
    const Row rows[] = {
        {"network change with value", false, "network_change ret: '0'", {"network change handled"},
         "network_change ret:0"},
        {"network change without value", false, "network_change ret:", {"network change handled"},
         "network_change ret val not available"},
        {"routes with three fields", true, "change_routes ret: 0,1,2", {"routes 0 1 2"}, "change_routes, ret:0"},
        {"routes with two fields", true, "change_routes ret: 0,1", {}, "Change Routes handled"},
    };
    for (const auto& row : rows) {
        // Two commands: the answer to the first must let the second out.
        for (int i = 0; i < 2; ++i) {
            if (row.routes)
                m_server->notifyToChangeRoutes(16909060u);
            else
                m_server->notifyAboutIpAddressChange();
        }
        const std::string command = row.routes ? "change-routes 16909060" : "network-change";
        EXPECT_EQ(command, nextCommand()) << row.name;
        send(std::string(row.answer) + "\n");
        EXPECT_EQ(command, nextCommand()) << row.name;
        send(std::string(row.answer) + "\n");
        sync();
        Events twice = row.expected;
        twice.insert(twice.end(), row.expected.begin(), row.expected.end());
        EXPECT_EQ(twice, events()) << row.name;
        EXPECT_TRUE(m_log.contains(row.logged)) << row.name;
        EXPECT_TRUE(nothingWritten()) << row.name;
    }
}

TEST_F(ServerFixture, AnOpenVpnWithoutNetworkChangeIsRestartedInstead)
{
    startServer();
    connectPeer();
    m_server->notifyAboutIpAddressChange();
    ASSERT_EQ("network-change", nextCommand());
    send("ERROR: unknown command, enter 'help' for more options\n");
    EXPECT_EQ("signal SIGUSR1", nextCommand());
    send("SUCCESS: signal SIGUSR1 thrown\n");
    m_server->notifyToChangeRoutes(1);
    EXPECT_EQ("signal SIGUSR1", nextCommand()) << "known unsupported: restart at once";
    send("SUCCESS: signal SIGUSR1 thrown\n");
    m_server->notifyAboutIpAddressChange();
    EXPECT_EQ("signal SIGUSR1", nextCommand());
    EXPECT_EQ(1u, m_log.count("network change not supported by OpenVPN")) << "logged once";
    EXPECT_TRUE(events().empty());
}

TEST_F(ServerFixture, GatewayChangesAreIgnoredWhileTheRemoteIsTcp)
{
    startServer();
    connectPeer();
    send(">REMOTE:gw,443,tcp-client\n");
    EXPECT_EQ("remote ACCEPT", nextCommand());
    send("SUCCESS: remote command succeeded\n");
    m_server->notifyAboutIpAddressChange();
    m_server->notifyToChangeRoutes(5);
    sync();
    EXPECT_TRUE(nothingWritten());
    EXPECT_EQ(2u, m_log.count("ignored while connected via TCP"));
}

TEST_F(ServerFixture, RemotesAreLimitedPerProtocol)
{
    startServer();
    connectPeer();
    const std::pair<const char*, const char*> rows[] = {
        {">REMOTE:a,1194,udp", "remote ACCEPT"},
        {">REMOTE:b,1194,udp", "remote ACCEPT"},
        {">REMOTE:c,1194,udp", "remote SKIP"},
        {">REMOTE:d,443,tcp-client", "remote ACCEPT"},
        {">REMOTE:x", "remote ACCEPT"},
    };
    for (const auto& [line, answer] : rows) {
        send(std::string(line) + "\n");
        EXPECT_EQ(answer, nextCommand()) << line;
        send("SUCCESS: remote command succeeded\n");
    }
    // A UDP connection that reaches CONNECTED starts the count again.
    m_server->clearRemoteAcceptedCounters();
    send(">REMOTE:e,1194,udp\n");
    EXPECT_EQ("remote ACCEPT", nextCommand());
}

TEST_F(ServerFixture, HoldIsPostponedWhileAsleepUnlessTheSettingSaysNo)
{
    for (const bool postpone : {true, false}) {
        SCOPED_TRACE(postpone ? "postpone" : "release at once");
        MIServerImpl::Settings settings;
        settings.postponeHoldInSleep = postpone;
        startServer(settings);
        m_server->setIsSleepState(true);
        connectPeer();
        send(">HOLD:Waiting for hold release:0\n");
        if (postpone) {
            sync();
            EXPECT_TRUE(nothingWritten());
            EXPECT_TRUE(m_log.contains("System in sleep state, postpone hold release"));
            m_server->setIsSleepState(false);
        }
        EXPECT_EQ("state 1 on", nextCommand());
        closePeer();
        m_server.reset();
    }
}

TEST_F(ServerFixture, TheSigUsr1OpenVpnIgnoresWhileHeldIsDroppedAndTheHoldReleased)
{
    startServer();
    connectPeer();
    m_server->restartVPN();
    ASSERT_EQ("signal SIGUSR1", nextCommand());
    // Held openvpn may announce the hold again before it answers.
    send(">HOLD:Waiting for hold release:0\n");
    EXPECT_EQ("state 1 on", nextCommand());
    EXPECT_TRUE(m_log.contains("SIGUSR1 got ignored by OpenVPN"));
}

TEST_F(ServerFixture, StopBeforeOpenVpnConnectsIsSentAtItsInfoLine)
{
    startServer();
    m_server->stopVPN();
    EXPECT_TRUE(m_log.contains("client not connected yet"));
    connectPeer();
    sync();
    EXPECT_TRUE(nothingWritten()) << "adopting the connection clears the queue";
    send(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
    EXPECT_EQ("signal SIGTERM", nextCommand());
    EXPECT_TRUE(m_log.contains("VPN must be stopped at info state"));
    send("SUCCESS: signal SIGTERM thrown\n");
    send(">INFO:again\n");
    sync();
    EXPECT_TRUE(nothingWritten()) << "the stop request was acted on once";
}

TEST_F(ServerFixture, ThePasswordIsTheOwnersPassPhraseAndNeverLogged)
{
    startServer();
    connectPeer();
    send(">PASSWORD:Need 'Private Key' password\n");
    sync();
    EXPECT_EQ(Events{"error 106"}, events()) << "no pass phrase set: nothing to answer with";
    EXPECT_TRUE(nothingWritten());

    const std::string passphrase = "c0ffee pass\"phrase\\";
    m_server->setPrivateKeyPassphrase(passphrase);
    send(">PASSWORD:Need 'Private Key' password\n");
    EXPECT_EQ("password \"Private Key\" \"c0ffee pass\\\"phrase\\\\\"", nextCommand());
    EXPECT_FALSE(m_log.contains("c0ffee")) << "the pass phrase must never be logged";

    m_server->clearPrivateKeyPassphrase();
    send("SUCCESS: 'Private Key' password entered, but not yet verified\n");
    send(">PASSWORD:Need 'Private Key' password\n");
    sync();
    EXPECT_EQ(Events{"error 106"}, events());
    EXPECT_TRUE(nothingWritten());
}

// The pass phrase belongs to the openvpn that connects after it was set;
// that openvpn's end (its management connection closing) wipes it, so the
// next openvpn gets nothing until a new configuration brings a new one.
TEST_F(ServerFixture, ThePassPhraseGoesWithTheOpenVpnThatUsedIt)
{
    startServer();
    m_server->setPrivateKeyPassphrase("first0phrase");
    connectPeer();
    send(">PASSWORD:Need 'Private Key' password\n");
    EXPECT_EQ("password \"Private Key\" \"first0phrase\"", nextCommand());
    ASSERT_NO_FATAL_FAILURE(closePeerAndWaitForTheEnd());

    connectPeer();
    send(">PASSWORD:Need 'Private Key' password\n");
    sync();
    EXPECT_EQ(Events{"error 106"}, events()) << "the ended openvpn's pass phrase was wiped";
    EXPECT_TRUE(nothingWritten());

    // Set while an openvpn is connected: for the next one, so this one's end
    // leaves it.
    m_server->setPrivateKeyPassphrase("second0phrase");
    ASSERT_NO_FATAL_FAILURE(closePeerAndWaitForTheEnd());
    connectPeer();
    send(">PASSWORD:Need 'Private Key' password\n");
    EXPECT_EQ("password \"Private Key\" \"second0phrase\"", nextCommand());
}

// A connection the socket layer hands over, as the accept worker does: this
// process (signed by the build, root) at the other end of a socket pair.
std::shared_ptr<VELLocalSocket> handOver(MIServerImpl& server, int& peer)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    OM::Xpc::PeerCredentials credentials;
    std::string error;
    OM::Xpc::PeerCredentials::capture(ends[0], credentials, error);
    auto socket = std::make_shared<VELLocalSocket>(ends[0], std::move(credentials));
    peer = ends[1];
    return server.newConnection(socket) ? socket : nullptr;
}

// A replaced connection's worker may still be on its way into a callback
// while the next openvpn is adopted (here the test keeps the old socket
// alive past its replacement). What it reports then belongs to an openvpn
// that is gone: its data is not taken for the new one's, and its end neither
// marks the new one disconnected nor wipes the new one's pass phrase.
TEST_F(ServerFixture, LateEventsOfAReplacedConnectionAreIgnored)
{
    startServer();
    int oldPeer = -1;
    const auto old = handOver(*m_server, oldPeer);
    ASSERT_NE(old, nullptr) << m_log.text();
    m_server->setPrivateKeyPassphrase("next0phrase");
    const auto adopted = handOver(*m_server, m_peer);
    ASSERT_NE(adopted, nullptr) << m_log.text();

    const std::string hold = ">HOLD:Waiting for hold release:0\n";
    ASSERT_EQ(static_cast<ssize_t>(hold.size()), ::write(oldPeer, hold.data(), hold.size()));
    ::close(oldPeer);
    ASSERT_TRUE(m_log.waitFor("socket disconnected")) << m_log.text();
    // Returns once the old worker has left its callback.
    old->stopReceiveWorkerThread();

    EXPECT_FALSE(m_server->isSocketDisconnected());
    sync();
    EXPECT_TRUE(nothingWritten()) << "the old connection's hold was answered to the new one";
    send(">PASSWORD:Need 'Private Key' password\n");
    EXPECT_EQ("password \"Private Key\" \"next0phrase\"", nextCommand());
    m_scheduler.runDueTasksNow(false);
    EXPECT_TRUE(m_observer.disconnects().empty()) << "the owner was told of the old connection's end";
}

// The owner hears of each closed management connection with the openvpn pid
// held at that moment, so it can tell which openvpn's end the close shows.
TEST_F(ServerFixture, AClosedConnectionIsReportedWithThePidHeldThen)
{
    startServer();
    for (int64_t pid : {4321, 0}) {
        SCOPED_TRACE(pid);
        m_server->setOpenVpnPid(pid);
        connectPeer();
        ASSERT_NO_FATAL_FAILURE(closePeerAndWaitForTheEnd());
        EXPECT_TRUE(events().empty());
        ASSERT_FALSE(m_observer.disconnects().empty());
        EXPECT_EQ(m_observer.disconnects().back(), pid);
    }
    EXPECT_EQ(m_observer.disconnects().size(), 2u);
}

TEST_F(ServerFixture, ADestroyedServerRunsNoneOfItsQueuedEvents)
{
    startServer();
    connectPeer();
    send(">BYTECOUNT:1,2\n>STATE:1700000000,CONNECTING,,,\n>FATAL:TUN/TAP I/O operation aborted, exiting\n");
    sync();
    m_server.reset();
    EXPECT_TRUE(events().empty());
}

TEST_F(ServerFixture, ANewConnectionReplacesTheClientAndClearsTheCommands)
{
    startServer();
    connectPeer();
    send(">HOLD:Waiting for hold release:0\n");
    ASSERT_EQ("state 1 on", nextCommand()) << "in flight on the first connection";
    const int first = m_peer;
    m_peer = -1;
    connectPeer();
    char byte;
    // The old client is closed; whatever it was sent before ends with EOF.
    ASSERT_TRUE(waitUntil([&] { return ::recv(first, &byte, 1, MSG_DONTWAIT) == 0; }, 10s));
    ::close(first);
    sync();
    EXPECT_TRUE(nothingWritten());
    send(">HOLD:Waiting for hold release:0\n");
    EXPECT_EQ("state 1 on", nextCommand());
}

TEST_F(ServerFixture, InitListensAgainAndReportsAPathItCannotUse)
{
    startServer();
    // A second init replaces the listening server on the same path.
    ASSERT_TRUE(m_server->initWith(MIServerImpl::Settings(), m_path));
    connectPeer();
    EXPECT_FALSE(m_server->initWith(MIServerImpl::Settings(), m_dir.path() + "/" + std::string(120, 'x')));
    EXPECT_TRUE(m_log.contains("Failed to listen on unix domain port"));
    EXPECT_EQ("omvpn-vpn-socket_2",
              MIServerImpl::managementSocketPath(true).substr(MIServerImpl::managementSocketPath(true).rfind('/') + 1));
}

// Peer checks: who may be openvpn.
TEST_F(ServerFixture, OnlyASignedRootPeerIsAdopted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    startServer();
    m_server->setOpenVpnPid(1);

    // An unprivileged peer (the socket opened to it for this test only).
    ::chmod(m_path.c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        const int fd = connectUnix(m_path);
        char byte;
        // Refused: the server shuts the connection down.
        ::_exit(fd >= 0 && ::read(fd, &byte, 1) == 0 ? 0 : 101);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(m_log.waitFor("Invalid user: "));

    // A root peer whose executable is not signed.
    const auto python = testsupport::run(
        {"/usr/bin/python3", "-c",
         "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
         "s.settimeout(10); sys.exit(0 if s.recv(1) == b'' else 1)",
         m_path});
    EXPECT_EQ(0, python.exitCode) << python.err;
    EXPECT_TRUE(m_log.contains("OpenVPN process signature is invalid:"));
    EXPECT_TRUE(m_log.contains("Socket is not allowed to connect!"));

    // This signed test program, not the pid the helper reported: adopted.
    connectPeer();
    EXPECT_TRUE(m_log.contains("Invalid client process: " + std::to_string(::getpid()) + " expected:1"));
    send(">HOLD:Waiting for hold release:0\n");
    EXPECT_EQ("state 1 on", nextCommand());
}

} // namespace
} // namespace mgmttest
