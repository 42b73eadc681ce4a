// Tavelo beside the xfce panel (Debian's xfce4-panel, DesktopPrograms),
// whose status item watcher's name is on a session bus of the test's own:
//   - a panel that does not answer (stopped, as a panel is while a desktop
//     starts or after a plug-in crashed): the window comes first, the status
//     item follows once the panel answers again;
//   - what the panel and a dock show of Tavelo: the status item as the panel
//     reads it on the bus (its tooltip, its pictures on light and dark
//     panels) and the window's X properties (its icon, its class tied to the
//     desktop entry the set-up writes).
#include "platform/desktop/DesktopEntries.h"
#include "tests/support/DesktopPrograms.h"
#include "tests/support/PictureContrast.h"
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
    // The GUI's window on the screen (its X id; empty while none shows):
    // xdotool's search by process also lists the panel's windows, so each is
    // checked for the GUI's id.
    std::string guiWindow(const testsupport::Child& gui)
    {
        std::istringstream found(
            onTheDisplay({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(gui.pid()), "."}).out);
        for (std::string window; std::getline(found, window);)
            if (onTheDisplay({"/usr/bin/xprop", "-id", window, "_NET_WM_PID"}).out.find(" = " + std::to_string(gui.pid()))
                != std::string::npos)
                return window;
        return std::string();
    }
    bool windowShown(const testsupport::Child& gui) { return !guiWindow(gui).empty(); }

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

// What the panel and a dock show of Tavelo. Its status item, read on the bus
// as the panel reads it: the tooltip names Tavelo and says the status (off,
// as the engine has it), and every picture of the item is in a colour that
// stands out from a light panel and from a dark one. Its window carries the
// application's icon in every size the build drew, and its class is the one
// the desktop entry the set-up writes names, so a dock ties the two.
TEST_F(TaveloDesktopTest, ThePanelAndTheDockShowWhatTavelosItemAndWindowAre)
{
    ASSERT_TRUE(m_bus.running());
    ASSERT_TRUE(m_programs.startPanel()) << m_programs.output();
    auto gui = launchGui({}, {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}}, "tavelo.out");
    std::string window;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(window = guiWindow(*gui)).empty(); }, 120s, 250ms))
        << gui->output() << logs();
    const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(gui->pid()) + "-1";
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(m_programs.registeredItems(), service); }, 60s, 250ms))
        << m_programs.registeredItems() << logs();

    static const char* const readItem = R"(
import base64, json, sys, dbus
item = dbus.bus.BusConnection(sys.argv[1]).get_object(sys.argv[2], '/StatusNotifierItem', introspect=False)
get = lambda name: item.Get('org.kde.StatusNotifierItem', name, dbus_interface='org.freedesktop.DBus.Properties')
tip = get('ToolTip')
print(json.dumps({'title': str(tip[2]), 'text': str(tip[3]),
                  'pictures': [{'w': int(w), 'h': int(h), 'argb': base64.b64encode(bytes(d)).decode()}
                               for w, h, d in get('IconPixmap')]}))
)";
    nlohmann::json item;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const auto read = testsupport::run({"/usr/bin/python3", "-c", readItem, m_bus.address(), service});
            item = nlohmann::json::parse(read.out, nullptr, false);
            return item.is_object() && item.value("text", "") == "Disconnected";
        },
        60s, 250ms))
        << item.dump() << logs();
    EXPECT_EQ(item.value("title", ""), "Tavelo");
    ASSERT_TRUE(item.contains("pictures") && !item["pictures"].empty()) << item.dump();
    for (const auto& picture : item["pictures"]) {
        SCOPED_TRACE(picture.value("w", 0));
        const std::string argb = testsupport::run({"/usr/bin/base64", "-d"}, picture.value("argb", "")).out;
        ASSERT_EQ(argb.size(), size_t(4 * picture.value("w", 0) * picture.value("h", 0)));
        EXPECT_GE(testsupport::shareStandingOut(argb, testsupport::rgb("f0f0f0")), 0.9) << "on a light panel";
        EXPECT_GE(testsupport::shareStandingOut(argb, testsupport::rgb("2d2d2d")), 0.9) << "on a dark panel";
        EXPECT_GE(testsupport::pictureColour(argb).saturation, 0.6) << "a colour, not a grey";
    }

    // The window's icon, in each size of the bundle's, and its class.
    EXPECT_FALSE(bundleIconSizes().empty());
    EXPECT_EQ(windowIconSizes(window), bundleIconSizes());
    OM::DesktopApplication entry;
    entry.id = "com.ombrix.tavelo";
    entry.name = "Tavelo";
    entry.program = TaveloBundle::programIn(m_root.path());
    std::string text;
    std::string error;
    ASSERT_TRUE(OM::DesktopEntries::menuEntry(entry, text, error)) << error;
    const size_t key = text.find("\nStartupWMClass=");
    ASSERT_NE(key, std::string::npos) << text;
    EXPECT_EQ(windowClass(window), text.substr(key + 16, text.find('\n', key + 1) - key - 16)) << text;
    EXPECT_TRUE(gui->running()) << gui->output();
}

} // namespace
} // namespace tavelotest
