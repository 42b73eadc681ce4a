// Gateways that refuse the client, met by the real engine, helper and
// openvpn: a server certificate from a CA the client does not trust, one
// with another name, and a gateway whose openvpn does not run. Each openvpn
// the engine starts gives up on every connection entry and ends; the engine
// takes that end as a tunnel that should be up and retries, and once its
// retry budget is spent it turns the VPN off. No tunnel ever comes up, and
// no openvpn is left behind.
#include "tests/e2e/E2eClientEvents.h"
#include "tests/e2e/E2eEngineFixture.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace enginee2e;
using e2e::E2eEngineTest;
using e2e::E2eGateway;
using e2e::openVpnProcessesIn;
using e2e::vpnStatesIn;

// The retry budget the tests give the engine ("MaxVpnAutoRetries"): one
// automatic retry, so the give-up comes after the second openvpn ends.
constexpr int kRefusalRetryBudget = 1;

enum class Refusal { OtherCa, OtherName, Unreachable };

struct RefusalRow {
    const char* name;
    Refusal refusal;
    // What the client's openvpn says about the refusal in its log.
    const char* clientLogLine;
};

class E2eRefusalTest : public E2eEngineTest, public ::testing::WithParamInterface<RefusalRow> {
protected:
    void SetUp() override
    {
        E2eEngineTest::SetUp();
        ASSERT_TRUE(e2e::seedRetryBudget(m_root.path(), kRefusalRetryBudget));
    }

    // The refusal the row names, made at the gateway.
    bool refuse(Refusal refusal, std::string& error)
    {
        switch (refusal) {
        case Refusal::OtherCa:
            return m_net->gateway().restartOpenVpn(e2e::ServerIdentity::OtherCa, error);
        case Refusal::OtherName:
            return m_net->gateway().restartOpenVpn(e2e::ServerIdentity::OtherName, error);
        case Refusal::Unreachable:
            m_net->gateway().stopOpenVpn();
            return true;
        }
        return false;
    }

};

TEST_P(E2eRefusalTest, TheEngineRetriesOnceThenTurnsTheVpnOffWithNoTunnelAndNoOpenVpnLeft)
{
    const RefusalRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = listener("watcher", "no-such-event-text", {}, 280);
    ASSERT_TRUE(waitForTheGatewaysSite(*watcher))
        << watcher->output() << diagnostics();
    std::string error;
    ASSERT_TRUE(refuse(row.refusal, error)) << error;

    ASSERT_TRUE(request({{"set_vpn_protocol", {{"current_vpn_protocol", 1}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(request({{"connect", {{"site_id", E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
    // Two openvpn runs, each through every connection entry, with the
    // retry's back-off between them.
    ASSERT_TRUE(waitUntil([&] { return logCount("Autoretry was not possible, turn off VPN") > 0; },
                          std::chrono::seconds(200)))
        << watcher->output() << diagnostics() << clientOpenVpnLog();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto states = vpnStatesIn(watcher->output());
            return !states.empty() && states.back() == 4004;
        },
        std::chrono::seconds(20)))
        << watcher->output();

    const std::string log = engineLog();
    // Each openvpn ended on its own while the tunnel was wanted: the first
    // end took the one automatic retry, the second found the budget spent.
    EXPECT_EQ(logCount("openvpn started, pid:"), 2u) << log;
    EXPECT_EQ(logCount("Autoretrying because it seems like VPN should be ON but it exited"), 2u) << log;
    EXPECT_EQ(logCount("openvpn exited with error, restarting"), 0u) << log;
    EXPECT_NE(clientOpenVpnLog().find(row.clientLogLine), std::string::npos) << clientOpenVpnLog();

    // The client heard the connect start and the VPN turned off, never up;
    // a retry that ran out after openvpn's own end carries no error code.
    const std::vector<int> states = vpnStatesIn(watcher->output());
    ASSERT_FALSE(states.empty()) << watcher->output();
    EXPECT_NE(std::find(states.begin(), states.end(), 4003), states.end()) << watcher->output();
    EXPECT_EQ(std::find(states.begin(), states.end(), 4005), states.end()) << watcher->output();
    EXPECT_TRUE(e2e::errorCodesIn(watcher->output()).empty()) << watcher->output();

    EXPECT_TRUE(waitUntil([&] { return openVpnProcessesIn(m_net->clientNamespace().name()).empty(); },
                          std::chrono::seconds(20)))
        << testing::PrintToString(openVpnProcessesIn(m_net->clientNamespace().name())) << diagnostics();
    EXPECT_EQ(m_net->clientFetch(E2eGateway::kServiceAddress, E2eGateway::kServicePort, 1).rfind("failed", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Gateways, E2eRefusalTest,
                         ::testing::Values(RefusalRow{"OtherCa", Refusal::OtherCa, "VERIFY ERROR"},
                                           RefusalRow{"OtherName", Refusal::OtherName, "VERIFY X509NAME ERROR"},
                                           RefusalRow{"Unreachable", Refusal::Unreachable, "Connection refused"}),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

} // namespace
