// The statistics' and the connected check's real timers: their threads only
// queue scheduler tasks, which the test thread then runs.
#include "engine/core/tests/agent/AgentFixture.h"

#include "common/tests/ManualSchedulerClock.h"
#include "engine/core/VELAgentPrivate.h"

using namespace agenttest;

// The real one-shot timer queues the check as a scheduler task; with an
// interval of 50 ms the limit is 0, so a connect still going counts.
TEST_F(AgentFixture, ConnectivityCheckTimerQueuesTheCheckOnTheScheduler)
{
    settings->setIntValue("VpnConnectivityCheckInterval", 50);
    startAgent();
    VELAgentPrivate& d = agent->privatePart();
    d.mStatistics->mHasIpAddresses = true;
    agent->uiConnectVpn("de1");
    clock->advanceMs(2 * 1000);
    ASSERT_TRUE(VELTest::eventually([&] { return scheduler->hasTask("connectivitystatscheck"); }));
    scheduler->runDueTasksNow(false);
    EXPECT_EQ(d.mStatistics->mManualConnects, 1);
}

