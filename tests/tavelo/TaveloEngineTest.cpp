// Tavelo with the real engine (as its service user) and the real helper: the
// SDK comes up, so the window is bound and shown. The window is checked from
// outside the process, in a dump of the X screen (xwd) read by python3: its
// status band and the globe drawn on the main screen; a
// restarted GUI ("-r") stores the render mode it runs with; a second start
// brings the window of the first onto the screen, after a minimized start
// ("-m") or a close; and once the
// system keychain has lost the secret of the product's keychain the helper
// asks for a reinstall, which ends the GUI with the reinstall error.
#include "gui/app/tests/TaveloProcessFixture.h"
#include "tests/support/EngineProcessFixture.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SystemKeychain.h"
#include "tests/support/ScreenShare.h"
#include "tests/support/Subprocess.h"

#include <chrono>
#include <filesystem>
#include <sstream>

namespace tavelotest {
namespace {

using namespace std::chrono_literals;

// Where main.qml puts the window, its colour and the status band's colour
// while the VPN is off.
constexpr int kWindowX = 120;
constexpr int kWindowY = 90;
const char kWindowColour[] = "0e1a2b";
const char kOffColour[] = "de5058";

using Region = testsupport::ScreenRegion;
// The status card below the window's header, its switch at its right end.
constexpr Region kStatusBand{kWindowX + 16, kWindowY + 72, 388, 76};
// A strip of the main screen that the globe's sphere crosses, whichever way
// it has turned.
constexpr Region kGlobeStrip{kWindowX + 200, kWindowY + 225, 20, 60};

class TaveloEngineTest : public testsupport::EngineProcessFixture {
protected:
    void SetUp() override
    {
        EngineProcessFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_display.running()) << m_display.output();
        // The helper checks the bundle's executable: it is the GUI's from the start.
        ASSERT_NO_FATAL_FAILURE(TaveloBundle::make(m_root.path()));
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(upgradeSettingsAsTheInstallerDoes());
        ASSERT_NO_FATAL_FAILURE(startEngine());
        ASSERT_NO_FATAL_FAILURE(installHelperTool());
        const std::string runtime = m_root.file("runtime");
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        m_guiEnv = m_env;
        for (const auto& [name, value] : m_display.env())
            m_guiEnv[name] = value;
        m_guiEnv["XDG_DATA_HOME"] = m_root.file("data");
        m_guiEnv["XDG_RUNTIME_DIR"] = "/runtime";
    }

    // The engine's settings upgrade, which the installer runs: it stores this
    // build's version, so a start of the GUI is not the first one after an
    // installation (which shows the window whatever the command line says).
    void upgradeSettingsAsTheInstallerDoes()
    {
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(), {OMTEST_SERVICE, "--upgrade-settings"});
        testsupport::RunOptions options;
        options.env = m_env;
        const auto upgraded = testsupport::run(argv, options);
        ASSERT_EQ(upgraded.exitCode, 0) << upgraded.out << upgraded.err;
    }

    // The helper tool where installation leaves it, with its job's property
    // list: the GUI's SDK then connects to the running helper rather than
    // trying to install one.
    void installHelperTool()
    {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path tools = m_root.file("usr/libexec/ombrix");
        const fs::path daemons = m_root.file("etc/ombrix/launchd/daemons");
        fs::create_directories(tools, error);
        fs::create_directories(daemons, error);
        ASSERT_FALSE(error) << error.message();
        for (const char* suffix : {"", ".sig"}) {
            fs::copy_file(std::string(OMTEST_HELPER) + suffix, tools / (std::string(OMTEST_HELPER_NAME) + suffix),
                          fs::copy_options::overwrite_existing, error);
            ASSERT_FALSE(error) << error.message();
        }
        ASSERT_TRUE(testsupport::writeFile((daemons / OMTEST_HELPER_NAME ".plist").string(), ""));
    }

    std::unique_ptr<testsupport::Child> launchGui(std::vector<std::string> arguments,
                                                  const std::map<std::string, std::string>& extra,
                                                  const std::string& outName)
    {
        arguments.insert(arguments.begin(), TaveloBundle::programIn(m_root.path()));
        std::map<std::string, std::string> env = m_guiEnv;
        for (const auto& [name, value] : extra)
            env[name] = value;
        return std::make_unique<testsupport::Child>(arguments, env, m_root.file(outName));
    }

    std::string logs() const { return TaveloBundle::logTextUnder(m_root.path()); }

    // The share of the region in the window's colour, and of a band around
    // it; `png` keeps the screen for a person to look at.
    bool screenshot(const Region& region, const char* colour, double& inside, double& outside,
                    const std::string& png = std::string())
    {
        testsupport::ScreenShare share;
        const bool read = testsupport::readScreenShare(OMTEST_XWD_REGION, m_display.display(), m_root.file("screen.xwd"),
                                                       region, colour,
                                                       share, m_screenError, png);
        inside = share.inside;
        outside = share.outside;
        return read;
    }

    // A client of the test's X server.
    testsupport::RunResult onTheDisplay(const std::vector<std::string>& argv) const
    {
        testsupport::RunOptions options;
        options.env = m_display.env();
        return testsupport::run(argv, options);
    }

    // The window of the GUI `gui` mapped and viewable on the screen (its X
    // id; empty when it shows none).
    std::string shownWindow(const testsupport::Child& gui) const
    {
        std::istringstream found(
            onTheDisplay({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(gui.pid()), "."}).out);
        std::string window;
        std::getline(found, window);
        return window;
    }

    // What the X server says of a window: its name, place, size and state.
    std::string xwininfo(const std::string& window) const
    {
        return onTheDisplay({"/usr/bin/xwininfo", "-id", window}).out;
    }

    // Started again, Tavelo meets the first GUI's instance lock and ends;
    // the first GUI's window then comes onto the screen, drawn.
    void startAgainAndSeeTheWindow(testsupport::Child& first)
    {
        auto second = launchGui({}, {}, "second.out");
        EXPECT_EQ(second->waitExit(120s), 0) << second->output() << logs();
        EXPECT_TRUE(contains(logs(), "application already running, exiting")) << logs();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !shownWindow(first).empty(); }, 30s, 250ms))
            << first.output() << logs();
        double inside = 0;
        double outside = 1;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return screenshot(kStatusBand, kOffColour, inside, outside) && inside > 0.8; }, 30s, 250ms))
            << "band colour inside " << inside << " " << m_screenError;
        EXPECT_TRUE(first.running()) << first.output();
    }

    // Made before any process starts (SetUp): the helper, the engine and the
    // GUIs share the display's IPC namespace, so the GUIs' instance locks
    // meet no other test's, nor segments that killed GUIs left on the machine.
    testsupport::PrivateDisplay m_display;
    std::map<std::string, std::string> m_guiEnv;
    std::string m_screenError;
};

TEST_F(TaveloEngineTest, WindowShowsOnTheScreen)
{
    auto gui = launchGui({}, {}, "tavelo.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logs(), "***** starting app.exec() *****"); }, 120s))
        << gui->output() << logs();
    EXPECT_FALSE(contains(logs(), "Failed to init SDK")) << logs();
    // The screen is read until the window has been drawn (bounded): the
    // status band in its off colour, where main.qml puts it, its colour
    // stopping at its edges.
    const std::string png = std::filesystem::current_path().string() + "/tavelo-window.png";
    double inside = 0;
    double outside = 1;
    const bool drawn = testsupport::waitUntil(
        [&] { return screenshot(kStatusBand, kOffColour, inside, outside, png) && inside > 0.8; }, 30s, 250ms);
    EXPECT_TRUE(drawn) << "band colour inside " << inside << " " << m_screenError << "\n" << gui->output();
    EXPECT_LT(outside, 0.05);
    // The globe shows: its sphere crosses the window's colour (a window
    // without it is that colour throughout).
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return screenshot(kGlobeStrip, kWindowColour, inside, outside) && inside < 0.9; }, 30s, 250ms))
        << "window colour on the globe " << inside << " " << m_screenError << " " << png;
    EXPECT_TRUE(gui->running()) << gui->output();
}

// A GUI started minimized shows no window (a desktop without a tray offers
// no status item to open it by); starting Tavelo again shows it.
TEST_F(TaveloEngineTest, ASecondStartShowsTheWindowOfAMinimizedStart)
{
    auto first = launchGui({"-m"}, {}, "tavelo.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logs(), "***** starting app.exec() *****"); }, 120s))
        << first->output() << logs();
    // The window was bound (and left hidden) before the event loop started.
    const std::string shown = shownWindow(*first);
    ASSERT_EQ(shown, "") << xwininfo(shown) << logs();
    startAgainAndSeeTheWindow(*first);
}

// Closed, the window hides (Tavelo runs on behind its status item); a second
// start brings it back.
TEST_F(TaveloEngineTest, ASecondStartBringsBackAClosedWindow)
{
    auto first = launchGui({}, {}, "tavelo.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logs(), "***** starting app.exec() *****"); }, 120s))
        << first->output() << logs();
    std::string window;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(window = shownWindow(*first)).empty(); }, 30s, 250ms))
        << first->output() << logs();
    // As a window manager's close button asks.
    const auto closed = onTheDisplay({"/usr/bin/python3", OMTEST_WM_CLOSE, window});
    ASSERT_EQ(closed.exitCode, 0) << closed.out << closed.err;
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownWindow(*first).empty(); }, 30s, 250ms)) << logs();
    ASSERT_TRUE(first->running()) << first->output();
    startAgainAndSeeTheWindow(*first);
}

TEST_F(TaveloEngineTest, RestartStoresTheRenderModeItRunsWith)
{
    auto gui = launchGui({"-software", "-r"}, {{"OMTEST_FAST_RESTART_WAIT", "1"}}, "tavelo.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logs(), "***** starting app.exec() *****"); }, 120s))
        << gui->output() << logs();
    EXPECT_TRUE(contains(gui->output(), "restart wait 5000")) << gui->output();
    const std::string stored = testsupport::readFile(m_root.file("config/Ombrix/Tavelo.conf"));
    EXPECT_TRUE(contains(stored, "WorkingRenderMode=2")) << stored;
}

TEST_F(TaveloEngineTest, LostInstallationSecretEndsWithTheReinstallError)
{
    // A first GUI brings the installation's keychains about.
    {
        auto first = launchGui({}, {}, "first.out");
        ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logs(), "***** starting app.exec() *****"); }, 120s))
            << first->output() << logs();
    }
    // The secret of the product's keychain goes from the system keychain;
    // the helper starts again without it.
    const auto found = testsupport::run({"/usr/bin/find", m_root.path(), "-name", "System.keychain", "-type", "f"});
    std::istringstream paths(found.out);
    std::string systemKeychain;
    ASSERT_TRUE(std::getline(paths, systemKeychain)) << "no system keychain below " << m_root.path();
    std::shared_ptr<OM::Keychain> system;
    ASSERT_EQ(OM::SystemKeychain::open(systemKeychain, system), OM::errSecSuccess);
    OM::KeychainQuery secret;
    secret.account = "OmVpn Access";
    ASSERT_EQ(system->deleteMatching(secret), OM::errSecSuccess);
    ASSERT_NO_FATAL_FAILURE(startHelper());
    auto gui = launchGui({}, {{"OMTEST_DIALOG_BUTTON", "OK"}}, "tavelo.out");
    EXPECT_EQ(gui->waitExit(120s), kStartFailed) << gui->output() << logs();
    EXPECT_TRUE(contains(logs(), "Invalid installation, reinstall needed")) << logs();
    EXPECT_TRUE(contains(gui->output(),
                         "| Data required to run Tavelo is missing or corrupted. Please reinstall the software."))
        << gui->output();
}

} // namespace
} // namespace tavelotest
