// The controller's status item and notifications against Debian's own
// desktop programs on the test's X server and bus (DesktopPrograms): the
// xfce panel, which reads the exported menu's layout and never asks for it
// to be shown first; dunst, stopped and resumed while the status changes;
// trayer, an XEmbed tray, where no watcher is.
#include "gui/controller/tests/ControllerFixture.h"

#include "tests/support/DesktopPrograms.h"

#include <unistd.h>

#include <csignal>
#include <sstream>

namespace controllertest {
namespace {

// The summaries of dunst's history (what was closed), newest first.
std::vector<std::string> historySummaries(const std::string& history)
{
    std::vector<std::string> summaries;
    const nlohmann::json parsed = nlohmann::json::parse(history, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("data") || parsed["data"].empty())
        return summaries;
    for (const auto& entry : parsed["data"][0])
        summaries.push_back(entry["summary"].value("data", ""));
    return summaries;
}

class DesktopProgramsTest : public ControllerFixture {
protected:
    int displayed() { return std::atoi(m_programs.dunstctl({"count", "displayed"}).c_str()); }
    std::vector<std::string> history() { return historySummaries(m_programs.dunstctl({"history"})); }
    // This process's status item, registered with the panel's watcher.
    bool registered() { return m_programs.registeredItems().find(std::to_string(::getpid())) != std::string::npos; }
    // Keys pressed, or a button clicked, where the pointer is moved to.
    void input(const std::vector<std::string>& xdotool)
    {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), xdotool.begin(), xdotool.end());
        m_programs.onTheDisplay(argv);
    }

    testsupport::DesktopPrograms m_programs{m_display.display(), m_bus.address()};
};

// The panel reads the menu's layout without asking the application to show
// it first: the menu is there from the start, and follows the status.
TEST_F(DesktopProgramsTest, TheXfcePanelShowsTheMenuAndAnEntryOfItWorks)
{
    ASSERT_TRUE(m_programs.startPanel()) << m_programs.output();
    int empty = 0;
    ASSERT_TRUE(eventually([&] { return (empty = m_programs.trayWidth()) > 0; })) << m_programs.output();
    ASSERT_NO_FATAL_FAILURE(startBound(true));
    ASSERT_TRUE(eventually([&] { return registered(); }, 30s)) << m_programs.registeredItems() << m_log.text();
    // The tray shows the item (the only one) once it has read it.
    int width = 0;
    ASSERT_TRUE(eventually([&] { return (width = m_programs.trayWidth()) > empty; }, 30s)) << m_programs.output();
    m_activation.broughtForward = false;
    // A right click on the item opens the menu the panel draws, once the
    // panel has read it (until then the panel shows its own, which is
    // closed again); its first entry, "Open Tavelo", is then chosen with the
    // keyboard. The panel's own menu has five entries, the item's twelve.
    constexpr int kOwnMenuHeight = 200;
    ASSERT_TRUE(eventually(
        [&] {
            input({"mousemove", std::to_string(width / 2),
                   std::to_string(testsupport::DesktopPrograms::kPanelHeight / 2), "click", "3"});
            int height = 0;
            eventually([&] { return (height = m_programs.panelMenuHeight()) > 0; }, 5s);
            if (height > kOwnMenuHeight)
                return true;
            input({"key", "Escape"});
            eventually([&] { return m_programs.panelMenuHeight() == 0; }, 5s);
            return false;
        },
        30s))
        << m_programs.output();
    input({"key", "Down", "Return"});
    EXPECT_TRUE(eventually([&] { return m_activation.broughtForward; }, 20s)) << m_log.text() << m_programs.output();
    EXPECT_TRUE(m_log.contains("bring app to foreground via tray")) << m_log.text();
}

// A notification takes the place of the one before it, sent with its id;
// one whose answer comes late (dunst stopped longer than the five seconds
// after which the client used to give up) is still taken, and closed as it
// was superseded meanwhile: the user sees the last status only.
TEST_F(DesktopProgramsTest, NotificationsTakeEachOthersPlaceAcrossAStoppedDunst)
{
    ASSERT_TRUE(m_programs.startDunst()) << m_programs.output();
    ASSERT_NO_FATAL_FAILURE(startBound());
    // A status change, and the service's answer to its notification.
    const auto status = [&](int value) {
        const size_t shown = m_log.count("Notification shown:");
        m_gui->onVpnConnectionStatusChange(value);
        return eventually([&] { return m_log.count("Notification shown:") > shown; });
    };
    m_gui->onVpnConnectionStatusChange(1);
    ASSERT_TRUE(status(3)) << m_log.text();
    EXPECT_EQ(displayed(), 1);
    // Connected and then off, each in the place of the one before.
    ASSERT_TRUE(status(4)) << m_log.text();
    ASSERT_TRUE(status(1)) << m_log.text();
    EXPECT_EQ(displayed(), 1);
    EXPECT_TRUE(history().empty()) << "replaced, never closed first";

    // Stopped while a status is shown: connecting, then connected.
    ASSERT_TRUE(m_programs.dunst()->stopAll());
    m_gui->onVpnConnectionStatusChange(3);
    m_gui->onVpnConnectionStatusChange(4);
    // The service's answer is waited for past the former limit.
    ASSERT_TRUE(eventually([&] { return m_log.contains("Notification service has not answered for 5 s"); }, 30s))
        << m_log.text();
    m_programs.dunst()->signal(SIGCONT);
    // Connecting (in the place of off) is shown late and closed at once.
    ASSERT_TRUE(eventually([&] { return history() == std::vector<std::string>{text("connecting")}; }, 30s))
        << m_programs.dunstctl({"history"}) << m_log.text();
    EXPECT_EQ(displayed(), 1);
    m_programs.dunstctl({"close-all"});
    const auto closed = history();
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.front(), text("desktop_connection_status_connected"));
    EXPECT_NE(m_programs.dunstctl({"history"}).find("/Contents/Resources/tavelo.png"), std::string::npos)
        << "the product's own icon";
}

// Where no watcher is, the item shows in the XEmbed tray, and a click on it
// opens the window; once a panel with a watcher appears, the item moves
// there and leaves the tray.
TEST_F(DesktopProgramsTest, TheTrayShowsTheItemUntilAWatcherAppears)
{
    ASSERT_TRUE(m_programs.startTrayer()) << m_programs.output();
    ASSERT_NO_FATAL_FAILURE(startBound(true));
    // The windows in the tray's: the embedded items.
    const auto embedded = [&] {
        std::string tree;
        std::istringstream trays(m_programs.onTheDisplay({"/usr/bin/xdotool", "search", "--class", "trayer"}).out);
        for (std::string tray; std::getline(trays, tray);)
            tree += m_programs.onTheDisplay({"/usr/bin/xwininfo", "-id", tray, "-tree"}).out;
        return tree;
    };
    ASSERT_TRUE(eventually([&] { return embedded().find("controller_test") != std::string::npos; }, 30s))
        << embedded();
    m_activation.broughtForward = false;
    ASSERT_TRUE(eventually(
        [&] {
            input({"mousemove", "12", "12", "click", "1"});
            return eventually([&] { return m_activation.broughtForward; }, 2s);
        },
        30s))
        << embedded() << m_log.text();

    ASSERT_TRUE(m_programs.startPanel()) << m_programs.output();
    EXPECT_TRUE(eventually([&] { return registered(); }, 30s)) << m_programs.registeredItems() << m_log.text();
    EXPECT_TRUE(eventually([&] { return embedded().find("controller_test") == std::string::npos; }, 30s))
        << embedded();
}

} // namespace
} // namespace controllertest
