// The privileged helper misbehaving under a real engine with a real tunnel:
// restarted while openvpn runs (its supervisor's way: a signal to the helper
// alone, so openvpn outlives it and no helper is left to report its end),
// and stopped (SIGSTOP, alive but silent) while the engine connects.
#include "tests/e2e/E2eClientEvents.h"
#include "tests/e2e/E2eEngineFixture.h"

#include <algorithm>
#include <csignal>

namespace {

using namespace enginee2e;
using e2e::E2eEngineTest;
using e2e::E2eGateway;
using e2e::errorCodesIn;
using e2e::openVpnProcessesIn;
using e2e::Transport;
using e2e::vpnStatesIn;

class E2eHelperFaultTest : public E2eEngineTest {
protected:
    void TearDown() override
    {
        // A stopped helper goes on (and can end), and an openvpn that
        // outlived its helper has no one else to end it.
        if (m_helper)
            m_helper->resume();
        m_engine.reset();
        m_helper.reset();
        if (m_net)
            for (const std::string& pid : openVpnProcessesIn(m_net->clientNamespace().name()))
                if (pid.find_first_not_of("0123456789") == std::string::npos)
                    ::kill(std::stoi(pid), SIGKILL);
        E2eEngineTest::TearDown();
    }

    // A client that hears every event until the test ends, once the engine
    // lists the gateway's site.
    std::unique_ptr<Child> watch()
    {
        auto watcher = listener("watcher", "no-such-event-text", {}, 400);
        EXPECT_TRUE(waitForTheGatewaysSite(*watcher))
            << watcher->output() << diagnostics();
        return watcher;
    }
    // The client heard, after its first `from` states, the tunnel go to
    // connecting and come up again.
    static bool reconnectedSince(const std::string& output, size_t from)
    {
        const std::vector<int> states = vpnStatesIn(output);
        const auto begin = states.begin() + static_cast<long>(std::min(from, states.size()));
        const auto connecting = std::find(begin, states.end(), 4003);
        return connecting != states.end() && std::find(connecting, states.end(), 4005) != states.end();
    }
    std::vector<std::string> clientOpenVpns() const { return openVpnProcessesIn(m_net->clientNamespace().name()); }
    bool serviceAnswers() const
    {
        const std::string reply = m_net->clientFetch(E2eGateway::kServiceAddress);
        return reply.rfind("hello " + E2eGateway::clientNetwork(Transport::Udp), 0) == 0;
    }
};

// openvpn's end after the helper was restarted: the helper that started it
// is gone and the new one is not its parent, so no helper reports the end.
// The engine still notices, leaves the connected state and brings a new
// tunnel up through the new helper, whose openvpn's end is reported again
// over the renewed connection.
TEST_F(E2eHelperFaultTest, OpenVpnEndingAfterAHelperRestartIsHandledAndTheTunnelComesBack)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = watch();
    ASSERT_TRUE(request({{"set_vpn_protocol", {{"current_vpn_protocol", 1}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(request({{"connect", {{"site_id", E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return watcher->output().find("\"state\":4005") != std::string::npos; },
                          std::chrono::seconds(90)))
        << watcher->output() << diagnostics();
    const std::vector<std::string> first = clientOpenVpns();
    ASSERT_EQ(first.size(), 1u) << testing::PrintToString(first);

    // The helper's supervisor restarts it: SIGTERM to the helper alone.
    const size_t reconnected = logCount("Reconnected to helper tool");
    ASSERT_EQ(::kill(m_helper->pid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !m_helper->running(); }, std::chrono::seconds(20))) << diagnostics();
    // openvpn outlives the helper that started it, and the tunnel still
    // carries the service.
    EXPECT_EQ(clientOpenVpns(), first);
    EXPECT_TRUE(serviceAnswers()) << diagnostics();
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_TRUE(
        waitUntil([&] { return logCount("Reconnected to helper tool") > reconnected; }, std::chrono::seconds(60)))
        << diagnostics();

    // Now openvpn ends, with no helper to report it: the engine tells it by
    // the closed management connection, leaves the connected state and takes
    // the tunnel up again through the new helper.
    const size_t statesBefore = vpnStatesIn(watcher->output()).size();
    ASSERT_EQ(::kill(std::stoi(first.front()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return reconnectedSince(watcher->output(), statesBefore); }, std::chrono::seconds(120)))
        << watcher->output() << diagnostics();
    EXPECT_EQ(logCount("openvpn ended without the helper's report, pid:" + first.front()), 1u) << diagnostics();
    // Under load the engine may notice the tunnel device's loss first and
    // start the reconnect from there; the end of openvpn is then logged a
    // little after the tunnel is back.
    EXPECT_TRUE(waitUntil([&] { return logCount("openvpn exited with error, restarting") >= 1; },
                          std::chrono::seconds(60)))
        << diagnostics();
    EXPECT_EQ(logCount("openvpn exited with error, restarting"), 1u) << diagnostics();
    const std::vector<std::string> second = clientOpenVpns();
    ASSERT_EQ(second.size(), 1u) << testing::PrintToString(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(serviceAnswers()) << diagnostics();

    // The new helper started that openvpn: its end is reported over the
    // renewed connection and handled as the restart of a connected tunnel.
    const size_t statesNow = vpnStatesIn(watcher->output()).size();
    ASSERT_EQ(::kill(std::stoi(second.front()), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return reconnectedSince(watcher->output(), statesNow); }, std::chrono::seconds(120)))
        << watcher->output() << diagnostics();
    EXPECT_EQ(logCount("openvpn exited with error, restarting"), 2u) << diagnostics();
    EXPECT_EQ(logCount("openvpn ended without the helper's report"), 1u) << diagnostics();

    ASSERT_TRUE(request({{"disconnect", json::object()}, {"sentFromUserId", "0"}}));
    EXPECT_TRUE(waitUntil([&] { return vpnStatesIn(watcher->output()).back() == 4004; }, std::chrono::seconds(60)))
        << watcher->output();
    EXPECT_TRUE(waitUntil([&] { return clientOpenVpns().empty(); }, std::chrono::seconds(20)))
        << testing::PrintToString(clientOpenVpns()) << diagnostics();
}

// A helper that is alive but answers nothing while the engine connects: the
// engine's waits for it end at their bound, the connect fails as the
// helper's refusal, the engine (with no retries to spend) turns the VPN off
// with the failed call's error, and it answers its clients meanwhile. Once
// the helper goes on, no openvpn it starts late is left running.
TEST_F(E2eHelperFaultTest, AStoppedHelperEndsTheConnectWithAnErrorAndTheEngineStaysResponsive)
{
    ASSERT_TRUE(e2e::seedRetryBudget(m_root.path(), 0));
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = watch();
    ASSERT_TRUE(request({{"set_vpn_protocol", {{"current_vpn_protocol", 1}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(m_helper->silence());
    ASSERT_TRUE(request({{"connect", {{"site_id", E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto states = vpnStatesIn(watcher->output());
            return !states.empty() && states.back() == 4004 && !errorCodesIn(watcher->output()).empty();
        },
        std::chrono::seconds(240)))
        << watcher->output() << diagnostics();
    EXPECT_EQ(errorCodesIn(watcher->output()), std::vector<int>{125}) << watcher->output();
    const std::vector<int> states = vpnStatesIn(watcher->output());
    EXPECT_NE(std::find(states.begin(), states.end(), 4003), states.end()) << watcher->output();
    EXPECT_EQ(std::find(states.begin(), states.end(), 4005), states.end()) << watcher->output();
    // The launch was the step that failed, at its bound.
    EXPECT_EQ(logCount("helper did not answer the launch within 60000 ms"), 1u) << engineLog();
    EXPECT_EQ(logCount("openvpn failed to start"), 1u) << engineLog();

    // Still stopped, the helper holds nothing up for good: each command the
    // engine still sends it ends at its own 10-second bound, and a client's
    // request is answered meanwhile.
    EXPECT_TRUE(m_helper->running());
    EXPECT_EQ(siteListRoundTrip(60), 0) << diagnostics();

    m_helper->resume();
    // The helper goes on with the requests it held, the launch among them;
    // no openvpn it starts that late is left running.
    EXPECT_TRUE(waitUntil([&] { return m_helper->logCount("Stopping VPN") > 0; }, std::chrono::seconds(30)))
        << diagnostics();
    EXPECT_TRUE(waitUntil([&] { return clientOpenVpns().empty(); }, std::chrono::seconds(30)))
        << testing::PrintToString(clientOpenVpns()) << diagnostics();
    EXPECT_EQ(vpnStatesIn(watcher->output()).back(), 4004);
    EXPECT_FALSE(serviceAnswers());
}

} // namespace
