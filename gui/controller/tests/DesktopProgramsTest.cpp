// The controller's status item and notifications against Debian's own
// desktop programs on the test's X server and bus (DesktopPrograms): the
// xfce panel, which reads the exported menu's layout and never asks for it
// to be shown first, and whose menu a person opens and chooses from while
// the site list is refreshed; dunst, stopped and resumed while the status
// changes; trayer, an XEmbed tray, where no watcher is.
#include "gui/controller/tests/ControllerFixture.h"

#include "gui/shell/SiteInfo.h"
#include "gui/support/DBusMenuExporter.h"
#include "tests/support/DesktopPrograms.h"

#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <set>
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

// The messages of a dbus-monitor record, each a header line and its
// indented body; a line still being written is left for the next reading.
std::vector<std::string> monitoredMessages(const std::string& record)
{
    std::vector<std::string> messages;
    std::istringstream lines(record.substr(0, record.rfind('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ')
            messages.push_back(line + "\n");
        else if (!messages.empty())
            messages.back() += line + "\n";
    }
    return messages;
}

// A header field of a monitored message ("member", "serial", ...).
std::string headerField(const std::string& message, const std::string& name)
{
    const size_t at = message.find(" " + name + "=");
    return at == std::string::npos ? std::string()
                                   : message.substr(at + name.size() + 2,
                                                    message.find_first_of(" ;\n", at + 1) - at - name.size() - 2);
}

// The clicks a menu's host sent (com.canonical.dbusmenu EventGroup or Event
// with "clicked") in a dbus-monitor record, and how many of them were
// answered as known entries: a reply without ids the menu did not know.
struct HostClicks {
    int sent = 0;
    int known = 0;
};

HostClicks hostClicks(const std::string& record)
{
    std::set<std::string> clicks; // their serials
    HostClicks found;
    for (const std::string& message : monitoredMessages(record)) {
        const std::string member = headerField(message, "member");
        if (message.rfind("method call", 0) == 0 && (member == "EventGroup" || member == "Event")
            && message.find("string \"clicked\"") != std::string::npos) {
            clicks.insert(headerField(message, "serial"));
            ++found.sent;
        } else if (message.rfind("method return", 0) == 0 && clicks.count(headerField(message, "reply_serial"))) {
            found.known += message.find("int32") == std::string::npos;
        }
    }
    return found;
}

// The layout revisions a menu's host was given in answer to its GetLayout
// calls in a dbus-monitor record (an answer's first value).
std::set<unsigned> layoutsRead(const std::string& record)
{
    std::set<std::string> reads; // their serials
    std::set<unsigned> revisions;
    for (const std::string& message : monitoredMessages(record)) {
        if (message.rfind("method call", 0) == 0 && headerField(message, "member") == "GetLayout") {
            reads.insert(headerField(message, "serial"));
        } else if (message.rfind("method return", 0) == 0 && reads.count(headerField(message, "reply_serial"))) {
            const size_t at = message.find("\n   uint32 ");
            if (at != std::string::npos)
                revisions.insert(unsigned(std::stoul(message.substr(at + 11))));
        }
    }
    return revisions;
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

    // Opens the item's menu as a person does, with a right click on the
    // item (the only one in the tray, `width` wide), and waits until it is
    // the item's menu that shows: until the panel has read the menu it
    // shows its own (five entries against the item's twelve), which is
    // closed again.
    bool openItemsMenu(int width)
    {
        constexpr int kOwnMenuHeight = 200;
        return eventually(
            [&] {
                if (m_programs.panelMenuHeight() != 0) {
                    input({"key", "Escape"});
                    eventually([&] { return m_programs.panelMenuHeight() == 0; }, 5s);
                }
                input({"mousemove", std::to_string(width / 2),
                       std::to_string(testsupport::DesktopPrograms::kPanelHeight / 2), "click", "3"});
                int height = 0;
                eventually([&] { return (height = m_programs.panelMenuHeight()) > 0; }, 5s);
                return height > kOwnMenuHeight;
            },
            30s);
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
    // A right click on the item opens the menu the panel draws; its first
    // entry, "Open Tavelo", is then chosen with the keyboard.
    ASSERT_TRUE(openItemsMenu(width)) << m_programs.output();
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
    EXPECT_NE(m_programs.dunstctl({"history"}).find("/Contents/Resources/icons/128x128/apps/tavelo.png"), std::string::npos)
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

// A person opens the item's menu in the panel and chooses an entry, thirty
// times, while the site list is refreshed all along (every 20 ms, as pushes
// of the engine refresh it; each refresh rebuilds the menu), and after each
// site chosen the list is sorted anew as the window shows it (that site's
// group and the site first). The panel draws the menu itself: the entries
// are reached with the keyboard in the menu the right click opened, whose
// Return activates the entry as a click does, and the panel then sends the
// "clicked" event. Every choice acts: the site aimed at in the window's
// order is the one chosen, "on" connects, "off" disconnects, the pages and
// the window come. The panel had nothing to complain of in its log.
TEST_F(DesktopProgramsTest, EveryChoiceInThePanelsMenuActsWhileTheSiteListIsRefreshed)
{
    ASSERT_TRUE(m_programs.startPanel()) << m_programs.output();
    int empty = 0;
    ASSERT_TRUE(eventually([&] { return (empty = m_programs.trayWidth()) > 0; })) << m_programs.output();
    seed("SiteList", "bytes", "e30="); // "{}": the list stays as the test makes it
    ASSERT_NO_FATAL_FAILURE(startBound(true));
    // The window, which some choices bring forward, away from the panel (the
    // screen has no window manager to place it). It takes no focus: its
    // activation would have the controller rebuild the site list from the
    // SDK, which knows no sites here, and the list is the test's.
    window()->setPosition(100, 200);
    window()->setFlag(Qt::WindowDoesNotAcceptFocus);
    m_gui->updateSiteList(true);
    ASSERT_TRUE(eventually([&] { return registered(); }, 30s)) << m_programs.registeredItems() << m_log.text();
    int width = 0;
    ASSERT_TRUE(eventually([&] { return (width = m_programs.trayWidth()) > empty; }, 30s)) << m_programs.output();

    // The sites of the list's own group, in the window's order; the list
    // repeats the chosen one in the automatic and recent groups above.
    std::vector<std::pair<QString, QString>> europe = {{"nl-ams", "Amsterdam"}, {"de-ber", "Berlin"},
                                                       {"dk-cph", "Copenhagen"}, {"ie-dub", "Dublin"},
                                                       {"fi-hel", "Helsinki"}};
    const QString automatic = QString::fromStdString(text("desktop_automatic_location_group_heading"));
    const QString recent = QString::fromStdString(text("desktop_recent_locations_group_heading"));
    const auto refresh = [&] {
        SiteListModel& sites = m_gui->sites();
        sites.clear();
        const auto add = [&](const std::pair<QString, QString>& site, const QString& group) {
            sites.addSite(new SiteInfo(site.first, QString(), group, site.second, site.second, 0, 0, QString(),
                                       QString(), false, false));
        };
        add(europe.front(), automatic);
        add(europe.front(), recent);
        for (const auto& site : europe)
            add(site, QStringLiteral("Europe"));
    };
    // What the panel says to the menu, and what it is answered, as the bus
    // carries it.
    testsupport::Child monitor({"/usr/bin/dbus-monitor", "--address", m_bus.address()}, {}, m_bus.file("monitor.out"));
    // It gives up its name as it becomes the bus's monitor.
    ASSERT_TRUE(monitor.waitForOutput("member=NameLost", 30s)) << monitor.output();
    refresh();
    QTimer refresher;
    QObject::connect(&refresher, &QTimer::timeout, refresh);
    refresher.start(20);
    // The menu as it stands, read by the panel. A change just made (the
    // test's own list, a status set, the list sorted after a choice) is
    // announced on a later turn of the event loop, and a panel that learns
    // of it as it opens the menu rebuilds the menu it shows under the keys
    // already on their way: the person opens the menu once the panel has
    // read it. Refreshes that change nothing announce nothing.
    auto* exporter = m_gui->findChild<DBusMenuExporter*>();
    ASSERT_NE(exporter, nullptr);
    const auto panelHasTheMenu = [&] {
        m_gui->createTrayMenu();
        MenuLayoutItem layout;
        const unsigned revision = exporter->GetLayout(0, 0, {}, layout);
        return layoutsRead(monitor.output()).count(revision) > 0;
    };

    enum Entry { Site, On, Off, Help, About, Open };
    // Down presses from the top of the menu (the disabled heading and the
    // separators are passed over): "Open Tavelo", "On", "Off", the sites'
    // submenu, "Help", "About".
    const std::map<Entry, int> downs = {{Open, 1}, {On, 2}, {Off, 3}, {Site, 4}, {Help, 5}, {About, 6}};
    const Entry cycle[] = {Site, On, Site, Off, Help, Site, About, Open, Site, On};
    int aimed = 0; // the next site aimed at, in the window's order
    int lost = 0;
    for (int choice = 0; choice < 30 && lost < 3; ++choice) {
        const Entry what = cycle[choice % 10];
        SCOPED_TRACE("choice " + std::to_string(choice + 1));
        // "On" acts while off, "off" while connected.
        if (what == On)
            m_gui->onVpnConnectionStatusChange(1);
        if (what == Off)
            m_gui->onVpnConnectionStatusChange(4);
        // The first site other than the chosen one (the first of the list).
        const int row = what == Site ? 1 + aimed++ % (int(europe.size()) - 1) : 0;
        const std::string siteChanged = "siteChanged: " + europe[row].first.toStdString();
        const size_t changes = m_log.count(siteChanged);
        const size_t connects = m_log.count("connectVpn");
        const size_t disconnects = m_log.count("disconnectVpn");
        const size_t pages = m_root->callsOf(QStringLiteral("selectionChanged")).size();
        m_activation.broughtForward = false;
        ASSERT_TRUE(eventually(panelHasTheMenu, 30s)) << monitor.output();
        ASSERT_TRUE(openItemsMenu(width)) << m_programs.output();
        std::vector<std::string> keys{"key"};
        keys.insert(keys.end(), downs.at(what), "Down");
        if (what == Site) {
            // The submenu takes the keys once it shows.
            keys.push_back("Right");
            input(keys);
            EXPECT_TRUE(eventually([&] { return m_programs.panelMenuHeights().size() == 2; }, 10s));
            keys = {"key"};
            keys.insert(keys.end(), row, "Down");
        }
        keys.push_back("Return");
        input(keys);
        // A choice acts at once; a lost one never does.
        const auto acts = [&](const std::function<bool()>& done) { return eventually(done, 10s); };
        bool acted = false;
        switch (what) {
        case Site:
            acted = acts([&] { return m_log.count(siteChanged) > changes; });
            // The list as the window then shows it: the chosen site first.
            std::rotate(europe.begin(), europe.begin() + row, europe.begin() + row + 1);
            refresh();
            break;
        case On:
            acted = acts([&] { return m_log.count("connectVpn") > connects; });
            break;
        case Off:
            acted = acts([&] { return m_log.count("disconnectVpn") > disconnects; });
            break;
        case Help:
        case About:
            acted = acts([&] { return m_root->callsOf(QStringLiteral("selectionChanged")).size() > pages; });
            EXPECT_TRUE(!acted
                        || m_root->callsOf(QStringLiteral("selectionChanged")).back().arguments.value(0).toInt()
                               == (what == Help ? 8 : 10));
            break;
        case Open:
            acted = acts([&] { return m_activation.broughtForward; });
            break;
        }
        EXPECT_TRUE(acted) << (what == Site ? "aimed at " + siteChanged : "entry " + std::to_string(what));
        lost += !acted;
        // The menu closes with the choice.
        EXPECT_TRUE(eventually([&] { return m_programs.panelMenuHeight() == 0; }, 10s));
    }
    refresher.stop();
    EXPECT_EQ(lost, 0) << m_log.text() << m_programs.output();
    // The panel sent a click for each choice, and each named an entry the
    // menu had.
    const HostClicks clicks = hostClicks(monitor.output());
    EXPECT_EQ(clicks.sent, 30);
    EXPECT_EQ(clicks.known, 30);
    // What the panel's menu logs when an entry's properties or a click's
    // event found no entry.
    for (const char* complaint : {"Unable to replace properties", "Unable to call event"})
        EXPECT_EQ(m_programs.output().find(complaint), std::string::npos) << m_programs.output();
}

} // namespace
} // namespace controllertest
