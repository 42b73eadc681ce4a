// The fixture of the tests that run Tavelo with the real engine (as its
// service user) and the real helper: the application bundle in the test's
// root prefix (its program the one bundleProgram() names), the helper, the
// engine's settings as the installer leaves them, the engine and the
// installed helper tool; an X server of the test's own. Its helpers start a
// GUI and read the screen from outside the process (xwd, python3, xdotool).
//
// The including target defines OMTEST_XWD_REGION besides what
// TaveloProcessFixture.h and EngineProcessFixture.h ask for.
#pragma once

#include "gui/app/tests/TaveloProcessFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/AsUser.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScreenShare.h"
#include "tests/support/Subprocess.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

namespace tavelotest {

using namespace std::chrono_literals;

// Where main.qml puts the window, its colour and the status band's colour
// while the VPN is off.
constexpr int kWindowX = 120;
constexpr int kWindowY = 90;
const char kWindowColour[] = "0e1a2b";
const char kOffColour[] = "e4646c";
// Another local user of the machine.
constexpr uid_t kOtherUser = 65534; // nobody

using Region = testsupport::ScreenRegion;
// The status card below the window's header, its switch at its right end.
constexpr Region kStatusBand{kWindowX + 16, kWindowY + 72, 388, 76};
// A strip of the main screen that the globe's sphere crosses, whichever way
// it has turned.
constexpr Region kGlobeStrip{kWindowX + 200, kWindowY + 225, 20, 60};

class TaveloEngineFixture : public testsupport::EngineProcessFixture {
protected:
    // The program the bundle carries (a signed build of Tavelo's).
    virtual std::string bundleProgram() const { return OMTEST_APP; }
    // Settings the engine finds when it starts.
    virtual void seedBeforeEngine() {}

    void SetUp() override
    {
        EngineProcessFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_display.running()) << m_display.output();
        // The helper checks the bundle's executable: it is the GUI's from the start.
        ASSERT_NO_FATAL_FAILURE(TaveloBundle::make(m_root.path(), bundleProgram()));
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(upgradeSettingsAsTheInstallerDoes());
        ASSERT_NO_FATAL_FAILURE(seedBeforeEngine());
        ASSERT_NO_FATAL_FAILURE(startEngine());
        ASSERT_NO_FATAL_FAILURE(installHelperTool());
        // Qt takes the session's runtime folder as it stands, the product
        // takes its own folder in it below the root prefix: the test makes
        // both, private, outside and inside the prefix.
        ASSERT_EQ(::chmod(m_runtime.path().c_str(), 0700), 0);
        std::error_code error;
        std::filesystem::create_directories(runtimeInPrefix(), error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(::chmod(runtimeInPrefix().c_str(), 0700), 0);
        m_guiEnv = m_env;
        for (const auto& [name, value] : m_display.env())
            m_guiEnv[name] = value;
        m_guiEnv["XDG_DATA_HOME"] = m_root.file("data");
        m_guiEnv["XDG_RUNTIME_DIR"] = m_runtime.path();
        testsupport::sessionBusNotLaunched(m_guiEnv, m_root.file("no-session-bus"));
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

    // Tavelo started as `uid` (root: as the test runs). Another user's runs
    // with the product's group, which the engine admits a user's Tavelo by
    // and which the installed program gives it (this build's program finds
    // its libraries by $ORIGIN, which the loader ignores in a set-group-ID
    // program, so the group is given to the process instead).
    std::unique_ptr<testsupport::Child> launchGui(std::vector<std::string> arguments,
                                                  const std::map<std::string, std::string>& extra,
                                                  const std::string& outName, uid_t uid = 0)
    {
        arguments.insert(arguments.begin(), TaveloBundle::programIn(m_root.path()));
        if (uid != 0)
            arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                                 "--regid=" + std::to_string(testsupport::kTestClientGid),
                                                 "--clear-groups", "--"});
        std::map<std::string, std::string> env = m_guiEnv;
        for (const auto& [name, value] : extra)
            env[name] = value;
        return std::make_unique<testsupport::Child>(arguments, env, m_root.file(outName));
    }

    std::string logs() const { return TaveloBundle::logTextUnder(m_root.path()); }
    // The product's view of the session's runtime folder, below the prefix.
    std::string runtimeInPrefix() const { return m_root.path() + m_runtime.path(); }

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

    // The sizes ("16x16") of the icon a window carries for the window
    // manager, docks and task switchers (_NET_WM_ICON), and those the build
    // drew of the application's icon into the bundle.
    std::set<std::string> windowIconSizes(const std::string& window) const
    {
        // All of it: xprop reads only so much of a property unless told.
        const std::string icon =
            onTheDisplay({"/usr/bin/xprop", "-len", "16000000", "-id", window, "_NET_WM_ICON"}).out;
        std::set<std::string> sizes;
        for (size_t at = icon.find("Icon ("); at != std::string::npos; at = icon.find("Icon (", at + 1)) {
            std::istringstream size(icon.substr(at + 6)); // "16 x 16)"
            int width = 0;
            int height = 0;
            std::string by;
            if (size >> width >> by >> height)
                sizes.insert(std::to_string(width) + "x" + std::to_string(height));
        }
        return sizes;
    }
    static std::set<std::string> bundleIconSizes()
    {
        std::set<std::string> sizes;
        std::error_code error;
        for (const auto& size :
             std::filesystem::directory_iterator(std::string(OMTEST_BUNDLE) + "/Contents/Resources/icons", error))
            sizes.insert(size.path().filename().string());
        return sizes;
    }
    // A window's class: the second name of its WM_CLASS (the first is its
    // instance's).
    std::string windowClass(const std::string& window) const
    {
        const std::string names = onTheDisplay({"/usr/bin/xprop", "-notype", "-id", window, "WM_CLASS"}).out;
        const size_t last = names.rfind("\", \"");
        const size_t end = names.rfind('"');
        return last == std::string::npos || end <= last + 4 ? std::string() : names.substr(last + 4, end - last - 4);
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
    // The session's runtime folder, outside the prefix: each start of the
    // engine hands the prefix to the service's user.
    testsupport::TempDir m_runtime{"omvpn-rt"};
    std::map<std::string, std::string> m_guiEnv;
    std::string m_screenError;
};

} // namespace tavelotest
