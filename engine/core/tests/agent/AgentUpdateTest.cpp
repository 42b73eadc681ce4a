// Update hand-over to the helper, update bookkeeping, the automatic
// connection at start-up (with the conflicting product's preferences as
// real files in the test's own root) and the resumption of a VPN the user
// left on.
#include "engine/core/tests/agent/AgentFixture.h"
#include "platform/machine/OmMachine.h"

#include <algorithm>
#include <optional>

using namespace agenttest;

namespace {
const std::string kOtherDomain = "com.example.other-product";

std::vector<int> errorCodes(const FakeEventSink& sink)
{
    std::vector<int> codes;
    for (const auto& error : sink.events("error"))
        codes.push_back(error.at("error").get<int>());
    return codes;
}
} // namespace

// The helper's answer to an update hand-over, for a VPN that was on or off.
// A refusal (or silence) must never leave a VPN that was on quietly off.
TEST_F(AgentFixture, UpdateHandOverRestoresTheVpnWhenTheHelperRefuses)
{
    enum class Answer { Accept, Refuse, Silence };
    struct Row {
        const char* name;
        bool connectedBefore;
        Answer answer;
        VELVpnState expectedState;
        std::vector<int> expectedErrors;
    };
    const std::vector<Row> rows = {
        {"accepted while connected", true, Answer::Accept, kOff, {}},
        {"refused while connected", true, Answer::Refuse, kConnecting, {PvpnErrorSetupFailed}},
        {"silent while connected", true, Answer::Silence, kConnecting, {PvpnErrorSetupFailed}},
        {"refused while off", false, Answer::Refuse, kOff, {PvpnErrorSetupFailed}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        startAgent();
        if (row.connectedBefore) {
            agent->uiConnectVpn("de1");
            ASSERT_TRUE(udp().reportTunnelUp());
        }
        journal->clear();
        events->sent.clear();

        agent->triggerDaemonToInstallUpgrade("501", "/var/tmp/update.pkg", "3.2.0.1");
        // Off and released before the helper is asked.
        const auto entries = journal->entries();
        const auto position = [&](const std::string& entry) {
            return std::find(entries.begin(), entries.end(), entry) - entries.begin();
        };
        ASSERT_LT(position("helper:upgrade /var/tmp/update.pkg for 501"), static_cast<long>(entries.size()));
        EXPECT_LT(position("setting:CurrentVpnState=off"), position("helper:upgrade /var/tmp/update.pkg for 501"));
        EXPECT_LT(position("proto1:release"), position("helper:upgrade /var/tmp/update.pkg for 501"));
        EXPECT_EQ(agent->vpnState(), kOff);
        EXPECT_TRUE(agent->updateHandOver().isPending());

        // A second trigger while the first waits changes nothing.
        agent->triggerDaemonToInstallUpgrade("501", "/var/tmp/other.pkg", "3.2.0.2");
        EXPECT_EQ(journal->count("helper:upgrade /var/tmp/other.pkg for 501"), 0u);

        const int connectsBefore = udp().connects;
        if (row.answer == Answer::Silence) {
            advance(VELAgentUpdateHandOver::kHandOverTimeoutMs - 1);
            EXPECT_TRUE(agent->updateHandOver().isPending());
            advance(1);
        } else {
            helperTool->upgradeCompletion(row.answer == Answer::Accept);
            advance(0);
        }
        EXPECT_FALSE(agent->updateHandOver().isPending());
        EXPECT_EQ(agent->vpnState(), row.expectedState);
        EXPECT_EQ(errorCodes(*events), row.expectedErrors);
        EXPECT_EQ(udp().connects - connectsBefore, row.expectedState == kConnecting ? 1 : 0);

        // A late answer after the time-out changes nothing more.
        if (row.answer == Answer::Silence) {
            helperTool->upgradeCompletion(true);
            advance(VELAgentUpdateHandOver::kHandOverTimeoutMs);
            EXPECT_EQ(errorCodes(*events).size(), 1u);
        }
    }
}

// The helper's answer may come after the agent that asked has gone (the
// service stopped it meanwhile): it is dropped, and neither reports nor
// reconnects anything.
TEST_F(AgentFixture, UpdateHandOverAnswerAfterTheAgentIsGoneIsDropped)
{
    startAgent();
    agent->uiConnectVpn("de1");
    ASSERT_TRUE(udp().reportTunnelUp());
    agent->triggerDaemonToInstallUpgrade("501", "/var/tmp/update.pkg", "3.2.0.1");
    const auto answer = helperTool->upgradeCompletion;
    ASSERT_TRUE(answer);
    agent.reset();
    journal->clear();
    events->sent.clear();

    answer(false); // a refusal would report an error and reconnect
    advance(VELAgentUpdateHandOver::kHandOverTimeoutMs);
    EXPECT_TRUE(errorCodes(*events).empty());
    EXPECT_TRUE(journal->withPrefix("proto").empty()) << "no protocol was asked to connect";
}

// The helper opens a package with the rights of the user who named it, so
// a hand-over that names no user is refused before the VPN is touched.
TEST_F(AgentFixture, UpdateHandOverWithoutTheRequestingUserChangesNothing)
{
    startAgent();
    agent->uiConnectVpn("de1");
    ASSERT_TRUE(udp().reportTunnelUp());
    const VELVpnState before = agent->vpnState();
    for (const std::string userId : {"", "root", "-1", "4294967295", "12x"}) {
        SCOPED_TRACE("user id '" + userId + "'");
        journal->clear();
        events->sent.clear();
        agent->triggerDaemonToInstallUpgrade(userId, "/var/tmp/update.pkg", "3.2.0.1");
        EXPECT_TRUE(journal->withPrefix("helper:upgrade").empty());
        EXPECT_FALSE(agent->updateHandOver().isPending());
        EXPECT_EQ(agent->vpnState(), before);
        EXPECT_EQ(errorCodes(*events), std::vector<int>{PvpnErrorSetupFailed});
    }
}

TEST_F(AgentFixture, UpdateBookkeepingIsStoredPerVersion)
{
    startAgent();
    const int64_t now = scheduler->now() / 1000000;
    agent->setUpdateAttemptsPerVersion("3.2.0.1", 2);
    agent->setUpdateAttemptsPerVersion("3.2.0.2", 0);
    agent->setCurrentlyDownloadedUpdateVersion("3.2.0.1");
    EXPECT_EQ(settings->getIntValue("UpdateAttempts_3.2.0.1", -1), 2);
    EXPECT_EQ(settings->getLongLongValue("UpdateAttemptTime_3.2.0.1"), now);
    EXPECT_EQ(settings->getIntValue("UpdateAttempts_3.2.0.2", -1), 0);
    EXPECT_TRUE(settings->isPresent("UpdateAttemptTime_3.2.0.2"));
    EXPECT_EQ(settings->getLongLongValue("UpdateAttemptTime_3.2.0.2"), 0);
    EXPECT_EQ(settings->getStringValue("CurrentlyDownloadedUpdateVersion", ""), "3.2.0.1");
}

// The automatic connection at start-up, against a conflicting product whose
// preferences are real files under the test's root.
TEST_F(AgentFixture, AutoConnectYieldsToAConflictingProduct)
{
    struct Row {
        const char* name;
        bool inHouse;
        const char* conflictDomain;
        std::optional<bool> otherLaunchAtStartup; // nullopt: no settings file at all
        bool ownLaunchAtStartup;
        bool expectConnect;
    };
    const std::vector<Row> rows = {
        {"no conflicting product configured", true, "", std::nullopt, true, true},
        {"conflicting product without settings", true, kOtherDomain.c_str(), std::nullopt, true, true},
        {"conflicting product without auto-connect", true, kOtherDomain.c_str(), false, true, true},
        {"conflicting product auto-connects", true, kOtherDomain.c_str(), true, true, false},
        {"not an in-house build: not looked at", false, kOtherDomain.c_str(), true, true, true},
        {"own auto-connect off", true, "", std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        installCustomizationMapForTesting({{"BundleId", kDomain},
                                           {"Version", "3.1.0.7"},
                                           {"UserAgentAppName", row.inHouse ? "omvel-app" : "app"},
                                           {"ConflictingProductBundleId", row.conflictDomain}});
        if (row.otherLaunchAtStartup) {
            OM::Preferences::setMultiple({{"LaunchAtStartup", OM::PrefValue::boolean(*row.otherLaunchAtStartup)}}, {},
                                         kOtherDomain, OM::PrefScope::AnyUser);
            ASSERT_TRUE(OM::Preferences::synchronize(kOtherDomain, OM::PrefScope::AnyUser));
            OM::Preferences::resetProcessState();
        }
        settings->setBoolValue("LaunchAtStartup", row.ownLaunchAtStartup);
        settings->setStringValue("DefaultSite", "de1");
        provisioning->credentials = IVELAgentProvisioning::kCredentialsReady;
        startAgent();

        EXPECT_EQ(agent->vpnState(), row.expectConnect ? kConnecting : PvpnAgent::kVpnStateNotStarted);
        EXPECT_EQ(udp().connects, row.expectConnect ? 1 : 0);
        const bool skipped = row.inHouse && row.otherLaunchAtStartup.value_or(false);
        // Two skips within ten seconds: one error 138, ten seconds after the last.
        if (skipped) {
            advance(5000);
            EXPECT_FALSE(agent->doVpnAutoStart());
            advance(9999);
            EXPECT_TRUE(errorCodes(*events).empty());
            advance(1);
            EXPECT_EQ(errorCodes(*events), std::vector<int>{PvpnErrorOtherProductConnects});
            advance(20000);
            EXPECT_EQ(errorCodes(*events).size(), 1u);
        } else {
            advance(20000);
            EXPECT_TRUE(errorCodes(*events).empty());
        }
    }
}

TEST_F(AgentFixture, AutoConnectWhileActiveChangesNothing)
{
    settings->setBoolValue("LaunchAtStartup", true);
    startAgent();
    agent->uiConnectVpn("de1");
    ASSERT_TRUE(udp().reportTunnelUp());
    journal->clear();
    EXPECT_FALSE(agent->doVpnAutoStart());
    EXPECT_EQ(agent->vpnState(), kConnected);
    EXPECT_TRUE(journal->entries().empty());
}

// An engine started again within the boot in which the user left the VPN on
// (a crash, a restart of its service) resumes it without "connect at
// start-up"; a wish of an earlier boot, or one the user took back, does not.
TEST_F(AgentFixture, AStartResumesTheVpnTheUserLeftOnInThisBootOnly)
{
    const std::string boot = OmMachine::bootId();
    ASSERT_EQ(boot.size(), 36u);
    struct Row {
        const char* name;
        std::string stored;
        bool expectConnect;
    };
    const std::vector<Row> rows = {
        {"left on in this boot", boot, true},
        {"left on in an earlier boot", "00000000-0000-4000-8000-000000000000", false},
        {"switched off by the user", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        settings->setStringValue("VpnWantedInBoot", row.stored);
        settings->setStringValue("DefaultSite", "de1");
        provisioning->credentials = IVELAgentProvisioning::kCredentialsReady;
        startAgent();
        EXPECT_EQ(agent->vpnState(), row.expectConnect ? kConnecting : PvpnAgent::kVpnStateNotStarted);
        EXPECT_EQ(udp().connects, row.expectConnect ? 1 : 0);
        // Resumed once: a later client's start changes nothing more.
        EXPECT_FALSE(agent->doVpnAutoStart());
    }
}

// The resumed connect of an engine that finds the helper's block still on
// leaves it as it is until the gateway is known (a block of its own without
// one would let DNS pass); any other first connect starts its block.
TEST_F(AgentFixture, AResumedConnectKeepsTheBlockItFinds)
{
    struct Row {
        const char* name;
        bool blocking;
        bool addressesKnown;
        bool expectStart;
    };
    const std::vector<Row> rows = {
        {"the block found on, no gateway yet", true, false, false},
        {"no block found", false, false, true},
        {"the gateway known", true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        killswitch->blocking = row.blocking;
        killswitch->allowedAddresses = row.addressesKnown;
        settings->setStringValue("VpnWantedInBoot", OmMachine::bootId());
        settings->setStringValue("DefaultSite", "de1");
        provisioning->credentials = IVELAgentProvisioning::kCredentialsReady;
        startAgent();
        ASSERT_EQ(agent->vpnState(), kConnecting);
        EXPECT_EQ(killswitch->starts, row.expectStart ? 1 : 0);
    }
}

// The user's switch is stored as it is pressed: on names this boot, off
// takes the wish back.
TEST_F(AgentFixture, TheUsersSwitchIsStoredForAnEngineStartedAgain)
{
    startAgent();
    agent->uiConnectVpn("de1");
    EXPECT_EQ(settings->getStringValue("VpnWantedInBoot", ""), OmMachine::bootId());
    ASSERT_TRUE(udp().reportTunnelUp());
    agent->uiDisconnectVpn();
    EXPECT_EQ(settings->getStringValue("VpnWantedInBoot", "unset"), "");
}
