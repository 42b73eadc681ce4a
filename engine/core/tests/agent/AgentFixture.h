// The agent on a hand-driven scheduler: real settings in a temporary root,
// recording neighbours, and a manual clock. The test thread plays the
// scheduler thread: it calls the agent and runs due tasks itself.
#pragma once

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELCustomization.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/tests/agent/AgentFakes.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace agenttest {

// The customization map's BundleId and the fake settings helper both take this value, so the two
// agree on one domain.
inline const std::string kDomain = "com.example.agent-test";

// The states the tests check most, by short names.
constexpr VELVpnState kConnecting = PvpnAgent::kVpnStateConnecting;
constexpr VELVpnState kOff = PvpnAgent::kVpnStateOff;
constexpr VELVpnState kConnected = PvpnAgent::kVpnStateConnected;

// SetUp prepares the neighbours but no agent, so a test can change settings or fakes first and
// then call startAgent. Several of the fakes write to one shared journal, which lets a test check
// the order of actions across neighbours and not just within one.
class AgentFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // A system version that has the personal-VPN facility.
        ASSERT_TRUE(testsupport::writeFile(m_tempRoot.makeDirs("etc") + "/os-release", "VERSION_ID=\"12\"\n"));
        // Preferences and settings keep process-wide state, so both are cleared before anything is
        // configured; otherwise values from the previous test would show through.
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting({{"BundleId", kDomain}, {"Version", "3.1.0.7"}});
        journal = std::make_shared<Journal>();
        // The helper transport and the machine id source are installed before initialize(), so the
        // settings manager comes up with the fakes already in place. The journal has to exist by
        // then because the fake helper receives it.
        SettingsManager::setHelperTransport(std::make_shared<FakeSettingsHelper>(kDomain, journal));
        SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
            generated = false;
            return std::string("4C4C4544-0042-3510-8052-B4C04F4E3132");
        });
        settings = SettingsManager::initialize();
        ASSERT_NE(settings, nullptr);

        clock = std::make_shared<VELTest::ManualSchedulerClock>();
        scheduler = std::make_shared<VEL::TaskScheduler>(clock);
        events = std::make_shared<FakeEventSink>(journal);
        provisioning = std::make_shared<FakeProvisioning>();
        provisioning->addSite("de1");
        provisioning->addSite("us2");
        killswitch = std::make_shared<FakeKillswitch>(journal);
        helperTool = std::make_shared<FakeHelperTool>(journal);
        addresses = std::make_shared<FakeAddresses>();
        factory = std::make_shared<FakeProtocolFactory>(journal);
    }
    // The agent goes first, because it works on the scheduler and on the raw settings pointer;
    // only then are the process-wide settings, customization and preferences cleared.
    void TearDown() override
    {
        agent.reset();
        scheduler.reset();
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }

    // The DNS helper and status monitor are made anew on each call and are not kept by the
    // fixture. A test that wants to steer or inspect them must put its own objects into the
    // returned struct. The other neighbours are the fixture's shared ones.
    PvpnAgentCollaborators collaborators()
    {
        PvpnAgentCollaborators c;
        c.settings = settings;
        c.provisioning = provisioning;
        c.events = events;
        c.killswitch = killswitch;
        c.dnsHelper = std::make_shared<FakeDnsHelper>(journal);
        c.helperTool = helperTool;
        c.statusMonitor = std::make_shared<FakeStatusMonitor>(journal);
        c.addresses = addresses;
        c.protocolFactory = factory;
        return c;
    }
    // Builds and starts the agent; the journal then starts empty.
    void startAgent(bool expectStarted = true)
    {
        agent = std::make_unique<PvpnAgent>(scheduler, collaborators());
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(agent->start(), expectStarted);
        journal->clear();
        events->sent.clear();
    }
    // Throws std::out_of_range until the agent has asked the factory for a UDP protocol.
    FakeProtocol& udp() { return *factory->made.at(IVELVpnProtocolBase::kTypeOpenVpnUdp); }
    // Moves the clock and runs whatever became due, as the work loop would.
    void advance(int64_t ms)
    {
        // advance(0) leaves the time as it is and just runs what is already due.
        clock->advanceMs(ms);
        scheduler->runDueTasksNow(false);
    }
    std::string storedState() { return settings->getStringValue("CurrentVpnState", "<none>"); }
    std::vector<int> statusEvents()
    {
        std::vector<int> states;
        for (const auto& payload : events->events("vpn_status_changed"))
            states.push_back(payload.at("state").get<int>());
        return states;
    }

    testsupport::TempRoot m_tempRoot{"omvpn-agent", testsupport::TempRoot::UserConfig::Inside};
    SettingsManager* settings = nullptr;
    std::shared_ptr<Journal> journal;
    std::shared_ptr<VELTest::ManualSchedulerClock> clock;
    std::shared_ptr<VEL::TaskScheduler> scheduler;
    std::shared_ptr<FakeEventSink> events;
    std::shared_ptr<FakeProvisioning> provisioning;
    std::shared_ptr<FakeKillswitch> killswitch;
    std::shared_ptr<FakeHelperTool> helperTool;
    std::shared_ptr<FakeAddresses> addresses;
    std::shared_ptr<FakeProtocolFactory> factory;
    // Declared last, so even without TearDown it is destroyed before the neighbours above it.
    std::unique_ptr<PvpnAgent> agent;
};

} // namespace agenttest
