// The restart against the real peers: the GUI stand-in, signed by the build
// and run from the application bundle, initialises the SDK (whose helper-tool
// client connects to the real helper, run as root), finds the engine down and
// restarts it. The helper asks the real job supervisor to load the engine's
// job from its property list; the supervisor starts the engine as its
// service user, and the GUI relaunches itself with "-r". The elevation
// tool's stand-in only records: it must never run.
#include "RestartTestKit.h"

#include "common/VELProcess.h"
#include "platform/launchd/PropertyList.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/LaunchdSupervisor.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/RealHelper.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;
using restarttest::Elevation;
using testsupport::readFile;

std::string customization(const std::string& key)
{
    return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
}

class RealHelperRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the supervisor and the helper run as root, the engine as its service user";
        ASSERT_TRUE(m_kit.ok());
        const std::string root = m_launchd.root();
        // The application bundle's executable is the signed GUI stand-in.
        ASSERT_TRUE(testsupport::prepareHelperRoot(root, customization("config"), OMTEST_APP_PATH, OMTEST_PROBE));
        ASSERT_TRUE(testsupport::installHelperFiles(root, OMTEST_HELPER_NAME, OMTEST_HELPER));
        ASSERT_TRUE(testsupport::seedLoopbackGateway(root, customization("BundleId")));
        ASSERT_TRUE(testsupport::seedNoCaptivePortalChecks(root, customization("BundleId")));
        // The engine (with its signature) at a path of this test's own, so
        // the look-ups by path meet no engine of a test running beside it,
        // beside the framework's libraries it loads from the folder above it.
        namespace fs = std::filesystem;
        fs::create_directories(m_launchd.file("engine/Helpers"));
        const fs::path framework = fs::path(OMTEST_SERVICE).parent_path().parent_path();
        for (const auto& entry : fs::directory_iterator(framework))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("lib", 0) == 0)
                fs::copy_file(entry.path(), m_launchd.file("engine") + "/" + entry.path().filename().string());
        fs::copy_file(OMTEST_SERVICE, m_enginePath);
        fs::copy_file(OMTEST_SERVICE ".sig", m_enginePath + ".sig");
        ASSERT_NO_FATAL_FAILURE(writeEnginePlist());
        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}})) << m_launchd.log();
        m_helper = std::make_unique<testsupport::RealHelper>(
            OMTEST_HELPER, OMTEST_HELPER_NAME, root,
            std::map<std::string, std::string>{{"OMVPN_ROOT", root}, {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}});
        ASSERT_TRUE(m_helper->start()) << m_helper->output() << m_helper->log();
    }
    void TearDown() override
    {
        if (m_helper)
            m_helper->stop();
        m_launchd.stop();
    }

    static std::string serviceName() { return OMTEST_SERVICE_NAME; }
    std::string plistPath() const { return m_launchd.daemonsFolder() + "/" + serviceName() + ".plist"; }

    // The engine's job as the helper's set-up writes it: started at load
    // and kept alive, run as the service user, serving the engine's name.
    void writeEnginePlist()
    {
        using Plist = OM::PlistValue;
        const std::string program = m_enginePath;
        std::string error;
        ASSERT_TRUE(OM::PropertyList::writeFile(
            plistPath(),
            Plist(Plist::Dictionary{
                {"AssociatedBundleIdentifiers", customization("BundleId")},
                {"Label", serviceName()},
                {"WorkingDirectory", m_launchd.file("var/lib/omvpn/" + testsupport::serviceUserNameFor(customization("config")))},
                {"Program", program},
                {"ProgramArguments", Plist::Array{Plist(program)}},
                {"RunAtLoad", false},
                {"KeepAlive", true},
                {"MachServices", Plist::Dictionary{{serviceName(), true}}},
                {"UserName", testsupport::serviceUserNameFor(customization("config"))},
                {"StandardErrorPath", m_launchd.file("jobs/engine.err")}}),
            error))
            << error;
    }

    bool engineRuns() const { return !findProcessesByPath(m_enginePath).empty(); }
    std::string diagnostics() const
    {
        return "--- helper and engine log\n" + m_helper->log() + "--- supervisor\n" + m_launchd.log()
            + "--- engine stderr\n" + readFile(m_launchd.file("jobs/engine.err"));
    }

    testsupport::LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
    restarttest::RestartTestKit m_kit;
    std::string m_enginePath = m_launchd.file("engine/Helpers/omvpn-service");
    std::unique_ptr<testsupport::RealHelper> m_helper;
};

TEST_F(RealHelperRestartTest, StoppedEngineIsStartedByTheRealHelperThroughTheSupervisorAndTheGuiRelaunches)
{
    // The helper's start-up loaded the engine's job; the engine then stops
    // (its job booted out), and its process is gone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return engineRuns(); }, 20s)) << diagnostics();
    const auto bootedOut = m_launchd.launchctl({"bootout", "system/" + serviceName()});
    ASSERT_EQ(bootedOut.exitCode, 0) << bootedOut.out << bootedOut.err;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engineRuns(); }, 20s)) << diagnostics();
    ASSERT_NE(m_launchd.launchctl({"list", serviceName()}).exitCode, 0);

    const std::string marker = m_launchd.file("jobs/relaunched");
    const std::string gui = m_launchd.root() + OMTEST_APP_PATH "/Contents/MacOS/Tavelo";
    testsupport::RunOptions options;
    options.env = {{"RESTART_PROBE_MARKER", marker},
                   {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                   {"OMVPN_ROOT", m_launchd.root()},
                   {"HOME", m_launchd.file("jobs")},
                   {"XDG_CONFIG_HOME", m_launchd.file("jobs/config")}};
    options.timeout = 90s;
    const auto result = testsupport::run({gui, m_enginePath, m_launchd.file("usr/libexec/ombrix/" OMTEST_HELPER_NAME),
                                          "", m_kit.elevationTool(Elevation::Cancelled), "sdk"},
                                         options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << diagnostics();
    // The controller's own look found the engine before it relaunched.
    EXPECT_NE((result.out + result.err).find("Service is running, pid:"), std::string::npos)
        << result.out << result.err;
    // The relaunched GUI got "-r", and the fallback never ran: the helper
    // started the engine.
    EXPECT_TRUE(testsupport::waitUntil([&] { return readFile(marker) == "-r\n"; }, 30s)) << readFile(marker);
    EXPECT_EQ(m_kit.elevationRecord(), "");
    EXPECT_EQ(m_helper->logCount("Service:" + serviceName() + " launched ok"), 1u) << diagnostics();
    // The engine runs as the supervisor's job, found at its path.
    EXPECT_TRUE(engineRuns()) << diagnostics();
    const auto listed = m_launchd.launchctl({"list", serviceName()});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("\"PID\" = "), std::string::npos) << listed.out;
}

} // namespace
