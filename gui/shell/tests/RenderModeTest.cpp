// The render mode: how the stored value and the command line set it, the
// environment each mode leaves for Qt, and the stored mode as the next GUI
// process finds it.
#include "gui/shell/RenderingErrorHandler.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Value = std::optional<std::string>; // nullopt: not set

// The value is copied into a string at once, because the pointer from getenv may go stale when a
// later setenv or unsetenv changes the variable. A missing variable gives nullopt and an empty one
// gives an empty string; the software rows below depend on that difference for QT_ANGLE_PLATFORM.
Value env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? Value(value) : std::nullopt;
}

// A nullopt removes the variable instead of leaving it empty, and a value replaces whatever an
// earlier row left there.
void setEnv(const char* name, const Value& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// One case: the three variables before the call, the stored mode, then the variables and log
// messages expected afterwards.
struct EnvRow {
    const char* name;
    int mode;
    Value openGlBefore, angleBefore, softwareBefore;
    Value openGlAfter, angleAfter, softwareAfter;
    bool warpLogged, softwareLogged;
};

TEST(RenderMode, EnvironmentForEachMode)
{
    const std::nullopt_t unset = std::nullopt;
    // Mode 0 touches only QT_OPENGL and counts an empty value as missing, so "" becomes "angle"
    // while "d3d11" stays. Mode 1 fills in what is missing and keeps the rest. Mode 2 overwrites
    // the first two variables and still keeps a rasterizer choice of "0". The warp message goes
    // with filling in the platform, not with the mode: with "d3d11" already set, mode 1 logs
    // nothing about warp.
    const EnvRow rows[] = {
        {"default, nothing set", 0, unset, unset, unset, "angle", unset, unset, false, false},
        {"default keeps the user's QT_OPENGL", 0, "desktop", unset, unset, "desktop", unset, unset, false, false},
        {"default with an empty QT_OPENGL", 0, "", "d3d11", unset, "angle", "d3d11", unset, false, false},
        {"warp, nothing set", 1, unset, unset, unset, "angle", "warp", "1", true, false},
        {"warp keeps the user's platform", 1, unset, "d3d11", unset, "angle", "d3d11", "1", false, false},
        {"warp keeps the user's rasterizer choice", 1, "desktop", unset, "0", "desktop", "warp", "0", true, false},
        {"software overrides the user's values", 2, "desktop", "d3d11", unset, "software", "", "1", false, true},
        {"software keeps the user's rasterizer choice", 2, unset, unset, "0", "software", "", "0", false, true},
    };
    // The handler is one object for the whole process and keeps its mode between rows and tests,
    // so each row sets the mode and all three variables itself.
    RenderingErrorHandler& handler = RenderingErrorHandler::instance();
    for (const EnvRow& row : rows) {
        setEnv("QT_OPENGL", row.openGlBefore);
        setEnv("QT_ANGLE_PLATFORM", row.angleBefore);
        setEnv("LIBGL_ALWAYS_SOFTWARE", row.softwareBefore);
        handler.setRenderModeFromSettings(row.mode);
        // A new recorder for each row, so that the warp message of one row cannot satisfy or spoil
        // the next.
        testsupport::LogRecorder log;
        handler.handleRenderingEnvironmentVariables();
        EXPECT_EQ(env("QT_OPENGL"), row.openGlAfter) << row.name;
        EXPECT_EQ(env("QT_ANGLE_PLATFORM"), row.angleAfter) << row.name;
        EXPECT_EQ(env("LIBGL_ALWAYS_SOFTWARE"), row.softwareAfter) << row.name;
        EXPECT_EQ(log.contains(OM::LogInfo, "handleRenderingEnvironmentVariables: Use warp rendering!"),
                  row.warpLogged) << row.name;
        EXPECT_EQ(log.contains(OM::LogInfo, "handleRenderingEnvironmentVariables: Use sw rendering!"),
                  row.softwareLogged) << row.name;
        // An unset and an empty variable are treated alike here; the dereference below relies on
        // this check.
        if (row.openGlBefore.value_or("") != "") {
            EXPECT_TRUE(log.contains("QT_OPENGL is (before):" + *row.openGlBefore)) << log.text();
        }
        // Dereferenced without a check, since every row expects some value for QT_OPENGL. A new
        // row must keep to that.
        EXPECT_TRUE(log.contains("QT_OPENGL is (after):" + *row.openGlAfter)) << log.text();
        EXPECT_TRUE(log.contains("QT_ANGLE_PLATFORM is (before):")) << log.text();
        EXPECT_TRUE(log.contains("QT_ANGLE_PLATFORM is (after):")) << log.text();
    }
    // Leaving the software path takes back only a rasterizer switch of ours.
    setEnv("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
    // The switch was removed just before, so the "1" found after this pass can only be the
    // handler's.
    handler.setRenderModeFromSettings(2);
    handler.handleRenderingEnvironmentVariables();
    ASSERT_EQ(env("LIBGL_ALWAYS_SOFTWARE"), Value("1"));
    handler.clearSoftwareRenderingMode();
    // QT_OPENGL ends up empty, not removed, whereas the rasterizer switch disappears from the
    // environment altogether.
    EXPECT_EQ(env("QT_OPENGL"), Value(""));
    EXPECT_EQ(env("LIBGL_ALWAYS_SOFTWARE"), std::nullopt);
    // The user's value equals the one the handler would set, so the value alone cannot tell whose
    // it is. The mode is still 2 from above, so the next call takes the software path again, finds
    // the switch present and must not claim it.
    setEnv("LIBGL_ALWAYS_SOFTWARE", "1");
    handler.handleRenderingEnvironmentVariables();
    handler.clearSoftwareRenderingMode();
    EXPECT_EQ(env("LIBGL_ALWAYS_SOFTWARE"), Value("1")) << "the user's own switch stays";
    EXPECT_EQ(handler.renderMode(), 2) << "the relaunch, not this process, starts in the default mode";
}

TEST(RenderMode, SettersAndStoredValues)
{
    RenderingErrorHandler& handler = RenderingErrorHandler::instance();
    struct Step {
        const char* call;
        int value;
        int modeAfter;
    };
    // The steps build on each other, so their order matters. Stored values 3 and -1 leave the 2
    // set before them. Switching either choice on replaces the other, and switching one off gives
    // 0 even if the other was on: "warp" 0 after "software" 1 ends in 0, not in 2.
    const Step steps[] = {
        {"settings", 0, 0}, {"settings", 2, 2},  {"settings", 3, 2},  {"settings", -1, 2},
        {"warp", 1, 1},     {"software", 1, 2},  {"warp", 1, 1},      {"software", 0, 0},
        {"software", 1, 2}, {"warp", 0, 0},      {"settings", 1, 1},
    };
    testsupport::LogRecorder log;
    for (const Step& step : steps) {
        const std::string call = step.call;
        if (call == "settings")
            handler.setRenderModeFromSettings(step.value);
        else if (call == "warp")
            handler.setIsWarpMode(step.value != 0);
        else
            handler.setIsSoftwareRenderingMode(step.value != 0);
        EXPECT_EQ(handler.renderMode(), step.modeAfter) << call << " " << step.value;
    }
    // The rejected value is logged as well, which shows that the message does not depend on the
    // value being accepted.
    EXPECT_TRUE(log.contains(OM::LogDebug, "setRenderModeFromSettings: mode:-1")) << log.text();
    EXPECT_TRUE(log.contains(OM::LogDebug, "setIsWarpMode: is warp mode:yes"));
    EXPECT_TRUE(log.contains(OM::LogDebug, "setIsSoftwareRenderingMode: is software rendering mode:no"));
}

// Each step is a GUI process of its own; the settings file is read back by
// python3's configparser, as any other INI reader would see it.
class StoredRenderMode : public ::testing::Test {
protected:
    std::string probe(const std::vector<std::string>& args, const std::string& configHome = {})
    {
        std::vector<std::string> argv{OMVPN_RENDER_MODE_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunOptions options;
        options.env = {{"XDG_CONFIG_HOME", configHome.empty() ? m_config.path() : configHome}, {"HOME", m_config.path()}};
        // Earlier tests in this process change these variables, and a leftover would count as the
        // user's choice in the probe.
        options.unsetEnv = {"QT_OPENGL", "QT_ANGLE_PLATFORM", "LIBGL_ALWAYS_SOFTWARE"};
        const auto result = testsupport::run(argv, options);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        m_lastLog = result.out; // the log shares standard output
        return result.out;
    }
    // The fallback covers a missing file, section or key alike, so "none" means that no mode is
    // stored. The line break in the expected values comes from print.
    std::string storedByPython()
    {
        const auto result = testsupport::run(
            {"/usr/bin/python3", "-c",
             "import configparser, sys\n"
             "c = configparser.ConfigParser()\n"
             "c.read(sys.argv[1])\n"
             "print(c.get('General', 'WorkingRenderMode', fallback='none'))\n",
             m_config.file("Ombrix/Tavelo.conf")});
        return result.out;
    }

    // gtest makes a new fixture for each test, so a test begins with no settings, while all the
    // probes it starts share this folder.
    testsupport::TempDir m_config{"omvpn-render-mode"};
    std::string m_lastLog;
};

TEST_F(StoredRenderMode, TheWorkingModeCarriesToTheNextProcess)
{
    std::string out = probe({"-software", "--store"});
    // The empty QT_ANGLE_PLATFORM differs from the probe's "<unset>": software mode sets the
    // variable to nothing.
    EXPECT_NE(out.find("stored=1\nmode=2\nQT_OPENGL=software\nQT_ANGLE_PLATFORM=\nLIBGL_ALWAYS_SOFTWARE=1\n"),
              std::string::npos) << out;
    EXPECT_EQ(storedByPython(), "2\n");

    // Without arguments and with the three variables removed, mode 2 can only come from the
    // settings file.
    out = probe({});
    EXPECT_NE(out.find("mode=2\nQT_OPENGL=software\n"), std::string::npos) << "taken from the settings: " << out;

    // The command line overrides the stored mode; the later choice decides.
    out = probe({"-software", "-warp", "--store"});
    EXPECT_NE(out.find("mode=1\nQT_OPENGL=angle\nQT_ANGLE_PLATFORM=warp\n"), std::string::npos) << out;
    EXPECT_EQ(storedByPython(), "1\n");

    // The compatibility-mode reset: nothing stored, the next start is plain.
    out = probe({"--clear-software"});
    EXPECT_NE(out.find("cleared=1\n"), std::string::npos) << out;
    // This process started from the stored mode 1, so QT_OPENGL was "angle" until the clearing
    // emptied it. Clearing is therefore not limited to mode 2.
    EXPECT_NE(out.find("QT_OPENGL=\n"), std::string::npos) << out;
    EXPECT_EQ(storedByPython(), "none\n");
    out = probe({});
    EXPECT_NE(out.find("mode=0\nQT_OPENGL=angle\nQT_ANGLE_PLATFORM=<unset>\nLIBGL_ALWAYS_SOFTWARE=<unset>\n"),
              std::string::npos) << out;
}

TEST_F(StoredRenderMode, AStoredValueOutsideTheModesIsIgnored)
{
    // No probe has run yet in this test, so the folder for the settings file has to be made first.
    m_config.makeDirs("Ombrix");
    ASSERT_TRUE(testsupport::writeFile(m_config.file("Ombrix/Tavelo.conf"), "[General]\nWorkingRenderMode=7\n"));
    const std::string out = probe({});
    EXPECT_NE(out.find("mode=0\n"), std::string::npos) << out;
    // Mode 0 would also result if the file were never found; the logged 7 proves that the value
    // was read and then refused.
    EXPECT_NE(m_lastLog.find("setRenderModeFromSettings: mode:7"), std::string::npos) << m_lastLog;
}

TEST_F(StoredRenderMode, UnwritableSettingsRefuseStoringAndClearing)
{
    // A settings folder that cannot be made (below a plain file).
    ASSERT_TRUE(testsupport::writeFile(m_config.file("file"), "x"));
    // A folder below a plain file cannot be created even by root, so this holds where permission
    // bits would not stop the test's user. Warp is chosen because its mode 1 can be told from the
    // default 0 afterwards.
    const std::string out = probe({"-warp", "--store", "--clear-software"}, m_config.file("file/config"));
    EXPECT_NE(out.find("stored=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cleared=0\nmode=1\n"), std::string::npos) << "the mode in memory stays: " << out;
    EXPECT_NE(m_lastLog.find("Cannot store working render mode"), std::string::npos) << m_lastLog;
    EXPECT_NE(m_lastLog.find("Cannot clear working render mode"), std::string::npos) << m_lastLog;
}

} // namespace
