// Tavelo's start against a desktop that does not answer: the xfce panel
// (Debian's xfce4-panel, DesktopPrograms) owns the status item watcher's
// name on a session bus of the test's own and is then stopped, as a panel
// is while a desktop starts or after a plug-in crashed. The window comes
// first; the status item follows once the panel answers again.
#include "tests/support/DesktopPrograms.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/tavelo/TaveloEngineFixture.h"

#include <csignal>
#include <cstdio>

namespace tavelotest {
namespace {

// The time of the first record of the GUI's log that holds `text`, in
// seconds of the day (-1: none). Records begin "YYYY-MM-DD HH:MM:SS.ffffff".
double loggedAt(const std::string& log, const std::string& text)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[pvpngui]") == std::string::npos || line.find(text) == std::string::npos)
            continue;
        int hours = 0;
        int minutes = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "%*d-%*d-%*d %d:%d:%lf", &hours, &minutes, &seconds) == 3)
            return hours * 3600 + minutes * 60 + seconds;
    }
    return -1;
}

class TaveloDesktopTest : public TaveloEngineFixture {
protected:
    // The GUI's window on the screen: xdotool's search by process also
    // lists the panel's windows, so each is checked for the GUI's id.
    bool windowShown(const testsupport::Child& gui)
    {
        std::istringstream found(
            onTheDisplay({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(gui.pid()), "."}).out);
        for (std::string window; std::getline(found, window);)
            if (onTheDisplay({"/usr/bin/xprop", "-id", window, "_NET_WM_PID"}).out.find(" = " + std::to_string(gui.pid()))
                != std::string::npos)
                return true;
        return false;
    }

    testsupport::PrivateSystemBus m_bus;
    testsupport::DesktopPrograms m_programs{m_display.display(), m_bus.address()};
};

TEST_F(TaveloDesktopTest, AFrozenPanelNeverHoldsTheWindow)
{
    ASSERT_TRUE(m_bus.running());
    ASSERT_TRUE(m_programs.startPanel()) << m_programs.output();
    ASSERT_TRUE(m_programs.panel()->stopAll());

    // The GUI's start-up records in full (they are debug records).
    const std::string config = m_root.file("etc/ombrix/oslog.conf");
    ASSERT_TRUE(testsupport::writeFile(config, testsupport::readFile(config) + "Tavelo debug\n"));
    auto gui = launchGui({}, {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}}, "tavelo.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return windowShown(*gui); }, 120s, 250ms)) << gui->output() << logs();
    // The controller (with its status item) and the window followed each
    // other at once: nothing waited for the panel's answer.
    const std::string log = logs();
    const double controller = loggedAt(log, "PvpnGui: ");
    const double loading = loggedAt(log, "start: Loading main UI");
    ASSERT_GE(controller, 0) << log;
    ASSERT_GE(loading, controller) << log;
    EXPECT_LT(loading - controller, 5) << "seconds between the controller and the window's loading";
    EXPECT_EQ(m_programs.registeredItems().find("StatusNotifierItem-"), std::string::npos)
        << "registered with a stopped panel?";

    // The panel answers again: the item is registered.
    m_programs.panel()->signal(SIGCONT);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return m_programs.registeredItems().find("StatusNotifierItem-" + std::to_string(gui->pid()))
                   != std::string::npos;
        },
        60s, 250ms))
        << m_programs.registeredItems() << logs();
    EXPECT_TRUE(gui->running()) << gui->output();
}

} // namespace
} // namespace tavelotest
