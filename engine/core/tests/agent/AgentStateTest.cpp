// The agent's state machine, connect, retry and disconnect logic, protocol
// selection and status events, against recording neighbours and real
// settings files, on a hand-driven scheduler clock.
#include "engine/core/tests/agent/AgentFixture.h"
#include "engine/core/tests/agent/AgentNetworkFixture.h"

#include "engine/core/VELAgentPrivate.h"

using namespace agenttest;

// Events, setting writes, DNS, route monitor and protocol calls land in one shared journal, so the
// test can check the order between neighbours and not only how often each was called.
TEST_F(AgentFixture, ConnectTunnelUpAndDisconnectRunInOrderWithEventsAndSettingMirror)
{
    startAgent();
    EXPECT_EQ(storedState(), "not_started");

    agent->uiConnectVpn("de1");
    EXPECT_EQ(agent->vpnState(), kConnecting);
    EXPECT_EQ(udp().connects, 1);
    EXPECT_EQ(provisioning->countCalls("config:uploadIfNeeded"), 0u) << "not while connecting";
    ASSERT_TRUE(udp().reportTunnelUp());
    EXPECT_EQ(agent->vpnState(), kConnected);
    EXPECT_EQ(provisioning->countCalls("config:uploadIfNeeded"), 1u) << "a due configuration upload once connected";
    agent->uiDisconnectVpn();
    EXPECT_EQ(agent->vpnState(), kOff);
    EXPECT_EQ(provisioning->countCalls("config:uploadIfNeeded"), 1u);

    // Each change: the client event first, then the setting mirror.
    const std::vector<std::string> expected = {
        R"(event:{"vpn_status_changed":{"selected_site":{"id":"de1"},"state":4003}})",
        "setting:CurrentVpnState=connecting",
        R"(event:{"vpn_status_changed":{"selected_site":{"id":"de1"},"state":4005}})",
        "setting:CurrentVpnState=connected",
        R"(event:{"vpn_status_changed":{"selected_site":{"id":"de1"},"state":4004}})",
        "setting:CurrentVpnState=off",
    };
    // Only client events and the state setting are picked out, because the journal also holds
    // calls from other neighbours. Comparing the whole filtered list then catches a missing, extra
    // or swapped entry.
    std::vector<std::string> observed;
    for (const auto& e : journal->entries())
        if (e.rfind("event:", 0) == 0 || e.rfind("setting:CurrentVpnState", 0) == 0)
            observed.push_back(e);
    EXPECT_EQ(observed, expected);
    EXPECT_EQ(storedState(), "off");

    // Connected applied DNS and started the route monitor; off restored DNS
    // after the protocol disconnected.
    const auto all = journal->entries();
    // Yields the index of the first match, or the journal's size when the entry never appeared. An
    // absent left-hand entry therefore fails the comparisons below.
    auto at = [&](const std::string& entry) { return std::find(all.begin(), all.end(), entry) - all.begin(); };
    EXPECT_LT(at("dns:setup"), at("monitor:start"));
    EXPECT_LT(at("proto1:disconnect"), at("dns:restore"));
    EXPECT_EQ(journal->count("ks:initial=1"), 0u) << "the first connect comes from not-started";
    // The journal is not cleared in between, so the count going from 0 to 1 ties the
    // initial-blocking mark to this second connect, which starts from off.
    agent->uiConnectVpn("de1");
    EXPECT_EQ(journal->count("ks:initial=1"), 1u) << "connecting from off marks the first blocking";
}

TEST_F(AgentFixture, RepeatedStateRerunsSideEffectsWithoutEventOrSettingWrite)
{
    startAgent();
    agent->uiConnectVpn("de1");
    // Drops what the connect itself recorded, so the counts below belong to the repeated call
    // alone.
    journal->clear();
    // The state is already connecting. The kill switch start and the monitor stop run again, while
    // the event and the setting write depend on a real change.
    agent->setVpnState(kConnecting);
    EXPECT_EQ(journal->withPrefix("event:").size(), 0u);
    EXPECT_EQ(journal->withPrefix("setting:").size(), 0u);
    EXPECT_EQ(journal->count("ks:start ikev2=0"), 1u);
    EXPECT_EQ(journal->count("monitor:stop"), 1u);
}

TEST_F(AgentFixture, ReconnectFromConnectedRestoresDnsAndConnectedResetsRetryBudget)
{
    startAgent();
    agent->uiConnectVpn("de1");
    ASSERT_TRUE(udp().reportTunnelUp());
    // Makes the retry's connect call fail. tryVpnReconnect still returns true: its result says
    // that a retry was made or queued, not that the connect call succeeded.
    udp().connectResult = false;
    ASSERT_TRUE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
    EXPECT_EQ(agent->autoRetryCount(), 1);
    journal->clear();
    agent->setVpnState(kConnecting);
    EXPECT_EQ(journal->count("dns:restore"), 0u) << "already connecting: no second restore";
    agent->setVpnState(kConnected);
    // This is the step from connected to connecting, the one that undoes the tunnel's DNS. The
    // earlier repeat of connecting added no restore, so the total since the clear is exactly one.
    agent->setVpnState(kConnecting);
    EXPECT_EQ(journal->count("dns:restore"), 1u);
    agent->setVpnState(kConnected);
    // The failed retry above raised the count to 1. Reaching connected brings it back to 0, so a
    // later drop starts with the full retry budget.
    EXPECT_EQ(agent->autoRetryCount(), 0);
}

// Each row puts one obstacle in the way of startVpn() and checks the resulting state, the error
// event and whether a later attempt is queued. No row may reach the protocol at first.
TEST_F(AgentFixture, ConnectRefusals)
{
    struct Row {
        const char* name;
        // Runs after the agent has started and a site is selected, so a row can undo either of
        // them.
        std::function<void(AgentFixture&)> arrange;
        VELVpnState state;
        int error; // 0: none sent
        bool delayed;
    };
    // A missing site is an error the user has to resolve, so it ends at off with an event. Having
    // only link-local addresses is treated as temporary: the state stays connecting, no error is
    // sent and a delayed attempt is queued. A stopped agent refuses silently.
    const std::vector<Row> rows = {
        {"no site", [](AgentFixture& f) { f.agent->setCurrentSite(VELSiteConfigPriv()); }, kOff,
         PvpnAgent::kErrorNoCurrentSite, false},
        {"only link-local addresses",
         [](AgentFixture& f) {
             f.addresses->addresses = {{"169.254.3.4", "eth0", 0}, {"fe80::1", "eth0", 1}};
         },
         kConnecting, 0, true},
        {"shutting down", [](AgentFixture& f) { f.agent->stop(); }, kOff, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // GoogleTest calls SetUp and TearDown once per test, not per row. Rebuilding by hand keeps
        // connect counts, queued tasks and settings of one row out of the next.
        TearDown();
        SetUp();
        startAgent();
        agent->setCurrentSite(provisioning->getSiteConfigById("de1"));
        row.arrange(*this);
        // Forgets events from start-up and from the arrangement, so the error count below covers
        // startVpn() only.
        events->sent.clear();
        EXPECT_FALSE(agent->startVpn());
        EXPECT_EQ(agent->vpnState(), row.state);
        EXPECT_EQ(udp().connects, 0);
        const auto errors = events->events("error");
        // Must be an ASSERT: it stops the test before errors[0] is read from an empty list.
        ASSERT_EQ(errors.size(), row.error ? 1u : 0u);
        if (row.error) {
            EXPECT_EQ(errors[0].at("error"), row.error);
            EXPECT_EQ(errors[0].at("has_site_list"), false);
        }
        EXPECT_EQ(scheduler->hasTask("delayedconnecting"), row.delayed);
        if (row.delayed) {
            // A usable address has to appear before the timer fires, since the delayed attempt
            // meets the same address check. The steps of 9999 and 1 ms then pin the delay to 10000
            // ms exactly.
            addresses->addresses = {{"10.0.0.5", "eth0", 0}};
            advance(9999);
            EXPECT_EQ(udp().connects, 0);
            advance(1);
            EXPECT_EQ(udp().connects, 1) << "the delayed connect runs after 10000 ms";
        }
    }
}

// With a limit of 5 and a protocol budget of 2, the expected course is two immediate retries,
// three delayed ones and a refused sixth.
TEST_F(AgentFixture, RetriesStartAtOnceThenBackOffAndStopAtBudget)
{
    settings->setIntValue("MaxVpnAutoRetries", 5);
    startAgent();
    udp().budget = 2;
    agent->uiConnectVpn("de1");
    udp().connectResult = false;
    // Taken after the first, successful connect, so the counts below contain retries only.
    const int before = udp().connects;

    // Within the protocol's budget: immediate.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
        EXPECT_EQ(udp().connects, before + i);
        // A failing connect call queues its own asynchronous reconnect. It is removed here,
        // otherwise it could use up retries that this loop means to count itself.
        scheduler->cancelTasks("vpnreconnectasync");
    }
    // Beyond it: min(120000, n × 5000) + 2000..12000 ms, n counting from 1.
    // The delayed connect call itself succeeds, so each step is one retry.
    udp().connectResult = true;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const int connectsBefore = udp().connects;
        ASSERT_TRUE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
        EXPECT_EQ(udp().connects, connectsBefore);
        EXPECT_TRUE(agent->isDelayedConnecting());
        EXPECT_EQ(agent->vpnState(), kConnecting);
        // Stops 1 ms short of the earliest moment. For n = 1 that is 6999 ms, for n = 3 it is
        // 16999 ms.
        advance(n * 5000 + 2000 - 1);
        EXPECT_EQ(udp().connects, connectsBefore) << "not before the lower bound";
        // Adds the 1 ms held back and the 10000 ms width of the random part. For n = 1 the total
        // is 17000 ms, which equals 5000 + 12000, so the connect must have run whatever was drawn.
        advance(10001);
        EXPECT_EQ(udp().connects, connectsBefore + 1) << "by the upper bound";
        scheduler->cancelTasks("vpnreconnectasync");
        if (agent->autoRetryCount() == 5)
            break;
    }
    ASSERT_EQ(agent->autoRetryCount(), 5);
    events->sent.clear();
    // The sixth request finds the count at its limit of 5. It returns false, turns the VPN off and
    // reports the very code it was called with.
    EXPECT_FALSE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
    EXPECT_EQ(agent->vpnState(), kOff);
    ASSERT_EQ(events->events("error").size(), 1u);
    EXPECT_EQ(events->events("error")[0].at("error"), PvpnAgent::kErrorConnectCallFailed);
}

// Three things decide whether a retry is made: the error code, the retry limit and the kill
// switch. Each row repeats one code and counts how many calls were accepted.
TEST_F(AgentFixture, GiveUpRules)
{
    struct Row {
        const char* name;
        bool killswitch;
        int code;
        int attempts;      // calls made with the code
        int lastSucceeds;  // how many of them retry
        // Stored as the retry limit. The rows with 200 set it far above the number of calls, so
        // that the error code alone decides there.
        int maxRetries;
    };
    // The kill switch lifts the retry limit, as the last row shows with 4 accepted calls against a
    // limit of 2. It does not lift the refusal of code 112.
    const std::vector<Row> rows = {
        {"106 never retries", false, PvpnAgent::kErrorMissingData, 1, 0, 200},
        {"112 never retries, kill switch or not", true, PvpnAgent::kErrorFatalConnect, 1, 0, 200},
        {"113 retries four times", false, PvpnAgent::kErrorRepeatedConnect, 5, 4, 200},
        {"budget of two", false, PvpnAgent::kErrorConnectCallFailed, 3, 2, 2},
        {"kill switch keeps retrying past the budget", true, PvpnAgent::kErrorConnectCallFailed, 4, 4, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        settings->setIntValue("MaxVpnAutoRetries", row.maxRetries);
        settings->setBoolValue("KillSwitchEnabled", row.killswitch);
        startAgent();
        agent->uiConnectVpn("de1");
        int retried = 0;
        for (int i = 0; i < row.attempts; ++i) {
            // The bool result adds 0 or 1, so the sum is the number of accepted retries.
            retried += agent->tryVpnReconnect(row.code);
            // Removes a queued delayed connect, so each call is decided with none pending.
            scheduler->cancelTasks("delayedconnecting");
        }
        EXPECT_EQ(retried, row.lastSucceeds);
        // A row gives up when its last call is refused. Code 113 has 4 of 5 accepted, so it ends
        // at off with one error; the last row has 4 of 4, so it stays out of off and sends none.
        const bool gaveUp = row.lastSucceeds < row.attempts;
        EXPECT_EQ(agent->vpnState() == kOff, gaveUp);
        EXPECT_EQ(events->events("error").size(), gaveUp ? 1u : 0u);
    }
}

TEST_F(AgentFixture, RetryWaitsForUnresolvedGatewaysAndForWakeUp)
{
    startAgent();
    agent->uiConnectVpn("de1");
    // Holds back a retry that would otherwise start at once. The flag is never set back, so the
    // connect after 5000 ms shows that the wait is a single delay and not a condition that must
    // clear first.
    killswitch->allowedAddresses = false;
    const int before = udp().connects;
    ASSERT_TRUE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
    advance(4999);
    EXPECT_EQ(udp().connects, before);
    advance(1);
    EXPECT_EQ(udp().connects, before + 1);

    // Sets the sleep flag directly, without going through a suspend notification.
    agent->privatePart().mSleepState = true;
    ASSERT_TRUE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
    // A whole day is far beyond the longest back-off of 132000 ms (120000 + 12000), so an ordinary
    // delay cannot explain the missing connect. The task is still in the scheduler afterwards,
    // held and not dropped.
    advance(24LL * 3600 * 1000);
    EXPECT_EQ(udp().connects, before + 1) << "a retry decided while asleep waits for the wake-up";
    EXPECT_TRUE(scheduler->hasTask("delayedconnecting"));
}

TEST_F(AgentFixture, TenthQuickConnectIsThrottled)
{
    startAgent();
    agent->setCurrentSite(provisioning->getSiteConfigById("de1"));
    // Nine connects, 1000 ms apart, are let through. The tenth call comes 9 s after the first and
    // is put off.
    for (int i = 1; i <= 9; ++i) {
        ASSERT_TRUE(agent->startVpn()) << i;
        clock->advanceMs(1000);
    }
    EXPECT_FALSE(agent->startVpn());
    EXPECT_EQ(udp().connects, 9);
    EXPECT_TRUE(agent->isDelayedConnecting());
    // First throttled attempt: 2000 ms plus 50..2000 ms. When it runs it is
    // still within the window, so it is throttled again, for longer.
    VELTest::LogCapture log;
    // The earliest possible run is at 2000 + 50 = 2050 ms, so nothing may happen at 2049. The next
    // step reaches 4000 ms, the latest possible run.
    advance(2049);
    EXPECT_FALSE(log.contains(OM::LogInfo, "starting via timer"));
    advance(1951);
    EXPECT_TRUE(log.contains(OM::LogInfo, "starting via timer"));
    EXPECT_EQ(udp().connects, 9);
    // The log capture began after the first throttled attempt, so this line can only come from the
    // timer's attempt being delayed again.
    EXPECT_TRUE(log.contains(OM::LogInfo, "Delaying connecting due too frequent attempt by"));
    // Once the window has passed, the connect goes through.
    advance(20000);
    EXPECT_EQ(udp().connects, 10);
}

TEST_F(AgentFixture, FailedConnectCallsQueueOneAsyncReconnect)
{
    startAgent();
    agent->setCurrentSite(provisioning->getSiteConfigById("de1"));
    udp().connectResult = false;
    EXPECT_FALSE(agent->startVpn());
    EXPECT_FALSE(agent->startVpn());
    // cancelTasks returns how many tasks it removed. Two failed calls leave one, so the second
    // failure found a reconnect already queued and added none.
    EXPECT_EQ(scheduler->cancelTasks("vpnreconnectasync"), 1);
}

TEST_F(AgentFixture, ProtocolSetFollowsBackendFlags)
{
    struct Row {
        const char* name;
        bool ipsecSupported;
        bool ipsecDisabled;
        bool tcpDisabled;
        std::vector<int> types;
        std::vector<int> supported; // sent to clients, by descending priority
    };
    // Type 1 is in each row. Type 3 needs IPsec to be both supported and not disabled by the
    // backend, and type 4 goes when the backend disables TCP. Clients receive a different order
    // from the internal one: {1, 3, 4} is sent as {1, 4, 3}.
    const std::vector<Row> rows = {
        {"all three", true, false, false, {1, 3, 4}, {1, 4, 3}},
        {"udp and ikev2", true, false, true, {1, 3}, {1, 3}},
        {"no ipsec support", false, false, false, {1, 4}, {1, 4}},
        {"backend disables both", true, true, true, {1}, {1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        settings->setBoolValue("OverrideIsIpSecSupported", row.ipsecSupported);
        provisioning->ipsecDisabled = row.ipsecDisabled;
        provisioning->tcpDisabled = row.tcpDisabled;
        // Built and started here directly, because the events that start() sends are part of what
        // is checked.
        agent = std::make_unique<PvpnAgent>(scheduler, collaborators());
        ASSERT_TRUE(agent->start());
        EXPECT_EQ(agent->protocolTypes(), row.types);
        const auto statuses = events->events("current_service_status");
        // Rows that end with more than one type expect one status from start(). The row left with
        // type 1 alone expects none, which is why the list is tested for being empty before it is
        // read.
        ASSERT_EQ(statuses.size(), row.types.size() > 1 ? 1u : 0u);
        if (!statuses.empty()) {
            EXPECT_EQ(statuses[0].at("supported_vpn_protocols").get<std::vector<int>>(), row.supported);
        }

        // Unchanged inputs: nothing changes, nothing is sent.
        events->sent.clear();
        agent->updateAvailableVpnProtocols();
        EXPECT_EQ(agent->protocolTypes(), row.types);
        EXPECT_TRUE(events->sent.empty());
    }
}

TEST_F(AgentFixture, RemovingAProtocolSwitchesToUdpAndOnlyTheCurrentProtocolMovesTheState)
{
    startAgent();
    // The choice takes effect at once and is also stored, as the setting read below shows.
    agent->uiSetVpnProtocol(4);
    ASSERT_EQ(agent->currentProtocolType(), 4);
    EXPECT_EQ(settings->getIntValue("VpnProtocol", 0), 4);
    agent->uiConnectVpn("de1");
    // The report is refused because it comes from a protocol that is not the current one.
    // Otherwise a stray report from UDP could mark a TCP connection as up.
    EXPECT_FALSE(udp().reportTunnelUp()) << "UDP is not current";
    EXPECT_EQ(agent->vpnState(), kConnecting);

    provisioning->tcpDisabled = true;
    // Takes away the protocol in use during a connect. The agent falls back to type 1 and connects
    // again, so the state stays connecting, and the UDP report refused above is now accepted.
    agent->updateAvailableVpnProtocols();
    EXPECT_EQ(agent->currentProtocolType(), 1);
    EXPECT_EQ(agent->protocolTypes(), std::vector<int>{1});
    EXPECT_EQ(agent->vpnState(), kConnecting) << "reconnected with OpenVPN over UDP";
    EXPECT_TRUE(udp().reportTunnelUp());
}

TEST_F(AgentFixture, ProtocolInitFailureFailsStartOrIsLeftOut)
{
    // Type 1 is the one protocol the agent cannot do without, so its failed initialisation fails
    // start(). The same failure for type 4 below only shortens the list.
    factory->failInit[1] = true;
    startAgent(false);

    TearDown();
    SetUp();
    factory->failInit[4] = true;
    startAgent();
    EXPECT_EQ(agent->protocolTypes(), std::vector<int>{1});
}

// A type the build has no protocol for: the agent keeps none for it and a
// client's choice of it falls back to OpenVPN over UDP; without OpenVPN over
// UDP there is no agent at all.
TEST_F(AgentFixture, ProtocolTheBuildCannotMakeIsLeftOut)
{
    // Differs from a failed initialisation: here the factory yields no protocol object for the
    // type at all.
    factory->cannotMake = {4};
    startAgent();
    EXPECT_EQ(agent->protocolTypes(), std::vector<int>{1});
    agent->uiSetVpnProtocol(4);
    agent->uiConnectVpn("de1");
    EXPECT_EQ(agent->vpnState(), kConnecting);
    EXPECT_TRUE(udp().reportTunnelUp()) << "the connect went to OpenVPN over UDP";
    EXPECT_EQ(agent->vpnState(), kConnected);

    TearDown();
    SetUp();
    factory->cannotMake = {1};
    // Without type 1 the constructor itself throws, so start() is never reached. When type 1
    // exists but fails to initialise, construction succeeds and start() returns false.
    EXPECT_THROW(PvpnAgent(scheduler, collaborators()), std::invalid_argument);
}

TEST_F(AgentFixture, StartFailures)
{
    struct Row {
        const char* name;
        std::function<void(AgentFixture&)> arrange;
        bool sendsError105;
    };
    // A failed IPC server expects no error event, since that server is the channel the event would
    // use. A provisioning failure leaves the channel usable, so error 105 is sent.
    const std::vector<Row> rows = {
        {"client IPC server", [](AgentFixture& f) { f.events->startResult = false; }, false},
        {"provisioning set-up", [](AgentFixture& f) { f.provisioning->beginSetupResult = false; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        row.arrange(*this);
        agent = std::make_unique<PvpnAgent>(scheduler, collaborators());
        EXPECT_FALSE(agent->start());
        const auto errors = events->events("error");
        ASSERT_EQ(errors.size(), row.sendsError105 ? 1u : 0u);
        if (row.sendsError105) {
            EXPECT_EQ(errors[0].at("error"), PvpnAgent::kErrorSetupFailed);
        }
    }
}

TEST_F(AgentFixture, ServiceStatusCarriesSettingsAndConvertsProtocol)
{
    settings->setBoolValue("TrackingProtection", true);
    settings->setLongLongValue("TrafficCounterIn", 1000);
    settings->setLongLongValue("TrafficCounterOut", 234);
    settings->setLongLongValue("AntiTrackingCounter", 7);
    settings->setIntValue("VpnProtocol", 2); // names no protocol object
    startAgent();
    agent->setCurrentSite(provisioning->getSiteConfigById("us2"));
    agent->notifyCurrentServiceStatus();
    const auto statuses = events->events("current_service_status");
    ASSERT_EQ(statuses.size(), 1u);
    const auto& s = statuses[0];
    EXPECT_EQ(s.at("tracking_protection_enabled"), true);
    // The two stored directions are added: 1000 + 234.
    EXPECT_EQ(s.at("bytes_transferred"), 1234);
    EXPECT_EQ(s.at("protection_statistics").at("tracking_attempts"), 7);
    EXPECT_EQ(s.at("selected_site").at("id"), "us2");
    EXPECT_EQ(s.at("current_vpn_protocol"), 0) << "type 2 is sent as 0";
    // Selecting a site does not move the state, so an agent that has never connected still reports
    // not started.
    EXPECT_EQ(s.at("state"), PvpnAgent::kVpnStateNotStarted);
}

TEST_F(AgentFixture, WithoutClientsNothingIsSent)
{
    startAgent();
    // The clients go away after start-up. The calls below then cover status, errors, request
    // results, raw events, state changes and exit, and none of them may send anything.
    events->clients = 0;
    agent->notifyCurrentServiceStatus();
    agent->notifyError(PvpnAgent::kErrorSetupFailed);
    agent->notifyServerRequestFailure("r1", 122, 0);
    agent->notifyConnectionRestored();
    agent->uiConnectVpn("de1");
    agent->exitService();
    EXPECT_TRUE(events->sent.empty());
    EXPECT_EQ(storedState(), "off") << "the settings mirror does not depend on clients";
}

TEST_F(AgentFixture, RawEventsAndRequestCompletion)
{
    startAgent();
    agent->notifyServerRequestFailure("r1", 122, 0);
    agent->notifyConnectionRestored();
    // A failed request is also reported as completed. The client matches it by request id.
    ASSERT_EQ(events->events("server_request_completed").size(), 1u);
    EXPECT_EQ(events->events("server_request_completed")[0].at("request_id"), "r1");
    // This event goes out as ready-made text and not as a built event, so it is looked up in the
    // journal under the raw prefix.
    EXPECT_EQ(journal->count(R"(raw:{"connection_restored":true})"), 1u);
}

TEST_F(AgentFixture, TrafficCountingSkipsConnectingAndSurvivesCounterRestart)
{
    startAgent();
    agent->uiConnectVpn("de1");
    // Leaves the totals alone but still becomes the baseline. The next reading of 6000 therefore
    // adds 1000 and not 6000, and 800 adds 100 and not 800.
    agent->updateTrafficCount(5000, 700);
    EXPECT_EQ(settings->getLongLongValue("TrafficCounterIn"), 0) << "connecting changes no total";
    ASSERT_TRUE(udp().reportTunnelUp());
    agent->updateTrafficCount(6000, 800);
    // Both values are below the previous reading, which is taken as a restart from zero. The
    // readings are added whole, 100 and 50, where a plain difference would be negative.
    agent->updateTrafficCount(100, 50); // the tunnel's counters started again
    EXPECT_EQ(settings->getLongLongValue("TrafficCounterIn"), 1000 + 100);
    EXPECT_EQ(settings->getLongLongValue("TrafficCounterOut"), 100 + 50);
    // The totals 1100 in and 150 out are sent to clients as one sum.
    EXPECT_EQ(events->events("traffic_update").back().at("bytes"), 1250);
}

TEST_F(AgentFixture, HealthCheckFollowsFirstConnectAfterSleep)
{
    startAgent();
    agent->uiConnectVpn("de1");
    // Set by hand in place of a real sleep and wake. Tunnel-up uses the flag once and clears it,
    // so later connects do not queue a check because of the same wake.
    agent->privatePart().mCheckHealthAfterConnect = true;
    ASSERT_TRUE(udp().reportTunnelUp());
    EXPECT_FALSE(agent->privatePart().mCheckHealthAfterConnect);
    // The refused second request does not move the queued check, which still runs 5000 ms after
    // tunnel-up.
    EXPECT_FALSE(agent->doConnectionHealthCheckAsync(5000)) << "one check is already queued";
    advance(4999);
    EXPECT_EQ(provisioning->healthChecks, 0);
    advance(1);
    EXPECT_EQ(provisioning->healthChecks, 1);
    EXPECT_EQ(agent->healthCheckState(), 2);
}

TEST_F(AgentFixture, ExitTellsClientsStopsAndReleasesTheProtocol)
{
    startAgent();
    agent->uiConnectVpn("de1");
    agent->mainThreadRequestServiceExit();
    agent->mainThreadRequestServiceExit();
    // Cancelling both counts the queued exits and removes the one found, so the exit below runs
    // only through the direct call.
    EXPECT_EQ(scheduler->cancelTasks("serviceexit"), 1) << "a second request while one is queued is dropped";
    agent->exitService();
    EXPECT_EQ(journal->count(R"(raw:{"terminate":true})"), 1u);
    EXPECT_TRUE(agent->isShuttingDown());
    EXPECT_EQ(agent->vpnState(), kOff);
    // The exit begins with the protocol still connecting. It must be released exactly once on the
    // way down.
    EXPECT_EQ(journal->count("proto1:release"), 1u);
    EXPECT_FALSE(agent->startVpn()) << "a stopped agent refuses to connect";
}

// Going off and stopping end the captive-portal check they find running, so
// its result cannot push a portal error for a VPN that is no longer wanted;
// stopping also ends the address watcher, going off keeps it (address
// changes at off still restore DNS).
TEST_F(AgentNetworkFixture, OffAndStopEndTheRunningCaptiveCheckAndStopEndsTheAddressWatcher)
{
    struct Row {
        const char* name;
        std::function<void(PvpnAgent&)> act;
        bool resultDelivered;
        std::vector<int> errors;
        int watchStops;
    };
    // The first two rows are the counterpart: with the VPN still wanted, the same check result is
    // delivered and raises the portal error. Only the stop row may end the address watcher.
    const std::vector<Row> rows = {
        {"still connecting", [](PvpnAgent&) {}, true, {PvpnAgent::kErrorCaptivePortal}, 0},
        {"connected", [this](PvpnAgent&) { ASSERT_TRUE(net().reportTunnelUp()); }, true,
         {PvpnAgent::kErrorCaptivePortal}, 0},
        {"user disconnect", [](PvpnAgent& a) { a.uiDisconnectVpn(); }, false, {}, 0},
        {"off set directly", [](PvpnAgent& a) { a.setVpnState(kOff); }, false, {}, 0},
        {"agent stop", [](PvpnAgent& a) { a.stop(); }, false, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startNetAgent();
        // The post-start step starts the address watcher, whose stop is counted further down.
        ASSERT_TRUE(agent->privatePart().handlePostStart(VELClientInitializationParams()));
        ASSERT_EQ(addresses->watchStarts, 1);
        provisioning->credentials = IVELAgentProvisioning::kCredentialsReady;
        agent->uiConnectVpn("de1");
        ASSERT_TRUE(agent->checkCaptivePortalIfNeeded(0));
        row.act(*agent);
        // Drops the events of connecting and of the row's action, leaving only what the check's
        // result causes.
        events->sent.clear();
        EXPECT_EQ(captive->completeLastCheck(true, false), row.resultDelivered);
        EXPECT_EQ(errors(), row.errors);
        // The check object must be gone in each row, whether its result was delivered or the check
        // was ended early.
        EXPECT_EQ(agent->privatePart().mCaptivePortalDetection, nullptr);
        EXPECT_EQ(addresses->watchStops, row.watchStops);
        // The agent is destroyed before the counters are reset, so a watcher stop during
        // destruction cannot count towards the next row.
        agent.reset();
        addresses->watchStarts = 0;
        addresses->watchStops = 0;
    }
}

TEST_F(AgentFixture, FirstStartSettingsAreWrittenOnce)
{
    startAgent();
    EXPECT_TRUE(settings->isPresent("ProductStartedFirstTime"));
    EXPECT_TRUE(settings->isPresent("ShouldShowSurvey1"));
    // The default passed is the opposite of the expected value, so a missing setting would fail.
    // The last check does the same with false.
    EXPECT_FALSE(settings->getBoolValue("TutorialCompletedMainScreenONButton", true));
    settings->setBoolValue("TutorialCompletedMainScreenONButton", true);
    // Only the agent is replaced. The settings stay, so the second start finds the first-start
    // mark and must not overwrite the changed value.
    agent.reset();
    startAgent();
    EXPECT_TRUE(settings->getBoolValue("TutorialCompletedMainScreenONButton", false)) << "left alone the second time";
}
