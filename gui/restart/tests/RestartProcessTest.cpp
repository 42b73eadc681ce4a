// The restart in a program of its own, with the product's relaunch and exit:
// the GUI stand-in ends with 0 after starting itself again with "-r", or
// with its cancel code when the engine could not be started.
#include "RestartTestKit.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using restarttest::Elevation;
using restarttest::RestartTestKit;

constexpr int kCanceledExitCode = 3;

class RestartProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_kit.ok()); }

    testsupport::RunResult runProbe(Elevation elevation, const char* helper)
    {
        return runProbe(elevation, helper, m_kit.helperToolPath(), RestartTestKit::requirement());
    }
    testsupport::RunResult runProbe(Elevation elevation, const char* helper, const std::string& helperTool,
                                    const std::string& requirement)
    {
        testsupport::RunOptions options;
        options.env = {{"RESTART_PROBE_MARKER", marker()}, {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                       {"OMVPN_ROOT", m_dir.path()}};
        options.timeout = 60s;
        return testsupport::run(
            {OMTEST_PROBE, m_kit.enginePath(), helperTool, requirement, m_kit.elevationTool(elevation), helper}, options);
    }
    std::string marker() const { return m_dir.file("relaunched"); }
    bool relaunched() const
    {
        return testsupport::waitUntil([&] { return testsupport::readFile(marker()) == "-r\n"; }, 30s);
    }

    testsupport::TempDir m_dir{"restart-process"};
    RestartTestKit m_kit{"tools; $(touch pwned)"};
};

TEST_F(RestartProcessTest, RunningEngineRelaunchesTheGuiWithRestartFlagAndExitsWithZero)
{
    m_kit.startEngine();
    const auto result = runProbe(Elevation::Cancelled, "refuses");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(relaunched());
    EXPECT_EQ(m_kit.elevationRecord(), "");
}

TEST_F(RestartProcessTest, StoppedEngineStartedByTheHelperRelaunchesTheGui)
{
    const auto result = runProbe(Elevation::Cancelled, "starts");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(relaunched());
    EXPECT_TRUE(m_kit.waitForEngine());
}

TEST_F(RestartProcessTest, FallbackThroughTheElevationToolRelaunchesOrCancels)
{
    {
        SCOPED_TRACE("the administrator agrees");
        const auto result = runProbe(Elevation::RunsTheCommand, "refuses");
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_TRUE(relaunched());
        EXPECT_EQ(m_kit.elevationRecord(), m_kit.helperToolPath() + "\n--ensure-services-running\n");
        // Seen before the engines are stopped: one still on its way would
        // escape the stop and show in the cancelled case below.
        EXPECT_TRUE(m_kit.waitForEngine());
        EXPECT_FALSE(std::filesystem::exists(m_kit.shellWitness()));
    }
    m_kit.stopEngines();
    std::filesystem::remove(marker());
    {
        SCOPED_TRACE("the administrator cancels");
        const auto result = runProbe(Elevation::Cancelled, "refuses");
        EXPECT_EQ(result.exitCode, kCanceledExitCode) << result.out << result.err;
        EXPECT_FALSE(std::filesystem::exists(marker()));
        EXPECT_TRUE(m_kit.runningEngines().empty());
    }
}

// The product's own helper tool, run by the fallback in a prefix with
// nothing installed: its "--ensure-services-running" fails, and so does the
// attempt.
TEST_F(RestartProcessTest, RealHelperToolThatCannotStartTheServicesCancelsTheRestart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper tool runs only as root";
    namespace fs = std::filesystem;
    const std::string tool = m_dir.makeDirs("usr/libexec/ombrix") + "/omvpn-service-helper";
    fs::copy_file(OMTEST_HELPER, tool);
    fs::copy_file(std::string(OMTEST_HELPER) + ".sig", tool + ".sig");
    const auto result = runProbe(Elevation::RunsTheCommand, "refuses", tool,
                                 "identifier \"com.ombrix.omvpn-service-helper\" and anchor trusted");
    EXPECT_EQ(result.exitCode, kCanceledExitCode) << result.out << result.err;
    EXPECT_EQ(m_kit.elevationRecord(), tool + "\n--ensure-services-running\n");
    EXPECT_FALSE(fs::exists(marker()));
    // The tool ran in the probe's prefix and said why it failed.
    bool said = false;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.file("var/log")))
        said = said || (entry.is_regular_file()
                        && testsupport::readFile(entry.path().string()).find("Failed to start services") != std::string::npos);
    EXPECT_TRUE(said);
}

} // namespace
