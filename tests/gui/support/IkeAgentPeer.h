// An engine that offers IKEv2 besides OpenVPN: the system and the build's
// customization allow IPsec (seeded before the engine starts), and our IKE
// agent, started by the test, registers with it. Layered over a GUI probe
// fixture:
//   class MyTest : public guiprobe::WithIkeAgent<MyFixture> {};
//
// The including target defines OMTEST_IKEAGENT besides what GuiEngineFixture
// asks for.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace guiprobe {

template <class Fixture>
class WithIkeAgent : public Fixture {
protected:
    void seedBeforeEngine() override
    {
        // IPsec needs a supported system and, in this build's
        // customization, the override.
        std::filesystem::create_directories(this->m_root.file("etc"));
        ASSERT_TRUE(testsupport::writeFile(this->m_root.file("etc/os-release"), "ID=debian\nVERSION_ID=\"12\"\n"));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(this->m_root.file("var/lib/ombrix/preferences"),
                                                        testsupport::customizationValue("BundleId"),
                                                        "OverrideIsIpSecSupported", "boolean", true));
    }
    void TearDown() override
    {
        m_agent.reset();
        Fixture::TearDown();
    }
    // Starts the agent, with no configuration saved yet, and waits until the
    // engine has registered it.
    void startIkeAgent()
    {
        using namespace std::chrono_literals;
        const std::string folder = this->m_root.file("agent-state");
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv = this->m_wrapper;
        argv.insert(argv.end(), {OMTEST_IKEAGENT, "--engine-service", OMTEST_SERVICE_NAME, "--state-folder", folder});
        m_agent = std::make_unique<testsupport::Child>(argv, this->m_env, this->m_root.file("agent.out"));
        ASSERT_TRUE(m_agent->waitForOutput("registered", 30s)) << m_agent->output() << this->engineLog();
    }

    std::unique_ptr<testsupport::Child> m_agent;
};

} // namespace guiprobe
