// The IKEv2 protocol's own rules that need no IKE agent: the reconnect
// back-off on the scheduler's clock, the per-object release, the retry
// budget from the settings, the status before any notification and the
// client logger's records.
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "engine/protocols/ikev2/VELIpSecReconnectBackoff.h"
#include "engine/protocols/ikev2/VELPersonalVpnClientLogger.h"
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"
#include "engine/protocols/ikev2/tests/IpSecFakeAgent.h"
#include "personalvpn/VELPersonalVpnRequestor.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <set>

namespace ikev2test {
namespace {

class IpSecProtocolTest : public ::testing::Test {
protected:
    // An object on `on` whose random first waits come from `firstWaits`.
    std::unique_ptr<VELVpnProtocolIpSecMac> make(FakeAgent& on)
    {
        VELVpnProtocolIpSecMac::Options options;
        options.requestor = m_requestor;
        options.connectionDescription = [] { return std::string("Tavelo VPN"); };
        options.random = [this](int32_t min, int32_t max) {
            EXPECT_EQ(min, 15);
            EXPECT_EQ(max, 25);
            const int32_t wait = firstWaits.front();
            firstWaits.pop_front();
            return wait;
        };
        auto p = std::make_unique<VELVpnProtocolIpSecMac>(nullptr, &on, &on, std::move(options));
        on.current = p.get();
        return p;
    }
    // Seconds until the pending reconnect runs, measured on the clock: it
    // has not run a millisecond before and has run then.
    int secondsUntilReconnect(FakeAgent& on)
    {
        const size_t before = on.reconnects.size();
        for (int ms = 0; ms <= 61'000; ms += 1000) {
            if (on.reconnects.size() > before)
                return ms / 1000;
            on.advanceMs(999);
            if (on.reconnects.size() > before)
                return -1;  // ran before a whole second
            on.advanceMs(1);
        }
        return -2;
    }

    testsupport::LogRecorder log;
    std::deque<int32_t> firstWaits;
    std::shared_ptr<VELPersonalVpnRequestor> m_requestor = VELPersonalVpnRequestor::create();
    FakeAgent agent;
};

TEST_F(IpSecProtocolTest, ReconnectWaitsGrowByTenUpToSixtyAndSleepMakesThemRandomAgain)
{
    firstWaits = {20, 17};
    auto p = make(agent);
    agent.state = VELVpnState::VpnConnecting;

    // Each wake while connecting schedules one reconnect; each one that
    // starts makes the next wait longer.
    std::vector<int> waits;
    for (int i = 0; i < 6; ++i) {
        p->handleSleepStateChange(false);
        waits.push_back(secondsUntilReconnect(agent));
    }
    EXPECT_EQ(waits, (std::vector<int>{20, 30, 40, 50, 60, 60}));
    EXPECT_EQ(agent.reconnects, std::vector<int>(6, 0));
    EXPECT_EQ(log.count("operator(): Initiating Reconnect"), 6u);
    EXPECT_TRUE(log.contains(OM::LogInfo, "scheduleReconnectIfNeeded: Will wait for seconds:60"));

    // Sleep drops the pending reconnect and makes the back-off fresh.
    p->handleSleepStateChange(false);
    EXPECT_TRUE(agent.tasks->hasTask(VELVpnProtocolIpSecMac::kReconnectTaskName));
    p->handleSleepStateChange(true);
    EXPECT_FALSE(agent.tasks->hasTask(VELVpnProtocolIpSecMac::kReconnectTaskName));
    EXPECT_EQ(p->reconnectBackoff().attempts(), 0u);
    p->handleSleepStateChange(false);
    EXPECT_EQ(secondsUntilReconnect(agent), 17);
    EXPECT_TRUE(firstWaits.empty()) << "exactly two random draws";

    // Not connecting any more: the task runs but starts nothing.
    p->handleSleepStateChange(false);
    agent.state = VELVpnState::VpnConnected;
    agent.advanceMs(60'000);
    EXPECT_EQ(agent.reconnects.size(), 7u);
    EXPECT_TRUE(log.contains("operator(): Not Initiating Reconnect"));
}

TEST_F(IpSecProtocolTest, WakingUpSchedulesOnlyWhileConnectingAsTheCurrentProtocol)
{
    firstWaits = {20, 20, 20};
    auto p = make(agent);
    const struct {
        VELVpnState state;
        bool allowed;
        bool schedules;
    } rows[] = {{VELVpnState::VpnConnecting, true, true},
                {VELVpnState::VpnConnecting, false, false},
                {VELVpnState::VpnConnected, true, false},
                {VELVpnState::VpnOff, true, false}};
    for (const auto& row : rows) {
        agent.tasks->cancelTasks(VELVpnProtocolIpSecMac::kReconnectTaskName);
        agent.state = row.state;
        agent.operationsAllowed = row.allowed;
        p->handleSleepStateChange(false);
        EXPECT_EQ(agent.tasks->hasTask(VELVpnProtocolIpSecMac::kReconnectTaskName), row.schedules);
    }
}

TEST(IpSecReconnectBackoff, TheFirstWaitIsDrawnFromFifteenToTwentyFive)
{
    std::set<int32_t> seen;
    for (int i = 0; i < 400; ++i) {
        VELIpSecReconnectBackoff backoff;
        const int32_t wait = backoff.nextWaitSeconds();
        ASSERT_GE(wait, 15);
        ASSERT_LE(wait, 25);
        seen.insert(wait);
    }
    // 400 draws of 11 values: every value shows up unless the draw is broken.
    EXPECT_EQ(seen.size(), 11u);
}

// Releasing one object must not stop a later one: the agent adds the IKEv2
// protocol again after IPsec support comes back, and that object must
// reconnect. The released object's own tasks stay inert.
TEST_F(IpSecProtocolTest, ReleaseStopsOnlyTheReleasedObjectsReconnects)
{
    firstWaits = {20, 20, 20};
    auto released = make(agent);
    agent.state = VELVpnState::VpnConnecting;
    released->handleSleepStateChange(false);
    released->releaseAllResources();
    EXPECT_FALSE(agent.tasks->hasTask(VELVpnProtocolIpSecMac::kReconnectTaskName)) << "its tasks are cancelled";

    // A reconnect it still schedules does nothing at all when it runs.
    released->handleSleepStateChange(false);
    agent.advanceMs(25'000);
    EXPECT_TRUE(agent.reconnects.empty());
    EXPECT_FALSE(log.contains("Initiating Reconnect"));
    released.reset();

    // The IKEv2 object added again later reconnects.
    auto later = make(agent);
    later->handleSleepStateChange(false);
    agent.advanceMs(25'000);
    EXPECT_EQ(agent.reconnects, std::vector<int>{0});
}

TEST_F(IpSecProtocolTest, StatusIsPendingBeforeTheFirstNotification)
{
    auto p = make(agent);
    ASSERT_TRUE(p->initialize());
    VELProtocolStatus status;
    status.protocolType = 0;
    status.mRequiresUserInteractionToSaveConfig = true;
    EXPECT_EQ(p->getProtocolStatus(status), 131);
    EXPECT_EQ(status.protocolType, 3);
    EXPECT_TRUE(status.mRequiresUserInteractionToSaveConfig) << "left as it was";
}

TEST_F(IpSecProtocolTest, FixedAnswersOfTheProtocol)
{
    auto p = make(agent);
    EXPECT_EQ(p->getProtocolId(), 100);
    EXPECT_EQ(p->getProtocolType(), 3);
    EXPECT_TRUE(p->canStartVpn());
    EXPECT_TRUE(p->handleRouteLost());
    EXPECT_TRUE(p->isDnsBypassAllowed());
    EXPECT_FALSE(p->isDnsRestoreNeeded());
    EXPECT_FALSE(p->isDriverInstallationNeeded());
    EXPECT_EQ(p->routingProblemDetectionDelayInMsecs(), 4000);
    std::string publicIp = "keep", privateIp = "keep";
    EXPECT_FALSE(p->getVpnAddressDetails(publicIp, privateIp));
    EXPECT_EQ(publicIp + privateIp, "keepkeep");
    EXPECT_EQ(p->getMaxAutoRetries(), 5) << "without settings: the default 200";
}

TEST(IpSecRetryBudget, QuarterOfTheSettingCappedAtFive)
{
    testsupport::TempRoot root("ikev2-settings", testsupport::TempRoot::UserConfig::Inside);
    OM::Preferences::resetProcessState();
    SettingsManager::resetForTesting();
    installCustomizationMapForTesting(
        {{"BundleId", "com.example.ikev2-" + std::to_string(::getpid())}, {"Version", "3.1.0.7"}});
    SettingsManager::setHelperTimeout(std::chrono::milliseconds(50));
    SettingsManager* settings = SettingsManager::initialize();
    ASSERT_NE(settings, nullptr);
    FakeAgent agent;
    VELVpnProtocolIpSecMac::Options options;
    options.requestor = VELPersonalVpnRequestor::create();
    VELVpnProtocolIpSecMac p(settings, &agent, &agent, options);
    EXPECT_EQ(p.getMaxAutoRetries(), 5) << "default 200";
    for (const auto& [setting, budget] : {std::pair<int, int>{200, 5}, {12, 3}, {3, 0}, {40, 5}}) {
        settings->setIntValue("MaxVpnAutoRetries", setting);
        EXPECT_EQ(p.getMaxAutoRetries(), budget) << setting;
    }
    SettingsManager::resetForTesting();
    clearCustomizationForTesting();
    OM::Preferences::resetProcessState();
}

TEST(IpSecClientLogger, EachTextBecomesARecordNamedByIt)
{
    testsupport::LogRecorder log;
    VELPersonalVpnClientLogger logger;
    VELPvpnError error;
    error.domain = "D";
    error.code = 7;
    error.description = "broken";
    logger.logInfoMsg("VELPvpn one.");
    logger.logInfoMsg("VELPvpn two.", error);
    logger.logErrorMsg("VELPvpn three.", error);
    EXPECT_TRUE(log.contains(OM::LogInfo, "VELPvpn one.: "));
    EXPECT_TRUE(log.contains(OM::LogInfo, "VELPvpn two.: broken (D 7)"));
    EXPECT_TRUE(log.contains(OM::LogError, "VELPvpn three.: broken (D 7)"));
}

} // namespace
} // namespace ikev2test
