// Tavelo with the real engine (as its service user) and the real helper: the
// SDK comes up, so the window is bound and shown. The window is checked from
// outside the process, in a dump of the X screen (xwd) read by python3: its
// status band and the globe drawn on the main screen; a
// restarted GUI ("-r") stores the render mode it runs with; a second start
// brings the window of the first onto the screen, after a minimized start
// ("-m") or a close; another user's segment at the number of the user's
// instance file keeps no Tavelo from starting; and once the
// system keychain has lost the secret of the product's keychain the helper
// asks for a reinstall, which ends the GUI with the reinstall error.
#include "tests/tavelo/TaveloEngineFixture.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SystemKeychain.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

namespace tavelotest {
namespace {

using TaveloEngineTest = TaveloEngineFixture;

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

// Another local user makes segments open to all at the numbers the
// system's keys of the user's instance file give (anyone can guess them: 16
// bits of an inode and a byte of the program's choice) and leaves. The
// user's Tavelo (the service's account here, a user other than root, whose
// the installation's files are) still starts and shows its window: only a
// segment of the user's own stands for a running Tavelo.
TEST_F(TaveloEngineTest, AnotherUsersSegmentDoesNotKeepTaveloFromStarting)
{
    const uid_t user = kServiceUid;
    for (const std::string& folder : {m_runtime.path(), runtimeInPrefix()})
        ASSERT_EQ(::chown(folder.c_str(), user, user), 0) << folder;
    // The user's Tavelo logs into the user's own state folder (below the
    // prefix).
    const std::map<std::string, std::string> state = {{"XDG_STATE_HOME", "/state"}};
    ASSERT_EQ(::mkdir(m_root.file("state").c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_root.file("state").c_str(), user, user), 0);
    const auto logs = [&] { return testsupport::readFile(m_root.file("state/ombrix/log/Tavelo.log")) + this->logs(); };
    // A first Tavelo, killed, leaves its instance file in the user's
    // runtime folder.
    {
        auto first = launchGui({}, state, "first.out", user);
        ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logs(), "***** starting app.exec() *****"); }, 120s))
            << first->output() << logs();
    }
    std::string instanceFile;
    for (const auto& entry : std::filesystem::directory_iterator(runtimeInPrefix() + "/ombrix"))
        if (entry.path().filename().string().rfind("instance-", 0) == 0)
            instanceFile = entry.path().string();
    ASSERT_FALSE(instanceFile.empty());
    struct stat info {};
    ASSERT_EQ(::stat(instanceFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user) << "Tavelo ran as another user than the test meant";
    for (unsigned project = 0; project < 256; ++project) {
        const key_t number =
            static_cast<key_t>((project << 24) | ((info.st_dev & 0xff) << 16) | (info.st_ino & 0xffff));
        // Whatever the killed GUI left at the number goes (the test's own
        // IPC namespace), so that the other user can make its own there.
        const int left = ::shmget(number, 0, 0);
        if (left >= 0)
            ::shmctl(left, IPC_RMID, nullptr);
        ASSERT_EQ(testsupport::runAsUser(kOtherUser,
                                         [&] { return ::shmget(number, 1, 0666 | IPC_CREAT | IPC_EXCL) >= 0 ? 0 : errno; }),
                  0);
    }

    auto gui = launchGui({}, state, "tavelo.out", user);
    const auto starts = [&] {
        const std::string text = logs();
        size_t count = 0;
        for (size_t at = text.find("***** starting app.exec() *****"); at != std::string::npos;
             at = text.find("***** starting app.exec() *****", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return starts() == 2 || !gui->running(); }, 120s)) << logs();
    EXPECT_EQ(starts(), 2u) << gui->output() << logs();
    EXPECT_FALSE(contains(logs(), "application already running, exiting")) << logs();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !shownWindow(*gui).empty(); }, 30s, 250ms)) << logs();
    double inside = 0;
    double outside = 1;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return screenshot(kStatusBand, kOffColour, inside, outside) && inside > 0.8; }, 30s, 250ms))
        << "band colour inside " << inside << " " << m_screenError;
    EXPECT_TRUE(gui->running()) << gui->output();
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
