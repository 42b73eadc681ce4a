// The OpenVPN objects' numbers and plain answers, and how they turn what
// openvpn reports (over the real management socket, played by this process),
// management errors and the helper's termination reports into the agent's
// states, restarts and retries.
#include "engine/protocols/openvpn/protocol/tests/ProtocolFixture.h"

#include <climits>

namespace protocoltest {
namespace {

using Effects = std::vector<std::string>;

// Both objects go through the same checks with nothing connected or launched, so these are the
// answers of an idle object.
TEST_F(ProtocolFixture, NumbersAndPlainAnswersOfBothObjects)
{
    struct Row {
        bool tcp;
        int id;
        int type;
    } rows[] = {{false, 300, 1}, {true, 200, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        makeProtocol(row.tcp);
        EXPECT_EQ(protocol->getProtocolId(), row.id);
        EXPECT_EQ(protocol->getProtocolType(), row.type);
        EXPECT_FALSE(protocol->isDnsBypassAllowed());
        EXPECT_TRUE(protocol->isDnsRestoreNeeded());
        EXPECT_FALSE(protocol->isDriverInstallationNeeded());
        EXPECT_EQ(protocol->getInterfaceIdentifier(), "");
        EXPECT_FALSE(protocol->handleRouteLost());
        EXPECT_TRUE(protocol->removeConfiguration());
        EXPECT_TRUE(protocol->canStartVpn());
        std::string publicIp, privateIp;
        EXPECT_FALSE(protocol->getVpnAddressDetails(publicIp, privateIp)) << "no addresses before CONNECTED";
        VELProtocolStatus status;
        // Marker values set beforehand: had getProtocolStatus written either field, 77 or true
        // would be gone afterwards. The answer itself is the return value 133.
        status.protocolType = 77;
        status.mRequiresUserInteractionToSaveConfig = true;
        EXPECT_EQ(protocol->getProtocolStatus(status), 133);
        EXPECT_EQ(status.protocolType, 77) << "the record is left alone";
        EXPECT_TRUE(status.mRequiresUserInteractionToSaveConfig);
        EXPECT_EQ(protocol->saveProtocolConfiguration(site("de1"), "local"), 134);
        // The agent, the helper and the kill switch share one journal, and effects() reads what
        // was added since its last call. Construction and initialize() are therefore covered here
        // too, not just the calls above.
        EXPECT_TRUE(effects().empty()) << "none of these has a side effect";
        // Assigning to a unique_ptr destroys the old object after the new one has been built. The
        // reset ends the UDP object before the TCP one is constructed, so the two don't overlap in
        // this test.
        protocol.reset();
    }
}

// Types, not ids, tell the two objects apart; both listen at once, each on
// its own socket.
TEST_F(ProtocolFixture, UdpAndTcpObjectsAreDifferentProtocolsOnTheirOwnSockets)
{
    // The fixture's object takes the socket name "mgmt_2" as the TCP one, while options() below
    // defaults to "mgmt". Both share the settings and the agent, whose current protocol stays the
    // TCP object.
    makeProtocol(true);
    auto udp = std::make_unique<VELVpnProtocolOpenVpn>(settings, *agent, *agent, options(), false);
    ASSERT_TRUE(udp->initialize());
    // Asked in both directions because the agent decides whether a requester may act by calling
    // current->isSameProtocol(requester), and either object can be on either side of that call.
    EXPECT_FALSE(udp->isSameProtocol(*protocol));
    EXPECT_FALSE(protocol->isSameProtocol(*udp));
    EXPECT_TRUE(udp->isSameProtocol(*udp));
    EXPECT_NE(udp->managementServer().socketPath(), protocol->managementServer().socketPath());
}

TEST_F(ProtocolFixture, RetryBudgetAndDetectionDelayComeFromTheSettings)
{
    makeProtocol();
    // The defaults have to be checked before the loop below writes its own values into the same
    // settings.
    EXPECT_EQ(protocol->getMaxAutoRetries(), 50) << "default 200 / 4";
    EXPECT_EQ(protocol->routingProblemDetectionDelayInMsecs(), 25000) << "defaults 15000 + 10000";
    // The budget is a quarter of the maximum in integer division: 203 / 4 gives 50, 7 / 4 gives 1,
    // and 3 / 4 gives 0. The delay is the health check delay plus the route check delay. 999 and
    // 1000 sit on both sides of the limit: 999 is replaced, giving 15000 + 10000, while 1000 is
    // kept, giving 1000 + 10000.
    struct Row {
        int maxRetries;
        int budget;
        int healthCheck;
        int routeCheck;
        int delay;
    } rows[] = {
        {3, 0, 999, 10000, 25000},  // below 1000 counts as 15000
        {200, 50, 1000, 10000, 11000},
        {203, 50, 0, 7000, 22000},  // truncated toward zero
        {7, 1, 20000, 0, 20000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxRetries);
        // The settings change under a living object, so the checks below also need it to read them
        // at the time of the call. Values cached at construction would fail from the first row on.
        settings->setIntValue("MaxVpnAutoRetries", row.maxRetries);
        settings->setIntValue("HealthCheckDelay", row.healthCheck);
        settings->setIntValue("RouteCheckDelay", row.routeCheck);
        EXPECT_EQ(protocol->getMaxAutoRetries(), row.budget);
        EXPECT_EQ(protocol->routingProblemDetectionDelayInMsecs(), row.delay);
    }
}

// openvpn's ">STATE:" lines, over the socket, as the agent sees them.
TEST_F(ProtocolFixture, StateTable)
{
    struct Row {
        const char* name;
        // Changes the agent's fields for this row, after the loop has put them back to normal;
        // null leaves them normal.
        std::function<void(RecordingAgent&)> arrange;
        const char* line;
        Effects expected;
        // Text that must be logged once more by this row. It tells a line that was deliberately
        // ignored from one that never arrived, as both leave the journal empty.
        const char* logged;
    };
    const Row rows[] = {
        {"connected", nullptr, ">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194\n", {"state:4005"},
         "private IP:10.8.0.2, public IP:203.0.113.5"},
        {"connected, new addresses", nullptr, ">STATE:1700000001,CONNECTED,SUCCESS,10.8.0.6,203.0.113.9,1194\n",
         {"state:4005"}, "private IP:10.8.0.6, public IP:203.0.113.9"},
        {"connecting", nullptr, ">STATE:1700000002,CONNECTING,,,\n", {"state:4003"},
         "OpenVPN connecting state change"},
        {"connecting while delayed", [](RecordingAgent& a) { a.delayed = true; },
         ">STATE:1700000003,CONNECTING,,,\n", {}, "Ignore connecting state change due delayed connection"},
        {"reconnecting", nullptr, ">STATE:1700000004,RECONNECTING,ping-restart,,\n",
         {"dns:restore", "state:4003", "captive:0"}, "OpenVPN reconnecting state change"},
        {"reconnecting while delayed", [](RecordingAgent& a) { a.delayed = true; },
         ">STATE:1700000005,RECONNECTING,ping-restart,,\n", {},
         "Ignore reconnecting state change due delayed connection"},
        {"reconnecting after the user switched off", [](RecordingAgent& a) { a.manuallyOff = true; },
         ">STATE:1700000006,RECONNECTING,ping-restart,,\n", {}, "Ignore reconnecting due manual disconnection"},
        {"connected after the user switched off", [](RecordingAgent& a) { a.manuallyOff = true; },
         ">STATE:1700000013,CONNECTED,SUCCESS,10.8.0.7,203.0.113.7,1194\n", {},
         "Ignore connected state due manual disconnection, stopping openvpn"},
        {"exiting", nullptr, ">STATE:1700000007,EXITING,SIGTERM,,\n", {}, "OpenVPN process EXITING, pid:4242"},
        {"resolve", nullptr, ">STATE:1700000008,RESOLVE,,,\n", {}, "RESOLVE"},
        {"another state", nullptr, ">STATE:1700000009,GET_CONFIG,,,\n", {}, "GET_CONFIG"},
        {"not the current protocol", [](RecordingAgent& a) { a.current = nullptr; },
         ">STATE:1700000010,CONNECTED,SUCCESS,10.8.0.7,203.0.113.7,1194\n", {},
         "Operations not allowed for this protocol, state:CONNECTED"},
        {"shutting down", [](RecordingAgent& a) { a.shuttingDown = true; },
         ">STATE:1700000011,CONNECTED,SUCCESS,10.8.0.7,203.0.113.7,1194\n", {},
         "Operations not allowed for this protocol, state:CONNECTED"},
    };
    makeProtocol();
    ASSERT_TRUE(protocol->connectVpn(site("de1"), "")) << log.text();
    // The "exiting" row looks for this pid in its log text, so the launch must have stored the
    // fake helper's answer first.
    ASSERT_EQ(protocol->openVpnPid(), 4242);
    // Drops what the launch wrote to the journal; otherwise the first row would find it among its
    // own effects.
    effects();
    connectPeer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fields a row may have changed are put back before the next one. The agent's state is
        // not: setVpnState stores it in the fake, so it carries over from row to row as in one
        // running session.
        agent->delayed = false;
        agent->manuallyOff = false;
        agent->shuttingDown = false;
        agent->current = protocol.get();
        if (row.arrange)
            row.arrange(*agent);
        // The log grows over the whole test and two rows expect the same "Operations not allowed"
        // text, so a new occurrence is counted instead of looking for the text alone.
        const size_t before = log.count(row.logged);
        // play() returns after the server has processed the line and the tasks it scheduled have
        // run on this thread, so the effects can be read at once.
        play(row.line);
        EXPECT_EQ(effects(), row.expected);
        EXPECT_GT(log.count(row.logged), before) << log.text();
    }
    // The addresses of the second row: later states such as RECONNECTING don't clear them, and the
    // refused CONNECTED rows didn't replace them.
    std::string publicIp, privateIp;
    ASSERT_TRUE(protocol->getVpnAddressDetails(publicIp, privateIp));
    EXPECT_EQ(publicIp, "203.0.113.9");
    EXPECT_EQ(privateIp, "10.8.0.6");

    // The same addresses again are not stored (nor logged) again.
    agent->current = protocol.get();
    // The last row left this set, and while it is set the agent refuses operations, so the
    // CONNECTED line below would be ignored.
    agent->shuttingDown = false;
    const size_t stored = log.count("setVpnAddressDetails");
    play(">STATE:1700000012,CONNECTED,SUCCESS,10.8.0.6,203.0.113.9,1194\n");
    // Known addresses skip the storing, not the state change: the agent is still told 4005.
    EXPECT_EQ(effects(), Effects{"state:4005"});
    EXPECT_EQ(log.count("setVpnAddressDetails"), stored);
}

// Management errors: the codes the server raises from openvpn's lines (and
// the ignore code, which no line gives), by the agent's state.
TEST_F(ProtocolFixture, ErrorTable)
{
    struct Row {
        const char* name;
        VELVpnState state;
        const char* line; // null: the code goes straight to the object
        // Passed to the object when line is null. In the other rows the server works out the code
        // from the line, and where a retry follows the number shows it: 106 for a plain FATAL
        // line, 123 for EXITING with ERROR.
        PvpnError code;
        Effects expected;
    };
    // The agent's state decides as much as the code. The aborted tunnel asks for a new start while
    // connected or connecting, the other errors for a retry that carries their code, and with the
    // VPN off either kind just confirms state 4004. EXITING with ERROR is an error here, whereas
    // EXITING with SIGTERM in StateTable has no effect on the agent.
    const Row rows[] = {
        {"ignore code", VELVpnState::VpnConnected, nullptr, static_cast<PvpnError>(101), {}},
        {"aborted while connected: a new start", VELVpnState::VpnConnected,
         ">FATAL:TUN/TAP I/O operation aborted, exiting\n", PvpnErrorTunnelAborted, {"startVpn"}},
        {"aborted while connecting: a new start", VELVpnState::VpnConnecting,
         ">FATAL:TUN/TAP I/O operation aborted, restarting\n", PvpnErrorTunnelAborted, {"startVpn"}},
        {"aborted while off: stays off", VELVpnState::VpnOff, ">FATAL:TUN/TAP I/O operation aborted, exiting\n",
         PvpnErrorTunnelAborted, {"state:4004"}},
        {"error state while connected: a retry", VELVpnState::VpnConnected,
         ">STATE:1700000000,EXITING,ERROR,10.8.0.2,203.0.113.5\n", PvpnErrorTunnelStateError, {"retry:123"}},
        {"fatal while connecting: a retry", VELVpnState::VpnConnecting, ">FATAL:Cannot open --dev-node x\n",
         PvpnErrorMissingData, {"retry:106"}},
        {"fatal while off: stays off", VELVpnState::VpnOff, ">FATAL:Cannot open --dev-node x\n", PvpnErrorMissingData,
         {"state:4004"}},
    };
    makeProtocol();
    connectPeer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set for each row because handling an error can change it: the "stays off" rows call
        // setVpnState, which the fake stores.
        agent->state = row.state;
        if (row.line)
            play(row.line);
        else
            protocol->managementInterfaceError(row.code);
        EXPECT_EQ(effects(), row.expected);
    }

    // Not the current protocol: nothing, whatever the code.
    agent->state = VELVpnState::VpnConnected;
    // With no current protocol the agent refuses the operation. The same line in the same
    // connected state gave startVpn in the table, so the refusal alone makes the difference.
    agent->current = nullptr;
    play(">FATAL:TUN/TAP I/O operation aborted, exiting\n");
    EXPECT_EQ(effects(), Effects{});
    EXPECT_TRUE(log.contains("Not allowed to handle error: 111"));
}

TEST_F(ProtocolFixture, ErrorsAreIgnoredWhileLaunching)
{
    makeProtocol();
    agent->state = VELVpnState::VpnConnected;
    // Starts as true so that the check below also fails if the hook never ran.
    bool couldStart = true;
    // The connect restores DNS while it launches: an error that arrives then
    // belongs to the openvpn being replaced.
    agent->onRestoreDns = [&] {
        // Runs inside connectVpn, on this thread. The fake agent clears the hook before calling
        // it, so a second DNS restore would not run it again.
        couldStart = protocol->canStartVpn();
        // In ErrorTable these codes lead to startVpn and retry:106. Acting on them here would
        // start or retry on top of the launch in progress.
        protocol->managementInterfaceError(PvpnErrorTunnelAborted);
        protocol->managementInterfaceError(PvpnErrorMissingData);
    };
    ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
    EXPECT_FALSE(couldStart) << "no start while launching";
    EXPECT_TRUE(log.contains("Ignore 111 because vpn is starting now"));
    EXPECT_TRUE(log.contains("Ignore 106 because vpn is starting now"));
    // The connect writes entries of its own, so the journal is searched for the unwanted ones
    // instead of being expected empty.
    EXPECT_EQ(journal->count("startVpn"), 0u);
    EXPECT_TRUE(journal->withPrefix("retry:").empty());
    // The launching mark must be gone once connectVpn returns; if it stayed, later starts would be
    // refused and later errors ignored.
    EXPECT_TRUE(protocol->canStartVpn());
}

// The helper's report of openvpn's end, from the helper client's thread.
TEST_F(ProtocolFixture, TerminationTable)
{
    struct Row {
        const char* name;
        VELVpnState state;
        bool manuallyOff;
        // The pid and exit code the helper reports. The launched openvpn is 4242, so 999 stands
        // for an older one.
        int32_t pid;
        int32_t exitCode;
        Effects expected;
        const char* logged;
    };
    // Exit code 1 restarts at once while connected, but leads to a retry while connecting. The
    // retry carries 0 and not the exit code. A manual switch-off wins over the connected state:
    // the end is then expected and gives state 4004.
    const Row rows[] = {
        {"another pid", VELVpnState::VpnConnected, false, 999, 1, {}, "Ignore termination of previous OpenVPN instance"},
        {"error while connected: a restart", VELVpnState::VpnConnected, false, 4242, 1, {"startVpn"},
         "openvpn exited with error, restarting"},
        {"clean exit while connected: a retry", VELVpnState::VpnConnected, false, 4242, 0, {"retry:0"},
         "Autoretrying because it seems like VPN should be ON but it exited"},
        {"error while connecting: a retry", VELVpnState::VpnConnecting, false, 4242, 1, {"retry:0"},
         "Autoretrying because it seems like VPN should be ON but it exited"},
        {"user switched off", VELVpnState::VpnConnected, true, 4242, 0, {"state:4004"}, "exit code:0"},
        {"already off", VELVpnState::VpnOff, false, 4242, 1, {"state:4004"}, "exit code:1"},
    };
    makeProtocol();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts the agent back to a state fit for connecting, since the previous row may have left
        // it off or manually switched off. Each row launches anew because a matching report clears
        // the stored pid, and a further report for 4242 would no longer match.
        agent->state = VELVpnState::VpnConnecting;
        agent->manuallyOff = false;
        ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
        ASSERT_EQ(protocol->openVpnPid(), 4242);
        effects();
        // Set after the connect, so that no state written during the connect can replace the one
        // the row is about.
        agent->state = row.state;
        agent->manuallyOff = row.manuallyOff;
        const size_t before = log.count(row.logged);
        // The callback runs on a separate thread that is joined before this returns, so whatever
        // it scheduled is already queued for runTasks().
        helper->reportTermination(row.pid, row.exitCode);
        runTasks();
        EXPECT_EQ(effects(), row.expected);
        EXPECT_GT(log.count(row.logged), before) << log.text();
        // A matching report resets the pid to 0; one for 999 leaves 4242 in place, as that openvpn
        // still counts as running.
        EXPECT_EQ(protocol->openVpnPid(), row.pid == 4242 ? 0 : 4242);
    }
}

// A report that reaches an object no longer current, or one that is gone,
// changes nothing.
TEST_F(ProtocolFixture, TerminationReportsOutliveTheirObject)
{
    makeProtocol();
    ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
    effects();
    // The report is for the right pid and an error exit, which would otherwise call for a retry.
    // The agent's refusal is what stops it.
    agent->current = nullptr;
    helper->reportTermination(4242, 1);
    runTasks();
    EXPECT_TRUE(log.contains("Operations not allowed for this protocol"));
    EXPECT_EQ(effects(), Effects{});

    agent->current = protocol.get();
    ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
    effects();
    // The helper outlives the object and still holds its callback, which reportTermination
    // requires to be set. The callback must notice by itself that its object is gone, without
    // touching it or asking the agent, whose current pointer is now stale.
    protocol.reset();
    helper->reportTermination(4242, 1);
    runTasks();
    EXPECT_EQ(effects(), Effects{}) << "the callback finds the object gone";
}

// openvpn's management connection closes and its process is gone (the fake
// pid names none): the helper's report, when it comes within the grace
// time, decides as always; without one the end counts as a failure of
// unknown code once the grace time is over, and only then.
TEST_F(ProtocolFixture, AnEndTheHelperNeverReportsIsHandledAfterTheGraceTime)
{
    struct Row {
        const char* name;
        VELVpnState state;
        bool reported;
        // What must follow once the grace time is over. For the reported row that is nothing, as
        // its restart has been seen before.
        Effects expected;
    };
    const Row rows[] = {
        {"unreported while connected: a restart", VELVpnState::VpnConnected, false, {"startVpn"}},
        {"unreported while connecting: a retry", VELVpnState::VpnConnecting, false, {"retry:0"}},
        {"reported in time: the report alone", VELVpnState::VpnConnected, true, {}},
    };
    makeProtocol();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        agent->state = VELVpnState::VpnConnecting;
        ASSERT_TRUE(protocol->connectVpn(site("de1"), ""));
        // A failed ASSERT inside a helper function leaves that function alone; the wrapper makes
        // it end this test as well.
        ASSERT_NO_FATAL_FAILURE(connectPeer());
        agent->state = row.state;
        effects();
        const size_t unreported = log.count("openvpn ended without the helper's report, pid:4242");
        ASSERT_NO_FATAL_FAILURE(closePeerAndWaitForTheEnd());
        // Handles the disconnection, so that the wait begins before the manual clock is moved.
        // Advancing the clock first would leave nothing for it to expire.
        runTasks();
        if (row.reported) {
            helper->reportTermination(4242, 1);
            runTasks();
            // Read here so that the empty list expected later proves that the grace time doesn't
            // bring a second restart.
            EXPECT_EQ(effects(), Effects{"startVpn"});
        }
        // 4900 ms and then 200 more make 5100, so the wait must end between 4.9 and 5.1 seconds
        // after the disconnection.
        clock->advanceMs(4900);
        runTasks();
        EXPECT_EQ(effects(), Effects{}) << "within the grace time";
        clock->advanceMs(200);
        runTasks();
        EXPECT_EQ(effects(), row.expected);
        // The bool adds one when there was no report and zero when there was: the message belongs
        // to the unreported end alone.
        EXPECT_EQ(log.count("openvpn ended without the helper's report, pid:4242"), unreported + !row.reported)
            << log.text();
        EXPECT_EQ(protocol->openVpnPid(), 0);
    }
}

TEST_F(ProtocolFixture, GatewayAndNetworkEvents)
{
    makeProtocol();
    // The gateway calls go straight to the object; the peer is needed for the BYTECOUNT line
    // further down.
    connectPeer();
    protocol->handleAddedGateway(0xC0A80101);
    EXPECT_EQ(effects(), Effects{"health:20000"});
    protocol->handleRemovedGateway();
    EXPECT_EQ(effects(), Effects{"health:20000"});

    protocol->changeRoutesHandled(0, 0xC0A80101, 0xC0A80102);
    EXPECT_EQ(protocol->gatewayAddress(), 0xC0A80102u);
    EXPECT_EQ(effects(), (Effects{"dns:change", "captive:0"}));
    EXPECT_TRUE(log.contains("Given Gateway name: 192.168.1.1 Stored Gateway name:192.168.1.2 Given Gateway "
                             "Addr:3232235777 Stored Gateway Addr:3232235778 ret:0"))
        << log.text();

    protocol->networkChangeHandled();
    // The address list is refreshed before the health check is asked for, and the check comes
    // after 5000 ms instead of the 20000 of a gateway event.
    EXPECT_EQ(effects(), (Effects{"updateAddresses", "health:5000"}));
    play(">BYTECOUNT:1024,2048\n");
    EXPECT_EQ(effects(), Effects{"traffic:1024/2048"});

    // Without the peer-id feature a new address restarts the tunnel; with it
    // the gateway events do the work.
    protocol->handleIpAddressChanged();
    // The state goes to 4003 before DNS is restored, the reverse of the order after a RECONNECTING
    // line.
    EXPECT_EQ(effects(), (Effects{"state:4003", "dns:restore"}));
    settings->setBoolValue("OverrideIsOpenVpnPeerIdEnabled", true);
    protocol->handleIpAddressChanged();
    EXPECT_EQ(effects(), Effects{});
    EXPECT_TRUE(log.contains("gatewayAdded/gatewayRemoved should handle this"));
}

} // namespace
} // namespace protocoltest
