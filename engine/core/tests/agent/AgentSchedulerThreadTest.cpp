// The scheduler thread the agent lives on: start outcome reported to the
// initialising client, stop and exit brought onto the scheduler thread, and
// the agent destroyed there before the process may quit.
#include "engine/core/tests/agent/AgentFixture.h"

#include "engine/core/VELAgentSchedulerThread.h"

#include <atomic>
#include <future>

using namespace agenttest;

namespace {

// Runs the real scheduler thread with agents built from the fixture's collaborators, and counts
// how often an agent is made and how often quitting is requested.
class SchedulerThreadTest : public AgentFixture {
public:
    std::unique_ptr<VELAgentSchedulerThread> makeThread()
    {
        return std::make_unique<VELAgentSchedulerThread>(
            [this](std::shared_ptr<VEL::TaskScheduler> scheduler) {
                ++factoryCalls;
                return std::make_shared<PvpnAgent>(std::move(scheduler), collaborators());
            },
            [this] { ++quits; });
    }
    // The counters are atomic because the callbacks may run on the scheduler thread while the test
    // reads them.
    std::atomic<int> factoryCalls{0};
    std::atomic<int> quits{0};
};

} // namespace

TEST_F(SchedulerThreadTest, FailedStartAnswersNoEndsTheThreadAndStartsNoSecondAgent)
{
    // Makes the agent's start fail, so it has to be set before the thread is started.
    events->startResult = false;
    auto thread = makeThread();
    EXPECT_FALSE(thread->startAndWait());
    EXPECT_EQ(thread->startState(), VELAgentSchedulerThread::kStartFailed);
    // The thread must have ended before the quit count and the agent pointer are read.
    ASSERT_TRUE(thread->waitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(quits.load(), 1);
    EXPECT_EQ(thread->runningAgent(), nullptr);
    EXPECT_FALSE(thread->startAndWait()) << "a later client hears no as well";
    EXPECT_EQ(factoryCalls.load(), 1);
}

TEST_F(SchedulerThreadTest, StopRunsAsATaskAndExitEndsTheLoop)
{
    auto thread = makeThread();
    // Two clients initialising at once start one agent.
    auto second = std::async(std::launch::async, [&] { return thread->startAndWait(); });
    EXPECT_TRUE(thread->startAndWait());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(factoryCalls.load(), 1);

    auto agent = thread->runningAgent();
    ASSERT_NE(agent, nullptr);
    const auto schedulerThread = udp().initThread;
    EXPECT_NE(schedulerThread, std::this_thread::get_id());

    ASSERT_TRUE(thread->requestServiceStop());
    // The stop is only queued by the request, so the test polls for its effect.
    EXPECT_TRUE(VELTest::eventually([&] { return agent->isShuttingDown(); }));
    EXPECT_FALSE(thread->waitForExit(std::chrono::milliseconds(50))) << "a stop leaves the work loop running";
    // The test's own reference has to go before the exit; otherwise it would keep the agent alive
    // past the thread and the check for destruction would fail.
    agent.reset();

    ASSERT_TRUE(thread->requestServiceExit());
    ASSERT_TRUE(thread->waitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(quits.load(), 1);
    EXPECT_EQ(udp().releaseThread, schedulerThread) << "stop ran on the scheduler thread";
    // Stop and exit were both requested, yet clients may be told to terminate only once.
    EXPECT_EQ(journal->count(R"(raw:{"terminate":true})"), 1u);
    EXPECT_EQ(PvpnAgent::currentAgent(), nullptr) << "the agent was destroyed";
    // Once the thread has ended there is nothing left to take the request, so it is turned down.
    EXPECT_FALSE(thread->requestServiceExit());
}
