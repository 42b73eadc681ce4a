// The agent's reactions to network, routing, power and console-user
// changes, and its captive-portal policy, on a hand-driven scheduler clock
// with recording neighbours.
#include "engine/core/tests/agent/AgentNetworkFixture.h"

#include "common/UniqueFuncTask.h"
#include "engine/core/VELAgentPrivate.h"
#include "platform/power/InjectedPowerSource.h"
#include "platform/power/PowerMonitor.h"

using namespace agenttest;

namespace {
const VELIpAddressInfo kHome{"192.168.1.20", "eth0", 0};
const VELIpAddressInfo kCafe{"10.44.0.7", "wlan0", 0};
const VELIpAddressInfo kLinkLocal4{"169.254.3.4", "eth0", 0};
const VELIpAddressInfo kLinkLocal6{"fe80::1", "eth0", 1};

// Keeps the entries that start with one of the prefixes, in journal order, so that unrelated
// neighbours do not disturb a comparison.
std::vector<std::string> only(const std::vector<std::string>& entries, std::vector<std::string> prefixes)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        for (const auto& p : prefixes)
            if (e.rfind(p, 0) == 0) {
                out.push_back(e);
                // Stops after the first match, so an entry that fits two prefixes is not added
                // twice.
                break;
            }
    return out;
}
} // namespace

// The same notification leads to different work depending on the state: nothing before the first
// connect, an address check while connected, and a DNS restore once the VPN is off.
TEST_F(AgentNetworkFixture, InterfaceChangeDispatchesByStateAndDebounces)
{
    startNetAgent();
    agent->networkChecks().networkInterfacesChanged(); // not started: nothing to do
    EXPECT_FALSE(scheduler->hasTask("checkipinterfacechange"));
    EXPECT_FALSE(scheduler->hasTask("restoredns"));

    agent->uiConnectVpn("de1");
    ASSERT_TRUE(net().reportTunnelUp());
    addresses->addresses = {kHome, kCafe};
    agent->networkChecks().networkInterfacesChanged();
    advance(2000);
    agent->networkChecks().networkInterfacesChanged(); // a burst of changes moves the one check
    // The first notice alone would be due at 3000 ms. The second, at 2000 ms, moves the check to
    // 5000 ms: at 4999 nothing has happened, and at 5000 the protocol is told exactly once.
    advance(2999);
    EXPECT_EQ(journal->count("proto1:ipchanged"), 0u);
    advance(1);
    EXPECT_EQ(journal->count("proto1:ipchanged"), 1u);

    agent->uiDisconnectVpn();
    journal->clear();
    // With the VPN off there is no tunnel to check, so a DNS restore is queued instead and runs
    // after 1000 ms.
    agent->networkChecks().networkInterfacesChanged();
    EXPECT_TRUE(scheduler->hasTask("restoredns"));
    EXPECT_FALSE(scheduler->hasTask("checkipinterfacechange"));
    advance(1000);
    EXPECT_EQ(journal->count("dns:restore"), 1u);
}

// Each row connects with kHome as the known address and then swaps the list. Link-local addresses
// alone are not the same as an empty list: the former leads to no action, the latter still sets up
// DNS again.
TEST_F(AgentNetworkFixture, AddressCheckWhileConnectedDecidesByNewUsableAddresses)
{
    struct Row {
        const char* name;
        std::vector<VELIpAddressInfo> now;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"new address reconnects, then DNS again", {kHome, kCafe}, {"proto1:ipchanged", "dns:setup"}},
        {"same addresses only re-apply DNS", {kHome}, {"dns:setup"}},
        {"only link-local changes nothing", {kLinkLocal4, kLinkLocal6}, {}},
        {"no addresses re-apply DNS", {}, {"dns:setup"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before connecting, so "new" in each row means "not kHome".
        addresses->addresses = {kHome};
        connectNetAgent();
        addresses->addresses = row.now;
        agent->networkChecks().checkIpInterfaceChangeAfterDelay();
        // The check is due 3000 ms after the request, so this one step is enough to run it.
        advance(3000);
        EXPECT_EQ(only(journal->entries(), {"proto1:", "dns:"}), row.expected);
        EXPECT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnected);
        // Removes this row's agent before the next row builds one on the same scheduler.
        agent.reset();
    }
}

// A usable address that appears during a delayed connect shortens the wait. The check runs at 3000
// ms and the connect follows at 3500 ms, rather than at the 10 s first planned.
TEST_F(AgentNetworkFixture, NewAddressWhileDelayedConnectRetriesAfter500msWithFreshBudget)
{
    addresses->addresses = {kLinkLocal4};
    startNetAgent();
    agent->uiConnectVpn("de1"); // no usable address: delayed 10 s
    ASSERT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnecting);
    ASSERT_TRUE(agent->isDelayedConnecting());
    // The protocol object already exists although its connect is delayed, so the count is compared
    // with this starting value.
    const int connectsBefore = net().connects;

    addresses->addresses = {kLinkLocal4, kCafe};
    agent->networkChecks().networkInterfacesChanged();
    advance(3000);
    EXPECT_EQ(journal->count("dns:restore"), 1u);
    // The retry count is back at zero, so the attempt that follows has the full number of retries
    // ahead of it.
    EXPECT_EQ(agent->autoRetryCount(), 0);
    advance(499);
    EXPECT_EQ(net().connects, connectsBefore);
    advance(1);
    EXPECT_EQ(net().connects, connectsBefore + 1) << "the connect was moved to 500 ms after the check";
}

TEST_F(AgentNetworkFixture, DnsRestoreWhileOffRetriesOnceAndStaleTaskDoesNothing)
{
    startNetAgent();
    agent->uiConnectVpn("de1");
    // Connecting and disconnecting brings the agent to the off state by way of a real session, not
    // just by its initial value.
    agent->uiDisconnectVpn();
    dns->succeed = false;
    journal->clear();
    agent->networkChecks().restoreDnsSettingsAtOffStateAfterDelay();
    // The first attempt comes at 1000 ms and the single retry at 2000 ms. The further 5000 ms
    // would reveal a third attempt.
    advance(1000);
    EXPECT_EQ(journal->count("dns:restore"), 1u);
    advance(1000);
    EXPECT_EQ(journal->count("dns:restore"), 2u) << "one retry after a failure";
    advance(5000);
    EXPECT_EQ(journal->count("dns:restore"), 2u) << "and no more";

    // A restore queued by an agent that was replaced must not run for it.
    journal->clear();
    agent->networkChecks().restoreDnsSettingsAtOffStateAfterDelay();
    PvpnAgent* old = agent.get();
    // Constructing the second agent is enough to make it the current one; it is not started. The
    // first agent still exists, so the queued task does run, but it must recognise that its agent
    // is no longer current.
    auto newer = std::make_unique<PvpnAgent>(scheduler, collaborators());
    ASSERT_NE(PvpnAgent::currentAgent(), old);
    advance(1000);
    EXPECT_EQ(journal->count("dns:restore"), 0u);
    newer.reset();
}

// A wrong route is reported only after 25 s, and only if the protocol, asked first, does not take
// care of it. Correction in time or sleep prevents the report.
TEST_F(AgentNetworkFixture, WrongRouteIsReportedAs128OnlyWhenItOutlastsTheProtocolDelay)
{
    struct Row {
        const char* name;
        bool correctedInTime;
        bool sleeping;
        bool protocolHandles;
        std::vector<int> errors;
    };
    const std::vector<Row> rows = {
        {"still wrong after the delay", false, false, false, {PvpnAgent::kErrorRoutingLost}},
        {"corrected within the delay", true, false, false, {}},
        {"asleep", false, true, false, {}},
        {"protocol repairs the route", false, false, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        connectNetAgent();
        net().routeLostHandled = row.protocolHandles;
        monitor->routingCorrect = false;
        if (row.sleeping)
            agent->handleSystemWillSleep();
        agent->checkRoutesAsync();
        // Runs the queued route check without moving the clock, so the 25 s start here: 24999 ms
        // is still quiet and the next millisecond decides.
        advance(0);
        advance(24999);
        EXPECT_TRUE(errors().empty());
        if (row.correctedInTime) {
            // The monitor is corrected first, so that the repeated check and the notice to the
            // agent say the same thing.
            monitor->routingCorrect = true;
            agent->checkRoutesAsync();
            agent->routingModified(true);
        }
        advance(1);
        EXPECT_EQ(errors(), row.errors);
        EXPECT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnected) << "a routing problem does not change state";
        // The protocol is asked once when it repairs the route and once when the error is
        // reported. In the corrected and sleeping rows it is not asked at all, which matches their
        // empty error lists.
        EXPECT_EQ(journal->count("proto1:routelost"), row.protocolHandles ? 1u : row.errors.size());
        agent.reset();
        // The monitor is shared by all rows, so the wrong route must not carry over into the next
        // connect.
        monitor->routingCorrect = true;
    }
}

// Gateway changes are delayed and share one task, so the latest event wins over one still waiting.
// Without peer-id support they do not reach the protocol at all.
TEST_F(AgentNetworkFixture, GatewayEventsShareOneTaskAndNeedPeerIdSupport)
{
    settings->setBoolValue("OverrideIsOpenVpnPeerIdEnabled", true);
    connectNetAgent();
    agent->gatewayAdded(0xC0A80101, false);
    advance(1000);
    EXPECT_EQ(only(journal->entries(), {"proto1:gw"}), std::vector<std::string>{"proto1:gwadded 3232235777"})
        << "the protocol gets the gateway's address";
    agent->gatewayAdded(3, false);
    advance(500);
    // The addition is only 500 ms old and still waiting, so the removal takes its place. It has
    // its own delay of 4000 ms: 3999 is too early, and one more millisecond runs it.
    agent->gatewayRemoved(4, false);
    advance(3999);
    EXPECT_EQ(only(journal->entries(), {"proto1:gw"}).size(), 1u);
    advance(1);
    EXPECT_EQ(only(journal->entries(), {"proto1:gw"}),
              (std::vector<std::string>{"proto1:gwadded 3232235777", "proto1:gwremoved"}))
        << "the removal replaced the addition and is due 4500 ms after it";

    // Without peer-id support an added gateway only re-checks the routes.
    settings->setBoolValue("OverrideIsOpenVpnPeerIdEnabled", false);
    // Both calls below together raise the count by one, and no delayed gateway task is left
    // behind.
    const int checksBefore = monitor->routingChecks;
    agent->gatewayAdded(5, false);
    agent->gatewayRemoved(5, false);
    EXPECT_FALSE(scheduler->hasTask("gatewaychange"));
    advance(0);
    EXPECT_EQ(monitor->routingChecks, checksBefore + 1);
}

// A wake does not run overdue work at once. Tasks marked as wake-sensitive that would fall within
// 30 s of the wake are moved to that mark; later ones and unmarked ones keep their time.
TEST_F(AgentNetworkFixture, InjectedSleepAndWakeRetimeWakeSensitiveTasks)
{
    connectNetAgent();
    auto source = std::make_shared<InjectedPowerSource>();
    PowerMonitor power(source);
    // The callback uses the fixture's agent, so power is stopped before the test ends and the
    // agent is torn down.
    ASSERT_TRUE(power.start([this](PowerEvent event) { agent->handlePowerEvent(event); }));

    int sensitiveRuns = 0;
    int plainRuns = 0;
    // The last argument marks a task as wake-sensitive; "plain" has the same due time without the
    // mark, for comparison.
    scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("sensitive", [&] { ++sensitiveRuns; }, nullptr, true),
                        10000);
    scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("plain", [&] { ++plainRuns; }, nullptr, false), 10000);
    scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("later", [&] { ++sensitiveRuns; }, nullptr, true),
                        60000);

    ASSERT_TRUE(source->inject(PowerEvent::WillSleep));
    // The injection itself succeeds again; that it changes nothing shows in the single "sleep=1"
    // entry below.
    ASSERT_TRUE(source->inject(PowerEvent::WillSleep)); // repeated notice: no second change
    EXPECT_TRUE(agent->isInSleepState());
    EXPECT_TRUE(agent->privatePart().mCheckHealthAfterConnect.load());
    advance(0);
    EXPECT_EQ(journal->count("proto1:sleep=1"), 1u);

    ASSERT_TRUE(source->inject(PowerEvent::PoweredOn));
    EXPECT_FALSE(agent->isInSleepState());
    EXPECT_GT(agent->privatePart().mResumeTime.load(), 0);
    EXPECT_TRUE(agent->privatePart().mCheckHealthAfterConnect.load()) << "kept for the next connect";
    advance(0);
    EXPECT_EQ(journal->count("proto1:sleep=0"), 1u);

    // Times from the wake: "plain" runs at 10 s as planned, "sensitive" moves from 10 s to 30 s,
    // and "later" stays at 60 s. Since "sensitive" and "later" share one counter, it reads 1 at 30
    // s and 2 at 60 s.
    advance(10000);
    EXPECT_EQ(plainRuns, 1) << "tasks without the flag keep their time";
    EXPECT_EQ(sensitiveRuns, 0) << "moved to 30 s after the wake";
    advance(19999);
    EXPECT_EQ(sensitiveRuns, 0);
    advance(1);
    EXPECT_EQ(sensitiveRuns, 1);
    advance(29999);
    EXPECT_EQ(sensitiveRuns, 1) << "a task due after the margin is left alone";
    advance(1);
    EXPECT_EQ(sensitiveRuns, 2);
    power.stop();
}

// Unlike ordinary wake-sensitive tasks, a connect that is waiting when the system wakes is set to
// 15 s after the wake.
TEST_F(AgentNetworkFixture, WakeWithDelayedConnectRetimesItTo15Seconds)
{
    connectNetAgent();
    agent->handleSystemWillSleep();
    advance(0);
    net().connectResult = true;
    // The call succeeds because a retry was arranged, not because a connect was made; the connect
    // count is therefore taken after it.
    ASSERT_TRUE(agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed));
    ASSERT_TRUE(agent->isDelayedConnecting()) << "a retry while asleep waits for the wake";
    const int connects = net().connects;

    // A wrong route while asleep is never queued for a report.
    agent->routingModified(false);
    EXPECT_FALSE(scheduler->hasTask("routingcheck"));

    // A cancelled sleep is handled like a wake: it also ends the waiting.
    agent->handlePowerEvent(PowerEvent::CanceledSleep);
    advance(0); // the wake-up task runs now
    // The 15 s count from the wake-up task that ran just before: at 14999 ms there is no new
    // connect, at 15000 ms there is one.
    advance(14999);
    EXPECT_EQ(net().connects, connects);
    advance(1);
    EXPECT_EQ(net().connects, connects + 1);
}

// The connected check runs while connecting or connected: the first check
// after the VPN went off stops its timer, and the next connect starts it.
TEST_F(AgentNetworkFixture, ConnectedCheckTimerStopsOnceTheVpnIsOff)
{
    connectNetAgent();
    VELAgentPrivate& d = agent->privatePart();
    EXPECT_TRUE(d.isConnectedCheckTimerRunning());
    agent->uiDisconnectVpn();
    ASSERT_EQ(agent->vpnState(), PvpnAgent::kVpnStateOff);
    // Disconnecting alone does not prove that the timer has stopped, so the check is called by
    // hand, in the off state.
    agent->timerChecksWhileConnected();
    EXPECT_FALSE(d.isConnectedCheckTimerRunning());
    agent->uiConnectVpn("de1");
    EXPECT_TRUE(d.isConnectedCheckTimerRunning());
}

// The agent remembers the first console user it sees. On each tick with a different real user it
// stops the protection log again, and it forgets the user when the log is switched off.
TEST_F(AgentNetworkFixture, UserSwitchStopsProtectionLogOnEveryTickUntilUserReturns)
{
    std::string console = "alice";
    // The source is process-wide and refers to the local variable, so it has to be removed before
    // this test returns.
    PvpnAgent::setConsoleUserSource([&] { return console; });
    connectNetAgent();
    struct Step {
        const char* name;
        std::string user;
        std::string logSetting;
        // Running total since the start, not the stops of this step alone.
        int stops;
    };
    // The steps depend on their order. "alice" is remembered, so "bob" causes stops 1 and 2. The
    // "off" step clears the memory, the next tick remembers "bob", and then "alice" is the
    // stranger who causes stop 3.
    const std::vector<Step> steps = {
        {"first tick remembers the user", "alice", "on", 0},
        {"another user", "bob", "on", 1},
        {"still the other user", "bob", "on", 2},
        {"login screen counts as no one", "loginwindow", "on", 2},
        {"remembered user is back", "alice", "on", 2},
        {"log off forgets the user", "bob", "off", 2},
        {"new memory is the current user", "bob", "on", 2},
        {"switch from the new user", "alice", "on", 3},
    };
    for (const auto& step : steps) {
        console = step.user;
        provisioning->protectionLogSetting = step.logSetting;
        agent->timerChecksWhileConnected();
        EXPECT_EQ(provisioning->protectionLogStops, step.stops) << step.name;
    }
    // The protocol's periodic work is done on every tick, whichever user is logged in and even
    // with the log off: eight steps give eight entries.
    EXPECT_EQ(journal->count("proto1:periodic"), steps.size());
    PvpnAgent::setConsoleUserSource(nullptr);
}

// Each row differs from a permitted check in what its name says. A successful check is final; a
// failed one may be repeated, but only at certain retry counts and not after three failures.
TEST_F(AgentNetworkFixture, CaptivePortalPolicyTable)
{
    struct Row {
        const char* name;
        bool enabled;
        bool done;
        int failed;
        int retries;
        std::vector<VELIpAddressInfo> addrs;
        bool running;
        bool expectStarted;
    };
    const std::vector<Row> rows = {
        {"first check", true, false, 0, 0, {kHome}, false, true},
        {"disabled by settings", false, false, 0, 0, {kHome}, false, false},
        {"successful check is not repeated", true, true, 0, 0, {kHome}, false, false},
        {"failed once, retry 3", true, true, 1, 3, {kHome}, false, false},
        {"failed once, retry 5", true, true, 1, 5, {kHome}, false, true},
        {"failed up to the maximum", true, true, 3, 5, {kHome}, false, false},
        {"only link-local addresses", true, false, 0, 0, {kLinkLocal4, kLinkLocal6}, false, false},
        {"one already running", true, false, 0, 0, {kHome}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startNetAgent();
        settings->setBoolValue("CaptivePortalChecksEnabled", row.enabled);
        auto& d = agent->privatePart();
        d.mCaptivePortalCheckDone = row.done;
        d.mFailedCaptivePortalChecks = row.failed;
        // Makes the reconnect attempts fail, so that the loop raises the retry count to the value
        // the row asks for.
        net().connectResult = false;
        for (int i = 0; i < row.retries; ++i)
            agent->tryVpnReconnect(PvpnAgent::kErrorConnectCallFailed);
        // The row's state is set again here so that it holds whatever the reconnects did to it.
        d.mCaptivePortalDetection.reset();
        d.mCaptivePortalCheckDone = row.done;
        d.mFailedCaptivePortalChecks = row.failed;
        ASSERT_EQ(agent->autoRetryCount(), row.retries);
        // A check without an observer stands in for one in progress; it cannot complete and report
        // to the agent.
        if (row.running)
            d.mCaptivePortalDetection = std::make_shared<FakeCaptiveDetection>(true);
        addresses->addresses = row.addrs;
        EXPECT_EQ(agent->checkCaptivePortalIfNeeded(1), row.expectStarted);
        // A check is held either because this call started it or because the row put one there.
        EXPECT_EQ(d.mCaptivePortalDetection != nullptr, row.expectStarted || row.running);
        agent.reset();
    }
}

// A failure in either stage must leave no check object behind, since a held one would count as
// already running and block the next attempt.
TEST_F(AgentNetworkFixture, FailedSessionOrStartLeavesNoCheckAndCanBeRetried)
{
    startNetAgent();
    captive->sessionResult = false;
    EXPECT_FALSE(agent->checkCaptivePortalIfNeeded(0));
    EXPECT_EQ(agent->privatePart().mCaptivePortalDetection, nullptr);
    captive->sessionResult = true;
    captive->startResult = false;
    EXPECT_FALSE(agent->checkCaptivePortalIfNeeded(0));
    EXPECT_EQ(agent->privatePart().mCaptivePortalDetection, nullptr);
    captive->startResult = true;
    EXPECT_TRUE(agent->checkCaptivePortalIfNeeded(0));
    // The failed attempt and the successful one make two. The third check reuses the session from
    // the second call, even though that call's check did not start.
    EXPECT_EQ(captive->sessionInits, 2) << "the session, once made, serves later checks";
}

// The reported code depends on the finding and on the agent's situation: a portal gives 129 once
// credentials are ready and 103 before that. Without a portal, 110 is reported only if the check
// was started because of an error. With no usable address nothing is reported, even for a portal.
TEST_F(AgentNetworkFixture, CaptivePortalResultsReportByCredentialsAndReason)
{
    struct Row {
        const char* name;
        bool portal;
        bool netProblem;
        bool reason;
        int credentials;
        std::vector<VELIpAddressInfo> addrs;
        std::vector<int> errors;
    };
    const std::vector<Row> rows = {
        {"portal with credentials", true, false, false, IVELAgentProvisioning::kCredentialsReady, {kHome}, {129}},
        {"portal before credentials", true, false, false, 0, {kHome}, {103}},
        {"clean, no reason", false, false, false, 2, {kHome}, {}},
        {"clean, checked for an error", false, false, true, 2, {kHome}, {110}},
        {"no usable address", true, true, true, 2, {kLinkLocal4}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startNetAgent();
        provisioning->credentials = row.credentials;
        ASSERT_TRUE(agent->checkCaptivePortalIfNeeded(row.reason ? 1 : 0));
        ASSERT_EQ(captive->lastObserver, agent.get());
        // Changed only after the start, because a check is refused when there are only link-local
        // addresses.
        addresses->addresses = row.addrs;
        // Calls the agent directly as the observer, so the result arrives without the fake check
        // being involved.
        captive->lastObserver->onCaptivePortalCheckCompleted(row.portal, row.netProblem);
        EXPECT_EQ(errors(), row.errors);
        auto& d = agent->privatePart();
        EXPECT_TRUE(d.mCaptivePortalCheckDone);
        EXPECT_EQ(d.mFailedCaptivePortalChecks, row.netProblem ? 1 : 0);
        EXPECT_EQ(d.mCaptivePortalDetection, nullptr) << "the check is released in every case";
        agent.reset();
        // The next row's check needs a usable address in order to start.
        addresses->addresses = {kHome};
    }
}

// One handler is called for each update, not only when the answer changes: two unusable lists in a
// row give "none" twice.
TEST_F(AgentNetworkFixture, AddressListTellsStatisticsWhetherUsableAddressesExist)
{
    startNetAgent();
    std::vector<std::string> calls;
    auto& d = agent->privatePart();
    d.mHandleHasIpAddresses = [&] { calls.push_back("has"); };
    d.mHandleNoIpAddresses = [&] { calls.push_back("none"); };
    d.updateAddressList({kLinkLocal4, kLinkLocal6}, true);
    d.updateAddressList({}, false);
    d.updateAddressList({kLinkLocal4, kCafe}, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"none", "none", "has"}));
    // Link-local entries are ignored for the decision but kept in the list, so both addresses of
    // the last update are stored.
    EXPECT_EQ(d.mAddresses.size(), 2u);
}
