// The companion object's post-start set-up, the daily background update and
// the connectivity statistics, timed with the scheduler's injected clock.
#include "engine/core/tests/agent/AgentFixture.h"

#include "common/tests/ManualSchedulerClock.h"
#include "engine/core/VELAgentPrivate.h"

#include <array>

using namespace agenttest;

namespace {
constexpr int64_t kDayMs = 86400000;
constexpr int64_t kSecondMs = 1000;

using Counters = std::array<int32_t, 4>; // mc, ac, rc, rs

// Copies the four counters in the order of the statistics log line. Comparing them together also
// catches an issue counted under the wrong kind.
Counters counters(VELAgentPrivate& d)
{
    const auto& s = *d.mStatistics;
    return {s.mManualConnects, s.mAutoConnects, s.mReconnects, s.mReconnectsAfterSleep};
}
} // namespace

// The limit is the interval less 10000 ms, in whole seconds and never below zero: 90000 gives 80,
// 10999 leaves 999 ms and gives 0, 11000 gives 1.
TEST(ConnectivityStatisticsLimit, IntervalLeavesTenSecondsForTheNetwork)
{
    const std::vector<std::pair<int64_t, int64_t>> rows = {
        {90000, 80}, {5000, 0}, {10000, 0}, {10999, 0}, {11000, 1}, {-5, 0}};
    for (const auto& [intervalMs, limit] : rows)
        EXPECT_EQ(VELAgentPrivate::ConnectivityStatistics::limitSeconds(intervalMs), limit) << intervalMs;
}

// How long a connecting phase lasted and how it began decide which counter,
// if any, gets the issue.
TEST_F(AgentFixture, ConnectivityStatisticsClassifyLongConnects)
{
    enum class Kind { Manual, Auto, Reconnect, ReconnectAfterWake };
    struct Row {
        const char* name;
        Kind kind;
        int64_t secondsInConnecting; // since the connect began, or since the wake
        bool hasAddresses;
        bool sleeping;
        Counters expected;
    };
    // The limit itself is still allowed: 80 s counts nothing, 81 s counts one. A reconnect counts
    // as one after sleep only while the wake is recent, as 100 s does and 200 s does not. Without
    // usable addresses, or asleep, even 200 s is not held against the connection.
    const std::vector<Row> rows = {
        {"manual within the limit", Kind::Manual, 80, true, false, {0, 0, 0, 0}},
        {"manual past the limit", Kind::Manual, 81, true, false, {1, 0, 0, 0}},
        {"automatic past the limit", Kind::Auto, 90, true, false, {0, 1, 0, 0}},
        {"reconnect past the limit", Kind::Reconnect, 90, true, false, {0, 0, 1, 0}},
        {"reconnect 100 s after a wake", Kind::ReconnectAfterWake, 100, true, false, {0, 0, 0, 1}},
        {"reconnect 200 s after a wake", Kind::ReconnectAfterWake, 200, true, false, {0, 0, 1, 0}},
        {"no usable addresses", Kind::Manual, 200, false, false, {0, 0, 0, 0}},
        {"asleep", Kind::Manual, 200, true, true, {0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // For the automatic kind, this setting, the default site and ready credentials make
        // start() connect by itself. The other kinds need it off, so that their connect comes from
        // the user call below.
        settings->setBoolValue("LaunchAtStartup", row.kind == Kind::Auto);
        settings->setStringValue("DefaultSite", "de1");
        provisioning->credentials = IVELAgentProvisioning::kCredentialsReady;
        startAgent();
        VELAgentPrivate& d = agent->privatePart();
        if (row.kind == Kind::Auto) {
            ASSERT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnecting); // started by start()
        } else {
            agent->uiConnectVpn("de1");
        }
        if (row.kind == Kind::Reconnect || row.kind == Kind::ReconnectAfterWake) {
            ASSERT_TRUE(udp().reportTunnelUp());
            // The tunnel has been up before the state drops back to connecting, which makes the
            // phase a reconnect and not a first connect.
            clock->advanceMs(1000 * kSecondMs);
            agent->setVpnState(PvpnAgent::kVpnStateConnecting);
        }
        if (row.kind == Kind::ReconnectAfterWake) {
            // The wake comes 30 s into the reconnect, and the row's seconds count from there. For
            // the 100 s row, connecting has lasted 130 s by the time of the check.
            clock->advanceMs(30 * kSecondMs);
            d.mResumeTime = scheduler->now();
        }
        // After the connect: its address check reports the host's addresses.
        d.mStatistics->mHasIpAddresses = row.hasAddresses;
        d.mSleepState = row.sleeping;
        clock->advanceMs(row.secondsInConnecting * kSecondMs);

        // Called directly, so the result does not depend on when the check timer would fire.
        d.mStatistics->handleVpnConnectivityStatisticsCheck();
        EXPECT_EQ(counters(d), row.expected);
        // At most one issue per connect request.
        if (d.mStatistics->mIssueRecorded) {
            // Another 600 s in the same phase is far past the limit, yet the recorded mark keeps a
            // second check from counting it again.
            clock->advanceMs(600 * kSecondMs);
            d.mStatistics->handleVpnConnectivityStatisticsCheck();
            EXPECT_EQ(counters(d), row.expected);
        }
    }
}

TEST_F(AgentFixture, UserGivingUpALongConnectCountsAtOnce)
{
    startAgent();
    VELAgentPrivate& d = agent->privatePart();
    d.mStatistics->mHasIpAddresses = true;
    agent->uiConnectVpn("de1");
    EXPECT_TRUE(d.mStatistics->isCheckTimerRunning());
    // 85 s is past the limit of 80 s, and this test never calls the check itself. The disconnect
    // has to count the issue before it stops the timer, or the long wait would be lost.
    clock->advanceMs(85 * kSecondMs);
    agent->uiDisconnectVpn();
    EXPECT_EQ(counters(d), (Counters{1, 0, 0, 0}));
    EXPECT_FALSE(d.mStatistics->isCheckTimerRunning());

    // A new user connect may count again; reaching "connected" stops the timer.
    agent->uiConnectVpn("de1");
    // The user's new connect clears the mark that allows one issue per request.
    EXPECT_FALSE(d.mStatistics->mIssueRecorded);
    ASSERT_TRUE(udp().reportTunnelUp());
    EXPECT_FALSE(d.mStatistics->isCheckTimerRunning());
}

TEST_F(AgentFixture, PostStartRetriesTheSetUpAndStartsBackgroundWorkOnce)
{
    startAgent();
    VELAgentPrivate& d = agent->privatePart();
    // The first call fails in set-up. It reports the error and starts neither the daily update,
    // the connected check nor the address watcher, so a later call can start them.
    provisioning->setupError = PvpnErrorHttpsSetup;
    EXPECT_FALSE(d.handlePostStart(VELClientInitializationParams()));
    const auto errors = events->events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (nlohmann::json{{"error", 136}, {"has_site_list", false}}));
    EXPECT_FALSE(scheduler->hasTask("backgroundupdate"));
    EXPECT_FALSE(d.isConnectedCheckTimerRunning());
    // The helper callback is registered even when set-up fails. The count is still 1 after two
    // more calls, so it is not registered twice.
    EXPECT_EQ(journal->count("helper:aboutToInstallCallback"), 1u);
    EXPECT_EQ(addresses->watchStarts, 0);

    provisioning->setupError = 0;
    EXPECT_TRUE(d.handlePostStart(VELClientInitializationParams()));
    provisioning->ready = true;
    EXPECT_TRUE(d.handlePostStart(VELClientInitializationParams()));
    // The failed call and the first good one both finalise the set-up. Once provisioning is ready,
    // a further call only updates it.
    EXPECT_EQ(provisioning->setupCalls, (std::vector<std::string>{"finalize", "finalize", "update"}));
    EXPECT_TRUE(scheduler->hasTask("backgroundupdate"));
    EXPECT_TRUE(d.isConnectedCheckTimerRunning());
    EXPECT_EQ(journal->count("helper:aboutToInstallCallback"), 1u);
    EXPECT_EQ(events->events("error").size(), 1u);
    // Two successful calls still start a single watcher.
    EXPECT_EQ(addresses->watchStarts, 1);

    // An address change while connecting queues one address check, 3 s on.
    agent->uiConnectVpn("de1");
    addresses->onChange();
    EXPECT_TRUE(scheduler->hasTask("checkipinterfacechange"));
    EXPECT_EQ(addresses->watchStarts, 1);

    // The helper's "about to install" ends the engine through its exit task.
    helperTool->aboutToInstall();
    EXPECT_TRUE(scheduler->hasTask("serviceexit"));
}

// The background update runs every 24 hours of the scheduler's clock, reports
// and resets the statistics, and re-arms itself even while shutting down.
TEST_F(AgentFixture, BackgroundUpdateRunsDailyAndReportsStatistics)
{
    struct Row {
        const char* name;
        bool reporting;
        // The reporting setting changes only the level of the statistics line. The text and the
        // reset of the counters are the same in both rows.
        OM::LogLevel expectedLevel;
    };
    const std::vector<Row> rows = {{"reporting on", true, OM::LogError}, {"reporting off", false, OM::LogInfo}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        settings->setBoolValue("VpnConnectivityReportingEnabled", row.reporting);
        startAgent();
        VELAgentPrivate& d = agent->privatePart();
        d.initPeriodicBackgroundUpdate();
        d.mStatistics->mReconnects = 2;
        d.mStatistics->mReconnectsAfterSleep = 1;
        // Start-up may have made requests of its own, so the records are emptied and what follows
        // belongs to the daily update.
        provisioning->statusRequests.clear();
        provisioning->calls.clear();

        VELTest::LogCapture log;
        // Stops 1 ms before the day is over, so the next step pins the run to 86400000 ms.
        advance(kDayMs - 1);
        EXPECT_TRUE(provisioning->statusRequests.empty());
        advance(1);
        EXPECT_EQ(provisioning->statusRequests, (std::vector<std::pair<std::string, bool>>{{"", true}}));
        EXPECT_EQ(provisioning->calls, std::vector<std::string>{"cert:renewal"});
        EXPECT_TRUE(log.contains(row.expectedLevel, "VpnConnectivityStats mc:0, ac:0, rc:2, rs:1"));
        // Reporting sets the counters back to zero, so an issue appears in one day's line only.
        EXPECT_EQ(counters(d), (Counters{0, 0, 0, 0}));

        // Zero counters: no line. The next day runs again.
        advance(kDayMs);
        EXPECT_EQ(provisioning->statusRequests.size(), 2u);

        // After the stop, the third day adds no status request and the total stays at 2. The task
        // is still queued, because it re-arms itself regardless.
        agent->stop();
        advance(kDayMs);
        EXPECT_EQ(provisioning->statusRequests.size(), 2u);
        EXPECT_TRUE(scheduler->hasTask("backgroundupdate"));
        size_t lines = 0;
        for (const auto& line : log.lines())
            lines += line.find("VpnConnectivityStats") != std::string::npos;
        // Three days passed but one line was written: only the first day had counters above zero.
        EXPECT_EQ(lines, 1u);
    }
}
