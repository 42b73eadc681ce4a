// Which networks the kill-switch policy treats as trusted: the user's
// "TrustedNetworks" record against the host's networks, and the setting
// that trusts every network.
#include "engine/protocols/killswitch/VELTrustedNetworkCheck.h"
#include "engine/protocols/killswitch/tests/KillswitchTestState.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

namespace killswitchtest {
namespace {

struct TrustCase {
    const char* name;
    bool homeConnected;   // the network the record names is connected
    bool recordsHome;     // the record names it
    bool recordsOther;    // the record names a network that is not connected
    bool alwaysTrusted;   // "IsTrustedNetworkAlways"
    bool expected;
};

class TrustedNetworkCheckTest : public ::testing::TestWithParam<TrustCase> {
protected:
    testsupport::TempRoot m_root{"omvpn-ks-trust", testsupport::TempRoot::UserConfig::Inside};
    ScopedSettings m_settings{"com.example.killswitch-trust"};
    HostNetworks m_host;
};

TEST_P(TrustedNetworkCheckTest, DecidesFromTheRecordAndTheHostsNetworks)
{
    const TrustCase& c = GetParam();
    SettingsManager& settings = *m_settings.get();
    auto home = m_host.add("home", c.homeConnected);
    auto cafe = m_host.add("cafe", false);
    VELNetworkInfoHelper::NetInfoList record;
    if (c.recordsHome)
        record.push_back(home);
    if (c.recordsOther)
        record.push_back(cafe);
    if (!record.empty())
        trust(settings, record);
    if (c.alwaysTrusted)
        settings.setBoolValue("IsTrustedNetworkAlways", true);

    EXPECT_EQ(VELTrustedNetworkCheck(m_host.reader()).isConnectedToTrustedNetwork(settings), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedNetworkCheckTest,
    ::testing::Values(TrustCase{"ConnectedAndRecorded", true, true, false, false, true},
                      TrustCase{"RecordedButNotConnected", false, true, false, false, false},
                      TrustCase{"ConnectedButNotRecorded", true, false, true, false, false},
                      TrustCase{"NoRecord", true, false, false, false, false},
                      TrustCase{"AlwaysWithoutRecord", false, false, false, true, true},
                      TrustCase{"AlwaysWithRecord", true, true, false, true, true}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// A damaged record trusts nothing, even while the host lists the network as
// connected and trusted.
TEST(TrustedNetworkRecordTest, AnUnreadableRecordTrustsNothing)
{
    testsupport::TempRoot root{"omvpn-ks-trust", testsupport::TempRoot::UserConfig::Inside};
    ScopedSettings settings{"com.example.killswitch-trust"};
    settings.get()->setByteArrayValue("TrustedNetworks", {0xff, 0xff, 0xff});
    const VELTrustedNetworkCheck check([](const std::vector<uint8_t>&) {
        auto network = std::make_shared<VELNetworkInfoHelper::NetInfo>();
        network->connected = network->trusted = true;
        return VELNetworkInfoHelper::NetInfoList{network};
    });
    EXPECT_FALSE(check.isConnectedToTrustedNetwork(*settings.get()));
}

} // namespace
} // namespace killswitchtest
