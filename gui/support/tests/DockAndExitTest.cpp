// The dock flag with the window activation that showing brings, and the exit
// monitor, with real windows on an X server of the test's own.
#include "gui/support/VELPlatformHelpers.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::LogRecorder;

class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", m_display.display()));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        if (!m_ownSessionManager) {
            // Never the session manager of a desktop the tests run in.
            m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("SESSION_MANAGER", ""));
            ::unsetenv("SESSION_MANAGER");
        }
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        setupExitMonitor({});
        setApplicationActivationModeWithDockIcon(true);
        m_windows.clear();
        m_app.reset();
    }
    // Runs the application's events until `condition` holds (bounded).
    bool eventually(const std::function<bool()>& condition)
    {
        return testsupport::waitUntil(
            [&] {
                QGuiApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(30));
    }
    QWindow* shownWindow(int x)
    {
        auto window = std::make_unique<QWindow>();
        // Away from the pointer, so no window has the focus by pointing.
        window->setGeometry(x, 200, 120, 80);
        window->show();
        QWindow* raw = window.get();
        m_windows.push_back(std::move(window));
        return eventually([&] { return raw->isExposed(); }) ? raw : nullptr;
    }

    testsupport::PrivateDisplay m_display;
    bool m_ownSessionManager = false; // SESSION_MANAGER names the test's own
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    int m_argc = 1;
    char m_name[16] = "dock_exit_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
    std::vector<std::unique_ptr<QWindow>> m_windows;
};

TEST_F(OnDisplay, ShowingActivatesTheClientAndHidingOnlyClearsTheFlag)
{
    LogRecorder log;
    QWindow* window = shownWindow(300);
    ASSERT_NE(window, nullptr);
    QWindow hidden;
    hidden.setGeometry(500, 200, 120, 80);
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr) << "nothing has the focus before the client is brought forward";

    EXPECT_TRUE(isAppShownInDock()) << "a regular application at start";
    setApplicationActivationModeWithDockIcon(false);
    EXPECT_FALSE(isAppShownInDock());
    QGuiApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr) << "hiding activates nothing";

    setApplicationActivationModeWithDockIcon(true);
    EXPECT_TRUE(isAppShownInDock());
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == window; }));
    EXPECT_FALSE(hidden.isVisible()) << "a hidden window stays hidden";

    // Hiding again leaves the client active.
    setApplicationActivationModeWithDockIcon(false);
    QGuiApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), window);
    EXPECT_FALSE(isAppShownInDock());

    EXPECT_EQ(log.count("setApplicationActivationModeWithDockIcon: setApplicationActivationModeWithDockIcon, show"), 1u)
        << log.text();
    EXPECT_EQ(log.count("setApplicationActivationModeWithDockIcon: setApplicationActivationModeWithDockIcon, hide"), 2u)
        << log.text();
}

// With several windows the one that has the focus keeps it.
TEST_F(OnDisplay, ShowingKeepsTheFocusedWindow)
{
    QWindow* first = shownWindow(100);
    QWindow* second = shownWindow(400);
    ASSERT_TRUE(first && second);
    second->requestActivate();
    ASSERT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == second; }));
    setApplicationActivationModeWithDockIcon(true);
    QGuiApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), second);
}

TEST_F(OnDisplay, ExitMonitorInstallsOnTheApplication)
{
    LogRecorder log;
    bool asked = false;
    setupExitMonitor([&](bool) {
        asked = true;
        return false;
    });
    EXPECT_FALSE(log.contains("Failed to install event handler:")) << log.text();
    EXPECT_FALSE(QGuiApplication::isFallbackSessionManagementEnabled()) << "the callback decides, not Qt";
    EXPECT_FALSE(handleQuitRequest(true));
    EXPECT_TRUE(asked);
}

// A log-out through a session manager of the test's own: the callback is
// asked, told that an answer is awaited, and its refusal cancels the log-out.
class LogOut : public OnDisplay {
protected:
    void SetUp() override
    {
        m_sessionManager = std::make_unique<testsupport::Child>(std::vector<std::string>{OMVPN_TEST_SESSION_MANAGER},
                                                                std::map<std::string, std::string>{},
                                                                m_dir.file("sm.out"));
        ASSERT_TRUE(m_sessionManager->waitForOutput("SESSION_MANAGER=")) << m_sessionManager->output();
        std::string address = m_sessionManager->output();
        address = address.substr(address.find('=') + 1);
        address = address.substr(0, address.find('\n'));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("SESSION_MANAGER", address));
        // No authority file of the host's is read or written.
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("ICEAUTHORITY", m_dir.file("iceauthority")));
        m_ownSessionManager = true;
        OnDisplay::SetUp();
        ASSERT_TRUE(m_sessionManager->waitForLine("registered")) << m_sessionManager->output();
    }
    void TearDown() override
    {
        OnDisplay::TearDown();
        // Asked to end, it removes its socket (killed, it would leave it).
        if (m_sessionManager)
            m_sessionManager->stop(std::chrono::seconds(10));
    }
    // Asks for a shut-down and runs the client's events until the session
    // manager has its answer; the lines it printed for this round.
    std::string logOut(int signal)
    {
        const size_t before = m_sessionManager->output().size();
        m_sessionManager->signal(signal);
        eventually([&] { return m_sessionManager->output().find("save-done", before) != std::string::npos; });
        return m_sessionManager->output().substr(before);
    }

    testsupport::TempDir m_dir{"omvpn-logout"};
    std::unique_ptr<testsupport::Child> m_sessionManager;
};

TEST_F(LogOut, TheCallbackDecidesWhetherTheLogOutGoesOn)
{
    std::vector<bool> asked;
    bool answer = false;
    setupExitMonitor([&](bool replyExpected) {
        asked.push_back(replyExpected);
        return answer;
    });

    std::string round = logOut(SIGUSR1);
    EXPECT_NE(round.find("interact-request\ninteract-done cancel=1\n"), std::string::npos) << round;
    EXPECT_NE(round.find("save-done"), std::string::npos) << round;
    EXPECT_EQ(asked, std::vector<bool>{true});

    answer = true;
    round = logOut(SIGUSR1);
    EXPECT_NE(round.find("interact-done cancel=0\n"), std::string::npos) << round;
    EXPECT_EQ(asked, (std::vector<bool>{true, true}));

    // Without interaction nobody waits for an answer and nothing can cancel.
    answer = false;
    round = logOut(SIGUSR2);
    EXPECT_EQ(round.find("interact"), std::string::npos) << round;
    EXPECT_NE(round.find("save-done success=1"), std::string::npos) << round;
    EXPECT_EQ(asked, (std::vector<bool>{true, true, false}));

    // The client's controller goes: every log-out goes on.
    setupExitMonitor({});
    round = logOut(SIGUSR1);
    EXPECT_NE(round.find("interact-done cancel=0\n"), std::string::npos) << round;
    EXPECT_EQ(asked.size(), 3u);
}

} // namespace
