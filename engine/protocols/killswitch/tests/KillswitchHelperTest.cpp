// The kill-switch policy's decisions carried out by the real helper: each
// case drives the handler as the agent would and judges the outcome by the
// helper's table in the test's namespace and by the requests the helper
// logged.
#include "engine/protocols/VELAllowedAddresses.h"
#include "engine/protocols/killswitch/VELKillswitchHandler.h"
#include "engine/protocols/killswitch/tests/HelperClientFixture.h"

namespace killswitchtest {
namespace {

const char* const kGateway = "10.9.0.1";

enum class Trust { None, Home, Always };

// What the helper's rules let through, as nft lists them.
bool opensDns(const std::string& table)
{
    return table.find("th dport 53 accept") != std::string::npos;
}
bool opensCaptivePortals(const std::string& table)
{
    return table.find("22080 } accept") != std::string::npos;
}
bool opensIpsec(const std::string& table)
{
    return table.find("meta l4proto esp accept") != std::string::npos;
}

class KillswitchHelperTest : public HelperClientFixture {
protected:
    void SetUp() override
    {
        HelperClientFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_home = m_host.add("home", true);
        m_handler = std::make_unique<VELKillswitchHandler>(settings(), m_addresses, client(), m_host.reader());
        m_handler->attach(m_state);
        setKillSwitch(true);
    }
    void TearDown() override
    {
        m_handler.reset();
        HelperClientFixture::TearDown();
    }

    void setKillSwitch(bool on) { settings().setBoolValue("KillSwitchEnabled", on); }
    void setTrust(Trust trust)
    {
        trust == Trust::Home ? killswitchtest::trust(settings(), {m_home}) : settings().setByteArrayValue("TrustedNetworks", {});
        settings().setBoolValue("IsTrustedNetworkAlways", trust == Trust::Always);
    }
    // The block as a connect starts it: connecting, the gateway resolved.
    void blockWhileConnecting(bool ikev2 = false)
    {
        m_state.ikev2Current = ikev2;
        m_state.vpn = Vpn::Connecting;
        m_addresses->replace({kGateway});
        m_handler->startBlockingIfNeeded(ikev2);
        ASSERT_NE(table().find(kGateway), std::string::npos) << table() << helper().log();
    }

    AgentState m_state;
    HostNetworks m_host;
    std::shared_ptr<VELNetworkInfoHelper::NetInfo> m_home;
    std::shared_ptr<VELAllowedAddresses> m_addresses = std::make_shared<VELAllowedAddresses>();
    std::unique_ptr<VELKillswitchHandler> m_handler;
};

// startBlockingIfNeeded from each VPN state, setting and network.
struct StartCase {
    const char* name;
    Vpn vpn;
    bool killSwitch;
    Trust trust;
    bool shuttingDown;
    bool blocks;
};

class StartBlockingTest : public KillswitchHelperTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartBlockingTest, BlocksOnlyWhereThePolicySays)
{
    const StartCase& c = GetParam();
    setKillSwitch(c.killSwitch);
    setTrust(c.trust);
    m_state.vpn = c.vpn;
    m_state.shuttingDown = c.shuttingDown;
    m_addresses->replace({kGateway});

    m_handler->startBlockingIfNeeded(false);

    EXPECT_EQ(requests(), c.blocks ? 1u : 0u) << helper().log();
    if (c.blocks) {
        EXPECT_NE(lastRequest().find("enabled:yes, allow dns bypass:no"), std::string::npos) << lastRequest();
        EXPECT_NE(table().find(std::string("ip daddr ") + kGateway), std::string::npos) << table();
        EXPECT_TRUE(client().isKillSwitchEnabled());
    } else {
        EXPECT_EQ(table(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policy, StartBlockingTest,
    ::testing::Values(StartCase{"ConnectingOnATrustedNetwork", Vpn::Connecting, true, Trust::Home, false, true},
                      StartCase{"ConnectedOnATrustedNetwork", Vpn::Connected, true, Trust::Home, false, false},
                      StartCase{"ConnectedOnAnUntrustedNetwork", Vpn::Connected, true, Trust::None, false, true},
                      StartCase{"ConnectedEveryNetworkTrusted", Vpn::Connected, true, Trust::Always, false, false},
                      StartCase{"ConnectingEveryNetworkTrusted", Vpn::Connecting, true, Trust::Always, false, true},
                      StartCase{"KillSwitchOff", Vpn::Connecting, false, Trust::None, false, false},
                      StartCase{"VpnOff", Vpn::Off, true, Trust::None, false, false},
                      StartCase{"ShuttingDown", Vpn::Connecting, true, Trust::None, true, false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The DNS bypass the helper is told: always with an empty list, else the
// protocol's own answer.
struct BypassCase {
    const char* name;
    bool haveGateway;
    bool protocolBypass;
    bool bypassSent;
};

class DnsBypassTest : public KillswitchHelperTest, public ::testing::WithParamInterface<BypassCase> {};

TEST_P(DnsBypassTest, AnEmptyListAlwaysLetsDnsThrough)
{
    const BypassCase& c = GetParam();
    m_state.vpn = Vpn::Connecting;
    if (c.haveGateway)
        m_addresses->replace({kGateway});
    m_handler->setInitialBlocking(true);

    m_handler->startBlockingIfNeeded(c.protocolBypass);
    ASSERT_EQ(requests(), 1u) << helper().log();
    EXPECT_NE(lastRequest().find(std::string("allow dns bypass:") + (c.bypassSent ? "yes" : "no") + ", is initial:yes"),
              std::string::npos)
        << lastRequest();
    EXPECT_EQ(opensDns(table()), c.bypassSent) << table();

    // Only the first block after the VPN was off counts as the initial one.
    m_handler->startBlockingIfNeeded(c.protocolBypass);
    ASSERT_EQ(requests(), 2u);
    EXPECT_NE(lastRequest().find("is initial:no"), std::string::npos) << lastRequest();
}

INSTANTIATE_TEST_SUITE_P(Policy, DnsBypassTest,
                         ::testing::Values(BypassCase{"EmptyListProtocolWithout", false, false, true},
                                           BypassCase{"GatewayProtocolWithout", true, false, false},
                                           BypassCase{"GatewayProtocolWith", true, true, true}),
                         [](const ::testing::TestParamInfo<BypassCase>& info) { return std::string(info.param.name); });

// removeBlockIfNotNeeded after a connect blocked, for each way the VPN and
// the setting moved on.
struct RemoveCase {
    const char* name;
    Vpn vpn;
    bool manuallyOff;
    bool killSwitch;
    Trust trust;
    bool ikev2;
    size_t newRequests;   // requests the removal sent
    bool blocked;         // the table is still there
    bool addressesKept;
};

class RemoveBlockTest : public KillswitchHelperTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveBlockTest, KeepsRefreshesOrRemovesTheBlock)
{
    const RemoveCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(blockWhileConnecting(c.ikev2));
    const size_t before = requests();
    m_state.vpn = c.vpn;
    m_state.manuallyTurnedOff = c.manuallyOff;
    setKillSwitch(c.killSwitch);
    setTrust(c.trust);

    m_handler->removeBlockIfNotNeeded();

    EXPECT_EQ(requests() - before, c.newRequests) << helper().log();
    EXPECT_EQ(client().isKillSwitchEnabled(), c.blocked);
    EXPECT_EQ(table() != "", c.blocked) << table();
    EXPECT_EQ(m_addresses->addresses(), c.addressesKept ? std::vector<std::string>{kGateway} : std::vector<std::string>{});
    EXPECT_EQ(m_handler->hasAllowedAddresses(), c.addressesKept);
    if (c.blocked && c.newRequests > 0) {
        EXPECT_NE(lastRequest().find("enabled:yes"), std::string::npos) << lastRequest();
    }
    if (c.blocked) {
        EXPECT_EQ(opensIpsec(table()), c.ikev2) << table();
    }
    if (!c.blocked) {
        EXPECT_NE(lastRequest().find("enabled:no, allow dns bypass:yes"), std::string::npos) << lastRequest();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policy, RemoveBlockTest,
    ::testing::Values(
        RemoveCase{"DroppedByItself", Vpn::Off, false, true, Trust::None, false, 0, true, true},
        RemoveCase{"UserSwitchedOff", Vpn::Off, true, true, Trust::None, false, 1, false, false},
        RemoveCase{"DroppedWithKillSwitchOff", Vpn::Off, false, false, Trust::None, false, 1, false, false},
        RemoveCase{"Error", Vpn::Error, false, true, Trust::None, false, 0, true, true},
        RemoveCase{"ConnectedOnATrustedNetwork", Vpn::Connected, false, true, Trust::Home, false, 1, false, true},
        RemoveCase{"ConnectedEveryNetworkTrusted", Vpn::Connected, false, true, Trust::Always, false, 1, false, true},
        RemoveCase{"ConnectedOpenVpnKeepsItsBlock", Vpn::Connected, false, true, Trust::None, false, 0, true, true},
        RemoveCase{"ConnectedIkev2RefreshesItsBlock", Vpn::Connected, false, true, Trust::None, true, 1, true, true},
        RemoveCase{"ConnectedWithKillSwitchOff", Vpn::Connected, false, false, Trust::None, false, 1, false, true}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// Lowered protection re-sends a block that is on, with the protocol's DNS
// bypass kept; a repeated value sends nothing.
class LoweredProtectionTest : public KillswitchHelperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoweredProtectionTest, ResendsTheBlockWithTheNewLevel)
{
    const bool ikev2 = GetParam();
    ASSERT_NO_FATAL_FAILURE(blockWhileConnecting(ikev2));
    const std::string bypass = std::string("allow dns bypass:") + (ikev2 ? "yes" : "no");
    const size_t before = requests();

    EXPECT_TRUE(m_handler->setLoweredProtectionEnabled(true));
    EXPECT_TRUE(m_handler->isLoweredProtectionEnabled());
    ASSERT_EQ(requests(), before + 1) << helper().log();
    EXPECT_NE(lastRequest().find(bypass), std::string::npos) << lastRequest();
    EXPECT_NE(lastRequest().find("is lowered:yes"), std::string::npos) << lastRequest();
    EXPECT_TRUE(opensCaptivePortals(table())) << table();

    EXPECT_FALSE(m_handler->setLoweredProtectionEnabled(true));
    EXPECT_EQ(requests(), before + 1);

    EXPECT_TRUE(m_handler->setLoweredProtectionEnabled(false));
    ASSERT_EQ(requests(), before + 2);
    EXPECT_NE(lastRequest().find(bypass + ", is initial:no, is lowered:no"), std::string::npos) << lastRequest();
    EXPECT_NE(table().find(kGateway), std::string::npos);
    EXPECT_FALSE(opensCaptivePortals(table())) << table();
    // IKEv2 resolves names around the block; after the level's change too.
    EXPECT_EQ(opensDns(table()), ikev2) << table();
}

INSTANTIATE_TEST_SUITE_P(Policy, LoweredProtectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Ikev2" : "OpenVpn");
                         });

TEST_F(KillswitchHelperTest, LoweredProtectionWithoutABlockOnlyChangesTheLevel)
{
    m_state.vpn = Vpn::Connected;
    EXPECT_TRUE(m_handler->setLoweredProtectionEnabled(true));
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(table(), "");
}

// Trusted networks changing while connected, and the health check's forced
// start.
TEST_F(KillswitchHelperTest, ConnectedStateFollowsTheTrustedNetworks)
{
    m_state.vpn = Vpn::Connected;
    m_addresses->replace({kGateway});

    m_handler->handleConnectedStateBlocking(false);
    EXPECT_NE(table().find(kGateway), std::string::npos) << "untrusted and not blocked: the block goes on";
    EXPECT_EQ(requests(), 1u);

    m_handler->handleConnectedStateBlocking(false);
    EXPECT_EQ(requests(), 1u) << "already blocked, nothing forced";
    m_handler->handleConnectedStateBlocking(true);
    EXPECT_EQ(requests(), 2u) << "forced: sent again";

    setTrust(Trust::Home);
    m_handler->handleConnectedStateBlocking(false);
    EXPECT_EQ(table(), "");
    EXPECT_EQ(requests(), 3u);
    m_handler->handleConnectedStateBlocking(true);
    EXPECT_EQ(requests(), 3u) << "trusted and not blocked: nothing to do";

    setKillSwitch(false);
    setTrust(Trust::None);
    m_handler->handleConnectedStateBlocking(true);
    EXPECT_EQ(requests(), 3u) << "the setting is off";
    EXPECT_EQ(table(), "");
}

} // namespace
} // namespace killswitchtest
