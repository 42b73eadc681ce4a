// Bringing the main window forward, with real windows on an X server of the
// test's own, and the start-minimized flag and event filter beside it.
#include "gui/shell/WindowHelpers.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using testsupport::LogRecorder;

// Gives each test an X server and a QGuiApplication of its own, so real windows can be shown and
// take the focus without touching the desktop the tests run on.
class WindowHelpers : public ::testing::Test {
protected:
    // The order matters: the application picks its platform plugin and display while it is
    // constructed, so the variables have to be in place first. If the server does not run, the
    // fatal assertion skips the test body, and TearDown() then resets a null pointer, which does
    // nothing.
    void SetUp() override
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", m_display.display()));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        // The unsetenv that follows takes the variable out altogether, so the application starts
        // with no session manager to connect to.
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("SESSION_MANAGER", ""));
        ::unsetenv("SESSION_MANAGER");
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    // The application goes first, while the display it is connected to is still a live member.
    void TearDown() override { m_app.reset(); }

    // Exposure and focus are reported by the X server as events, so the queue is processed before
    // each look at the condition; without that the state would never change while waiting.
    bool eventually(const std::function<bool()>& condition)
    {
        return testsupport::waitUntil(
            [&] {
                QGuiApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(30));
    }

    testsupport::PrivateDisplay m_display;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    // QGuiApplication keeps references to argc and argv, so they are members declared before m_app
    // and outlive it.
    int m_argc = 1;
    char m_name[20] = "window_helpers_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

TEST_F(WindowHelpers, AHiddenMinimizedWindowComesBackNormalAndActive)
{
    QWindow window;
    window.setGeometry(200, 200, 160, 100);
    window.setWindowStates(Qt::WindowMinimized);
    window.setOpacity(0.5);
    ASSERT_FALSE(window.isVisible());
    WindowActivation activation;

    LogRecorder log;
    toForeground(&activation, &window);
    EXPECT_TRUE(activation.broughtForward);
    EXPECT_EQ(log.count("toForeground: window not visible, showNormal"), 1u) << log.text();
    // The state logged is the one found before the restore: Qt::WindowMinimized has the value 1.
    EXPECT_EQ(log.count("toForeground: window state:1"), 1u) << log.text();
    EXPECT_EQ(log.count("toForeground: toForeground, showNormal"), 1u) << log.text();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowStates(), Qt::WindowNoState);
    EXPECT_DOUBLE_EQ(window.opacity(), 1.0);
    // Visibility, state and opacity above are Qt's own values and can be read at once; exposure
    // and focus need the server's answer and are waited for.
    EXPECT_TRUE(eventually([&] { return window.isExposed(); }));
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == &window; }));
}

TEST_F(WindowHelpers, AVisibleWindowKeepsItsStateAndIsActivated)
{
    // The second window takes the focus first, so the focus reaching the other one later can only
    // come from a new activation.
    QWindow other;
    other.setGeometry(450, 200, 120, 80);
    other.show();
    QWindow window;
    window.setGeometry(200, 200, 160, 100);
    window.showMaximized();
    ASSERT_TRUE(eventually([&] { return window.isExposed() && other.isExposed(); }));
    other.requestActivate();
    ASSERT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == &other; }));
    // Read back rather than assumed, so the log line and the final comparison follow the state the
    // window really reached; a maximized window would be logged as 2.
    const Qt::WindowStates before = window.windowStates();

    LogRecorder log;
    WindowActivation activation;
    toForeground(&activation, &window);
    EXPECT_EQ(log.count("showNormal"), 0u) << log.text();
    EXPECT_TRUE(log.contains("toForeground: window state:" + std::to_string(static_cast<int>(before)))) << log.text();
    EXPECT_EQ(window.windowStates(), before) << "written back unchanged";
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == &window; }));
}

TEST_F(WindowHelpers, ANullWindowOnlyLogs)
{
    LogRecorder log;
    WindowActivation activation;
    toForeground(&activation, nullptr);
    EXPECT_FALSE(activation.broughtForward);
    // The whole list is compared, so one additional line would fail the test.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"toForeground: "}) << log.text();
}

TEST_F(WindowHelpers, StartMinimizedFlagAndEventFilter)
{
    LogRecorder log;
    EXPECT_FALSE(isMinimizedStartEnabled());
    setMinimizedStartEnabled(true);
    EXPECT_TRUE(isMinimizedStartEnabled());
    // Leaves the flag as the test found it, since it is reached through free functions and not
    // through an object of this test.
    setMinimizedStartEnabled(false);
    EXPECT_FALSE(isMinimizedStartEnabled());
    EXPECT_TRUE(log.contains(OM::LogDebug, "setMinimizedStartEnabled: enabled:yes"));
    EXPECT_TRUE(log.contains(OM::LogDebug, "setMinimizedStartEnabled: enabled:no"));

    // Installed, it lets every event through: a window still shows.
    WindowActivation activation;
    // The application does not take ownership of a native event filter, so the test holds it and
    // decides when it goes.
    auto filter = std::make_unique<CustomNativeEventFilter>(&activation);
    EXPECT_EQ(filter->activation(), &activation);
    m_app->installNativeEventFilter(filter.get());
    QWindow window;
    window.setGeometry(200, 200, 120, 80);
    window.show();
    EXPECT_TRUE(eventually([&] { return window.isExposed(); }));
    filter.reset(); // takes itself off, so the next events reach no freed filter
    window.hide();
    window.show();
    EXPECT_TRUE(eventually([&] { return window.isExposed(); }));
}

} // namespace
