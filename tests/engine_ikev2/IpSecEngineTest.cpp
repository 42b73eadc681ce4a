// The engine's IKEv2 protocol through the real programs: omvpn-service with
// IPsec supported makes the protocol, our IKE agent registers with it, and
// the agent's first status ("invalid": nothing saved) reaches a client as
// "protocol_status" asking for the user's interaction before a save.
#include "tests/engine_service/EngineServiceFixture.h"
#include "tests/personalvpn/AgentProcess.h"
#include "tests/support/PreferencesSeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdlib.h>

namespace {

using namespace enginetest;

class IpSecEngineTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped())
            return;
        // IPsec needs a supported system and, in this build's customization,
        // the override.
        std::filesystem::create_directories(m_root.file("etc"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/os-release"), "ID=debian\nVERSION_ID=\"12\"\n"));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                        customizationValue("BundleId"), "OverrideIsIpSecSupported",
                                                        "boolean", true));
        // The agent gets the test's own environment (its root and anchor).
        for (const auto& [key, value] : m_env)
            ::setenv(key.c_str(), value.c_str(), 1);
    }
    void TearDown() override
    {
        m_agent.reset();
        for (const auto& entry : m_env)
            ::unsetenv(entry.first.c_str());
        EngineFixture::TearDown();
    }
    std::unique_ptr<AgentProcess> m_agent;
};

TEST_F(IpSecEngineTest, TheAgentsFirstStatusReachesClientsAsProtocolStatus)
{
    startHelper();
    startEngine();
    auto listener = client("listener", {"--until", "\"mRequiresUserInteractionToSaveConfig\":true", "--time-limit", "40"});
    ASSERT_TRUE(listener->waitForOutput("\"init\":true")) << listener->output() << engineLog();
    EXPECT_TRUE(waitUntil([&] { return engineLog().find("Adding IPsec protocol") != std::string::npos; },
                          std::chrono::seconds(10)))
        << engineLog();

    const std::string folder = m_root.file("agent-state");
    std::filesystem::create_directories(folder);
    m_agent = std::make_unique<AgentProcess>(
        OMTEST_IKEAGENT, std::vector<std::string>{"--engine-service", OMTEST_SERVICE_NAME, "--state-folder", folder});
    ASSERT_TRUE(m_agent->waitFor("registered", std::chrono::seconds(20))) << engineLog();

    EXPECT_EQ(listener->waitExit(std::chrono::seconds(45)), 0) << listener->output() << engineLog();
    EXPECT_NE(listener->output().find("\"protocol_status\":{\"mProtocol\":3"), std::string::npos)
        << listener->output();
    EXPECT_NE(engineLog().find("VELPvpn Notification received. Connection Status:invalid"), std::string::npos)
        << engineLog();
    EXPECT_EQ(engineLog().find("Failed to initialize IPsec"), std::string::npos);
}

} // namespace
