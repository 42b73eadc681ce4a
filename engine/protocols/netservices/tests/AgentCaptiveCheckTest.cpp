// The agent with the engine's real captive-portal factory: a check it starts
// resolves the engine's probe hosts through the test's DNS server, probes
// python3 HTTP servers inside the test's network namespace, and its verdict
// reaches the agent, which reports it to the clients as an error event.
#include "engine/core/tests/agent/AgentNetworkFixture.h"
#include "engine/protocols/netservices/VELCaptivePortalDetectionFactory.h"
#include "engine/protocols/netservices/tests/NetservicesNetwork.h"

#include "engine/core/VELAgentPrivate.h"
#include "engine/core/VELEngineConstants.h"
#include "tests/support/WaitUntil.h"

using namespace agenttest;
using namespace netservicestest;
using namespace std::chrono_literals;

namespace {

const VELIpAddressInfo kLanAddress{"192.168.1.20", "eth0", 0};

class AgentCaptiveCheckTest : public AgentNetworkFixture {
protected:
    void SetUp() override
    {
        NETSERVICES_REQUIRE_PRIVATE_NETWORK();
        AgentNetworkFixture::SetUp();
    }
    std::unique_ptr<testsupport::Child> startServer(const std::string& name, const std::string& address,
                                                    std::vector<std::string> args)
    {
        args.insert(args.begin(), {"/usr/bin/python3", scriptPath("captive_probe_server.py"), "--bind", address});
        auto child =
            std::make_unique<testsupport::Child>(args, std::map<std::string, std::string>{}, dir.file(name + ".out"));
        // Without this wait a probe could arrive before the server listens and be refused, which
        // would look like the "nothing reachable" row.
        EXPECT_TRUE(child->waitForLine("ready")) << child->output();
        return child;
    }
    // Plays the scheduler thread until the agent has released its check.
    bool runUntilCheckReleased()
    {
        // Runs the due tasks on the test's own thread every 5 ms and takes the agent's cleared
        // check pointer as the end of the check; false means the agent still held it after 30 s.
        return testsupport::waitUntil(
            [&] {
                scheduler->runDueTasksNow(false);
                return agent->privatePart().mCaptivePortalDetection == nullptr;
            },
            30s, 5ms);
    }

    testsupport::TempDir dir;
};

TEST_F(AgentCaptiveCheckTest, VerdictOfTheRealCheckReachesTheAgentAndItsClients)
{
    struct Row {
        const char* name;
        std::vector<std::string> first;  // arguments of the page endpoint; empty: refused
        std::vector<std::string> second; // of the 204 endpoint
        std::vector<int> errors;
        int failedChecks;
    };
    // The last two rows report the same error, since a backend request has failed in both; only
    // the failed-check count, 0 against 1, tells a working network from an unreachable one.
    const std::vector<Row> rows = {
        {"a portal's login page and redirect", {"--status", "200", "--body", "<html>Log in</html>"},
         {"--status", "302"}, {PvpnAgent::kErrorCaptivePortal}, 0},
        {"the endpoints' own answers", {"--status", "200", "--body", VELCaptivePortalDetection::kExpectedPage},
         {"--status", "204"}, {PvpnAgent::kErrorConnectionBlocked}, 0},
        {"nothing reachable", {}, {}, {PvpnAgent::kErrorConnectionBlocked}, 1},
    };
    // Numbers the servers' output files (first1.out, then first2.out), so a line written in one
    // row cannot satisfy a wait in the next.
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++round;
        // Both names resolve in the last row too, so its probes fail on the refused connection and
        // not on the lookup.
        auto dnsServer = startDns(dir, {"--a", VELConstants::kCaptivePortalProbeHost1 + "=127.0.0.31", "--a",
                                  VELConstants::kCaptivePortalProbeHost2 + "=127.0.0.32"});
        ASSERT_NE(dnsServer, nullptr);
        std::unique_ptr<testsupport::Child> first, second;
        if (!row.first.empty())
            first = startServer("first" + std::to_string(round), "127.0.0.31", row.first);
        if (!row.second.empty())
            second = startServer("second" + std::to_string(round), "127.0.0.32", row.second);

        auto c = collaborators();
        c.dnsHelper = dns;
        c.statusMonitor = monitor;
        c.captivePortal = std::make_shared<VELCaptivePortalDetectionFactory>(VELCaptivePortalDetection::ProbeHosts{
            VELConstants::kCaptivePortalProbeHost1, VELConstants::kCaptivePortalProbeHost2});
        addresses->addresses = {kLanAddress};
        provisioning->credentials = IVELAgentProvisioning::kCredentialsReady;
        agent = std::make_unique<PvpnAgent>(scheduler, c);
        ASSERT_TRUE(agent->start());
        // Drops whatever the start itself sent, leaving only the check's events to compare.
        events->sent.clear();

        // Checked because a backend request failed: every verdict is reported.
        ASSERT_TRUE(agent->checkCaptivePortalIfNeeded(1));
        ASSERT_TRUE(runUntilCheckReleased());
        EXPECT_EQ(errors(), row.errors);
        EXPECT_TRUE(agent->privatePart().mCaptivePortalCheckDone);
        EXPECT_EQ(agent->privatePart().mFailedCaptivePortalChecks, row.failedChecks);
        // The probe goes to the resolved address, yet the request must still name the probe host.
        if (first) {
            EXPECT_TRUE(first->waitForLine("request /hotspot-detect.html host=" +
                                           VELConstants::kCaptivePortalProbeHost1));
        }
        // Ends this row's agent while its servers still run; the next row builds a new one, whose
        // failed-check count starts afresh.
        agent.reset();
    }
}

} // namespace
