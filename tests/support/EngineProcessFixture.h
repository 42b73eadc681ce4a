// The composed engine (omvpn-service) as a real process beside the real
// privileged helper: a temporary OMVPN_ROOT prepared for both, the helper
// started in it as root and the engine as its service user (optionally
// under a wrapper command, such as a network namespace's "ip netns exec"),
// every one ended and removed also when a test fails. Fixtures of the engine
// process tests build their peers (backend, bus, clients) on top of it.
//
// The including target defines OMTEST_SERVICE, OMTEST_CLIENT, OMTEST_HELPER, OMTEST_ANCHOR,
// OMTEST_CUSTOMIZATION_TEXT, OMTEST_SERVICE_NAME, OMTEST_HELPER_NAME and
// OMTEST_APP_PATH.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/Eventually.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/RealHelper.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// A value of the customization the programs under test were built with.
inline std::string customizationValue(const std::string& key)
{
    return customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
}

// `argv` run as `uid` (root: as it is), with `capabilities` kept (setpriv's
// form, "+sys_ptrace").
inline std::vector<std::string> asUser(uid_t uid, std::vector<std::string> argv, const std::string& capabilities = "")
{
    if (uid == 0)
        return argv;
    const std::string id = std::to_string(uid);
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    if (!capabilities.empty())
        wrapped.insert(wrapped.end(), {"--inh-caps=" + capabilities, "--ambient-caps=" + capabilities});
    wrapped.push_back("--");
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// Whether a listening unix socket is bound at `path` in the network namespace
// of process `pid` (its /proc/<pid>/net/unix: a socket that accepts
// connections carries the flag 0x10000).
inline bool listeningAt(pid_t pid, const std::string& path)
{
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/unix");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, name;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name) || name != path)
            continue;
        if (std::stoul(flags, nullptr, 16) & 0x10000u)
            return true;
    }
    return false;
}

class EngineProcessFixture : public ::testing::Test {
protected:
    static constexpr uid_t kServiceUid = kHelperTestServiceUid;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root and the engine as its service user";
        ASSERT_TRUE(prepareHelperRoot(m_root.path(), customizationValue("config"), OMTEST_APP_PATH, OMTEST_CLIENT))
            << "cannot prepare " << m_root.path();
        ASSERT_TRUE(installHelperFiles(m_root.path(), OMTEST_HELPER_NAME, OMTEST_HELPER));
        m_env = {{"OMVPN_ROOT", m_root.path()},
                 {"XDG_CONFIG_HOME", m_root.file("config")},
                 {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}};
    }

    static std::string serviceUserName() { return serviceUserNameFor(customizationValue("config")); }

    // Starts the real helper (again, when one runs) and waits until it serves.
    void startHelper()
    {
        if (!m_helper)
            m_helper = std::make_unique<RealHelper>(OMTEST_HELPER, OMTEST_HELPER_NAME, m_root.path(), m_env, m_wrapper);
        ASSERT_TRUE(m_helper->start()) << m_helper->output() << m_helper->log();
    }
    // Starts the engine as its service user and waits until its client
    // socket is there.
    void startEngine()
    {
        ASSERT_TRUE(seedLoopbackGateway(m_root.path(), customizationValue("BundleId")));
        ASSERT_TRUE(seedNoCaptivePortalChecks(m_root.path(), customizationValue("BundleId")));
        ASSERT_NO_FATAL_FAILURE(giveRootToServiceUser());
        // The engine judges its clients by their executables, mappings and
        // environment, which Linux shows another user's process only with
        // these capabilities.
        std::vector<std::string> argv = m_wrapper;
        const auto asService = asUser(kServiceUid, {OMTEST_SERVICE}, "+sys_ptrace,+dac_read_search");
        argv.insert(argv.end(), asService.begin(), asService.end());
        m_engine = std::make_unique<Child>(argv, m_env, m_root.file("engine.out"));
        const std::string socket = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
        // The file is there from the engine's bind, a connect succeeds only
        // from its listen: wait for that, as its network namespace lists it.
        const pid_t engine = m_engine->pid();
        ASSERT_TRUE(eventually("the engine's client socket " + socket + " listens",
                               [&] { return listeningAt(engine, socket); }, std::chrono::seconds(20)))
            << m_engine->output();
    }
    // The engine started again after it was killed, as its supervisor does:
    // the dead engine's socket goes first, so the new one's shows it serves.
    void restartEngine()
    {
        ::unlink(m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock").c_str());
        ASSERT_NO_FATAL_FAILURE(startEngine());
    }
    // The prefix as installation leaves it for the engine: its folders
    // belong to the service user (what the helper made since keeps the
    // group and mode it gave it). The prefix itself stays root's, as "/" is:
    // the product's set-group-ID programs take only a prefix that no one
    // but root can have made.
    void giveRootToServiceUser()
    {
        const std::string id = std::to_string(kServiceUid);
        const auto result = run({"/bin/chown", "-R", id + ":" + id, m_root.path()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_EQ(::chown(m_root.path().c_str(), 0, 0), 0);
    }
    // The engine's own log (the unified log's file, which the helper shares).
    std::string engineLog() const { return readFile(helperLogPath(m_root.path())); }
    // A value the engine stored through the helper in the settings for any
    // user (null when absent).
    nlohmann::json storedSetting(const std::string& key) const
    {
        const auto all = nlohmann::json::parse(
            readFile(m_root.file("var/lib/ombrix/preferences/" + customizationValue("BundleId") + ".json")), nullptr,
            false);
        return all.is_object() && all.contains(key) && all[key].is_object() ? all[key].value("value", nlohmann::json())
                                                                            : nlohmann::json();
    }

    TempDir m_root{"omvpn-engine"};
    std::map<std::string, std::string> m_env;
    // The command the helper, the engine and the clients run under (empty:
    // none).
    std::vector<std::string> m_wrapper;
    std::unique_ptr<RealHelper> m_helper;
    std::unique_ptr<Child> m_engine;
};

} // namespace testsupport
