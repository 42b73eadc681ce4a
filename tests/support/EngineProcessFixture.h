// The composed engine (omvpn-service) as a real process: a temporary
// OMVPN_ROOT, the stand-in helper and the engine started in it (optionally
// under a wrapper command, such as a network namespace's "ip netns exec"),
// every one ended and removed also when a test fails. Fixtures of the engine
// process tests build their peers (backend, bus, clients) on top of it.
//
// The including target defines OMTEST_SERVICE, OMTEST_HELPER, OMTEST_ANCHOR,
// OMTEST_CUSTOMIZATION_TEXT, OMTEST_SERVICE_NAME and OMTEST_HELPER_NAME.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/Eventually.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace testsupport {

// A value of the customization the programs under test were built with.
inline std::string customizationValue(const std::string& key)
{
    return customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
}

class EngineProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine runs as its own user in some tests: the root must be
        // readable to it.
        ::chmod(m_root.path().c_str(), 0755);
        m_env = {{"OMVPN_ROOT", m_root.path()},
                 {"XDG_CONFIG_HOME", m_root.file("config")},
                 {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                 {"OMVPN_TEST_STANDIN_TUNNEL", "up"}};
    }

    // Starts the stand-in helper for the engine's domain with `args` and
    // waits for its "ready".
    void startHelperWith(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(),
                    {OMTEST_HELPER, "--service", OMTEST_HELPER_NAME, "--domain", customizationValue("BundleId")});
        argv.insert(argv.end(), args.begin(), args.end());
        m_helper = std::make_unique<Child>(argv, m_env, m_root.file("helper.out"));
        ASSERT_TRUE(m_helper->waitForOutput("ready")) << m_helper->output();
    }
    // Starts the engine and waits until its client socket is there.
    void startEngine()
    {
        ASSERT_TRUE(seedLoopbackGateway(m_root.path(), customizationValue("BundleId")));
        ASSERT_TRUE(seedNoCaptivePortalChecks(m_root.path(), customizationValue("BundleId")));
        std::vector<std::string> argv = m_wrapper;
        argv.push_back(OMTEST_SERVICE);
        m_engine = std::make_unique<Child>(argv, m_env, m_root.file("engine.out"));
        const std::string socket = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
        ASSERT_TRUE(eventually("the engine's client socket " + socket + " appears",
                               [&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; }, std::chrono::seconds(20)))
            << m_engine->output();
    }
    // The engine's own log (the unified log's file for its subsystem).
    std::string engineLog() const { return readFile(m_root.file("var/log/ombrix/OmVpn.log")); }

    TempDir m_root{"omvpn-engine"};
    std::map<std::string, std::string> m_env;
    // The command the helper, the engine and the clients run under (empty:
    // none).
    std::vector<std::string> m_wrapper;
    std::unique_ptr<Child> m_helper;
    std::unique_ptr<Child> m_engine;
};

} // namespace testsupport
