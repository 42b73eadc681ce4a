// The start-up's parts that decide without a window: the command line, the
// system-version and disk-image refusals, the plugin folder of a bundle and
// the legacy-identity gate.
#include "gui/app/ApplicationSetup.h"
#include "gui/app/CommandLineOptions.h"
#include "gui/app/LegacyIdentityGate.h"
#include "gui/app/StartupChecks.h"
#include "gui/shell/RenderingErrorHandler.h"
#include "gui/shell/WindowHelpers.h"
#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the start-up decisions by calling their functions directly, with no process or window.
// The command-line options act on process-wide state (the minimized-start flag, the render mode of
// a singleton and the restart wait), so the fixture sets all three before a test and again after
// it. Its read helper passes arguments to the real reader, and tests then compare that state, the
// returned result, the recorded waits and the log. The remaining tests need no fixture, since they
// compare return values with expected ones.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setMinimizedStartEnabled(false);
        RenderingErrorHandler::instance().setRenderModeFromSettings(RenderingErrorHandler::DefaultMode);
        // Stands in for the real wait, so that "-r" notes its length here instead of holding the
        // test up for five seconds.
        setRestartWait([this](unsigned long milliseconds) { m_waits.push_back(milliseconds); });
    }
    void TearDown() override
    {
        // The recording hook captured this fixture, so it must not stay installed once the fixture
        // is destroyed.
        setRestartWait({});
        setMinimizedStartEnabled(false);
        RenderingErrorHandler::instance().setRenderModeFromSettings(RenderingErrorHandler::DefaultMode);
    }
    // Taken by value because the argument vector needs writable characters; the pointers are good
    // only until this call returns.
    CommandLineResult read(std::vector<std::string> arguments)
    {
        // No closing null pointer is added, unlike the vector main receives, so the count alone
        // marks the end.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        return readCommandLine(static_cast<int>(argv.size()), argv.data());
    }

    std::vector<unsigned long> m_waits;
    testsupport::LogRecorder m_log;
};

TEST_F(CommandLineTest, EveryArgumentIsLoggedTheProgramPathToo)
{
    read({"/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo", "-x"});
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "Cmd line param: /opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo"))
        << m_log.text();
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "Cmd line param: -x")) << m_log.text();
}

TEST_F(CommandLineTest, OptionsAreMatchedWholeAndCaseSensitively)
{
    // Near misses: wrong case, a doubled dash, a longer word, no dash, and a trailing space.
    const CommandLineResult result = read({"Tavelo", "-M", "--m", "-R", "--r", "-Warp", "-software2", "m", "-r "});
    EXPECT_FALSE(result.restart);
    EXPECT_TRUE(m_waits.empty());
    EXPECT_FALSE(isMinimizedStartEnabled());
    EXPECT_EQ(RenderingErrorHandler::instance().renderMode(), RenderingErrorHandler::DefaultMode);
}

TEST_F(CommandLineTest, EachOptionActs)
{
    const struct {
        const char* option;
        bool minimized;
        bool restart;
        int renderMode;
        const char* record;
    } rows[] = {
        {"-m", true, false, RenderingErrorHandler::DefaultMode, "Found -m"},
        {"-r", false, true, RenderingErrorHandler::DefaultMode, "Restart continues"},
        {"-warp", false, false, RenderingErrorHandler::WarpMode, "Found -warp"},
        {"-software", false, false, RenderingErrorHandler::SoftwareMode, "Found -software"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        // All rows share one test, so the state is reset by hand between them. The log recorder is
        // not reset, which is why each row looks for a text of its own.
        TearDown();
        SetUp();
        m_waits.clear();
        const CommandLineResult result = read({"Tavelo", row.option});
        EXPECT_EQ(isMinimizedStartEnabled(), row.minimized);
        EXPECT_EQ(result.restart, row.restart);
        EXPECT_EQ(RenderingErrorHandler::instance().renderMode(), row.renderMode);
        EXPECT_TRUE(m_log.contains(OM::LogInfo, row.record)) << m_log.text();
        EXPECT_EQ(m_waits, row.restart ? std::vector<unsigned long>{5000} : std::vector<unsigned long>{});
    }
}

TEST_F(CommandLineTest, AnOptionGivenTwiceActsTwice)
{
    const CommandLineResult result = read({"Tavelo", "-r", "-m", "-r"});
    EXPECT_TRUE(result.restart);
    EXPECT_TRUE(isMinimizedStartEnabled());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(m_waits, (std::vector<unsigned long>{5000, 5000}));
    EXPECT_EQ(m_log.count("Found -r, wait while before continuing restart of the app"), 2u);
}

TEST(StartupChecksTest, SystemVersionAgainstTheMinimum)
{
    // The major number decides first: 11.9 is still below, while 12.0 is the lowest accepted row.
    const struct {
        int major;
        int minor;
        bool below;
    } rows[] = {{11, 9, true}, {10, 0, true}, {0, 0, true}, {12, 0, false}, {12, 4, false}, {13, 0, false}};
    for (const auto& row : rows)
        EXPECT_EQ(isSystemVersionBelowMinimum(row.major, row.minor), row.below) << row.major << "." << row.minor;
}

TEST(StartupChecksTest, OnlyAPathBeginningWithVolumesIsADiskImage)
{
    // The closing slash counts: "/Volumes/" matches but "/Volumes" does not.
    const struct {
        const char* path;
        bool diskImage;
    } rows[] = {
        {"/Volumes/Tavelo/Tavelo.app/Contents/", true},
        {"/Volumes/", true},
        {"/Volumes", false},
        {"/Applications/Volumes/Tavelo.app/Contents/", false},
        {"/opt/ombrix/Tavelo.app/Contents/MacOS/Contents/", false},
        {"/volumes/Tavelo.app", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isPathOnMountedDiskImage(row.path), row.diskImage) << row.path;
}

TEST(ApplicationSetupTest, PlugInsFolderOfTheBundle)
{
    EXPECT_EQ(plugInsFolderForExecutable("/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo"),
              "/opt/ombrix/Tavelo.app/Contents/PlugIns");
    // An empty path stays empty instead of becoming a bare "PlugIns" folder.
    EXPECT_EQ(plugInsFolderForExecutable(""), "");
}

} // namespace
