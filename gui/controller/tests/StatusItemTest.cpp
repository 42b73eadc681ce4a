// The status item as a panel sees it, through the desktop stand-in's
// StatusNotifierWatcher: its icon per status and appearance (a colour per
// state that reads on light and dark panels), its tooltip, the connecting
// frames, its menu (rebuilt at each opening, with the site submenu; its
// entries' ids; clicks that meet a rebuild, and ids the menu no longer has)
// and what each entry does, and what a click on each type of tray message
// does.
#include "gui/controller/tests/ControllerFixture.h"

#include "gui/shell/SiteInfo.h"
#include "gui/shell/TaveloFont.h"
#include "gui/support/DBusMenuExporter.h"
#include "tests/support/PictureContrast.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QRawFont>

#include <algorithm>

namespace controllertest {
namespace {

// The 18-pixel picture's digest as the panel gets it: the pixmap's pixels
// as ARGB, 32 bits a pixel, in network byte order.
std::string pictureDigest(const char* folder, const char* name)
{
    const QImage image = QPixmap(QStringLiteral(":/images/systray/%1tavelo_statusitem_18px_%2.png")
                                     .arg(QLatin1String(folder), QLatin1String(name)))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            for (int shift : {24, 16, 8, 0})
                bytes.append(static_cast<char>((pixel >> shift) & 0xff));
        }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string smallPicture(const nlohmann::json& icon)
{
    for (const auto& picture : icon)
        if (picture.value("w", 0) == 18)
            return picture.value("sha", "");
    return "none in " + icon.dump();
}

// The menu entry with `label`, searched through the submenus too.
const nlohmann::json* entry(const nlohmann::json& entries, const std::string& label)
{
    for (const auto& e : entries) {
        if (e.value("label", "") == label)
            return &e;
        if (e.contains("children"))
            if (const nlohmann::json* found = entry(e["children"], label))
                return found;
    }
    return nullptr;
}

// The label of every entry with its id, the submenus' too ("-" for a
// separator).
std::map<std::string, int> idsByLabel(const nlohmann::json& entries)
{
    std::map<std::string, int> ids;
    int separators = 0;
    for (const auto& e : entries) {
        const std::string label =
            e.value("type", "") == "separator" ? "-" + std::to_string(separators++) : e.value("label", "");
        ids[label] = e.value("id", 0);
        if (e.contains("children"))
            for (const auto& [child, id] : idsByLabel(e["children"]))
                ids[label + "/" + child] = id;
    }
    return ids;
}

std::vector<std::string> labels(const nlohmann::json& entries)
{
    std::vector<std::string> found;
    for (const auto& e : entries)
        found.push_back(e.value("type", "") == "separator" ? "-" : e.value("label", ""));
    return found;
}

class StatusItem : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(startDesktop());
    }
    struct SiteRow {
        const char* id;
        QString group;
        const char* name;
    };
    void startWithSites()
    {
        // A stored site list that does not change: once built, the list is
        // not rebuilt from the SDK (which knows no sites here) on a status
        // change, so the rows below stay.
        seed("SiteList", "bytes", "e30="); // "{}"
        ASSERT_NO_FATAL_FAILURE(startBound());
        m_gui->updateSiteList(true);
        ASSERT_TRUE(eventually([&] { return desktopJson("Items").size() == 1; })) << m_log.text();
        // Rows as the site list builds them: the recent and automatic groups
        // repeat sites of their own groups. One site bears the name of a
        // fixed entry.
        const QString europe = QStringLiteral("Europe");
        listSites({{"se-sto", automatic(), "Automatic"},
                   {"de-fra", recent(), "Frankfurt"},
                   {"de-fra", europe, "Frankfurt"},
                   {"help-1", europe, "Help"},
                   {"se-sto", europe, "Stockholm"}});
    }
    static QString recent() { return QString::fromStdString(text("desktop_recent_locations_group_heading")); }
    static QString automatic() { return QString::fromStdString(text("desktop_automatic_location_group_heading")); }
    // The site list's rows replaced, as a refresh of the list replaces them.
    void listSites(const std::vector<SiteRow>& rows)
    {
        m_gui->sites().clear();
        for (const auto& row : rows) {
            m_gui->sites().addSite(new SiteInfo(QString::fromLatin1(row.id), QString(), row.group,
                                                QString::fromLatin1(row.name), QString::fromLatin1(row.name), 0, 0,
                                                QString(), QString(), false, false));
        }
    }
    // The names of the sites of their own groups, in the window's order.
    std::vector<std::string> windowsOrder()
    {
        std::vector<std::string> names;
        for (int row = 0; row < m_gui->sites().rowCount(); ++row) {
            const QVariantMap site = m_gui->sites().get(row);
            const QString group = site.value(QStringLiteral("group")).toString();
            if (group != recent() && group != automatic())
                names.push_back(site.value(QStringLiteral("nameLong")).toString().toStdString());
        }
        return names;
    }
    void status(int value)
    {
        m_gui->onVpnConnectionStatusChange(value);
        settle(100ms);
    }
    // An entry of the menu itself, or (site) of its site submenu.
    void click(const nlohmann::json& menu, const std::string& label, bool site = false)
    {
        const nlohmann::json* found = nullptr;
        for (const auto& e : menu)
            if (!site && e.value("label", "") == label)
                found = &e;
            else if (site && e.contains("children"))
                found = entry(e["children"], label);
        ASSERT_NE(found, nullptr) << label << " in " << menu.dump();
        desktop("ClickMenu", {(*found)["id"].get<int>()});
        settle(200ms);
    }
};

TEST_F(StatusItem, TheIconFollowsTheStatusAndTheAppearance)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_TRUE(eventually([&] { return desktopJson("Items").size() == 1; })) << m_log.text();
    EXPECT_EQ(smallPicture(desktopJson("Icon")), pictureDigest("", "off"));
    status(4);
    EXPECT_TRUE(eventually([&] { return smallPicture(desktopJson("Icon")) == pictureDigest("", "on"); }));

    // Connecting: frame 2 first, then one frame every 500 ms, in order.
    status(3);
    ASSERT_TRUE(eventually([&] { return desktopJson("IconHistory").size() >= 7; }, 15s));
    const auto history = desktopJson("IconHistory");
    const std::vector<std::string> frames = {pictureDigest("", "connecting1"), pictureDigest("", "connecting2"),
                                             pictureDigest("", "connecting3"), pictureDigest("", "connecting4")};
    std::vector<int> shown;
    std::vector<double> times;
    for (const auto& change : history) {
        const auto at = std::find(frames.begin(), frames.end(), smallPicture(change["icon"]));
        if (at != frames.end()) {
            shown.push_back(static_cast<int>(at - frames.begin()) + 1);
            times.push_back(change["t"].get<double>());
        }
    }
    ASSERT_GE(shown.size(), 5u) << history.dump();
    EXPECT_EQ(shown[0], 2);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], shown[i - 1] % 4 + 1) << history.dump();
    // The frames come from the 500 ms timer, not from anything faster or
    // much slower (the panel reads each change when it is told of it).
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GT(gaps[gaps.size() / 2], 0.3) << history.dump();
    EXPECT_LT(gaps[gaps.size() / 2], 1.5) << history.dump();

    // The dark appearance: the dark folder's pictures, the status kept.
    status(4);
    desktop("SetDark", {true});
    EXPECT_TRUE(eventually([&] { return smallPicture(desktopJson("Icon")) == pictureDigest("dark_mode/", "on"); }));
    status(1);
    EXPECT_TRUE(eventually([&] { return smallPicture(desktopJson("Icon")) == pictureDigest("dark_mode/", "off"); }));
}

TEST_F(StatusItem, TheMenuIsRebuiltAtEachOpeningWithTheSitesOfTheirOwnGroups)
{
    ASSERT_NO_FATAL_FAILURE(startWithSites());
    auto menu = desktopJson("OpenMenu");
    EXPECT_EQ(labels(menu), (std::vector<std::string>{text("desktop_osx_tray_menu_open_tavelo"), "-", text("protection"),
                                                      text("on"), text("off"), "-",
                                                      text("desktop_available_site_section_title"), "-", text("help"),
                                                      text("action_about"), text("desktop_check_for_updates"),
                                                      text("action_quit")}))
        << menu.dump();
    const nlohmann::json* sites = entry(menu, text("desktop_available_site_section_title"));
    ASSERT_NE(sites, nullptr);
    ASSERT_TRUE(sites->contains("children")) << menu.dump();
    EXPECT_EQ(labels((*sites)["children"]), (std::vector<std::string>{"Frankfurt", "Help", "Stockholm"}));
    EXPECT_EQ((*entry(menu, text("protection")))["enabled"], false);
    EXPECT_EQ((*entry(menu, text("off")))["toggle-state"], 1);
    EXPECT_EQ((*entry(menu, text("on")))["toggle-state"], 0);

    // Connected: "on" is the checked one; the menu reads the status anew.
    status(4);
    menu = desktopJson("OpenMenu");
    EXPECT_EQ((*entry(menu, text("on")))["toggle-state"], 1);
    EXPECT_EQ((*entry(menu, text("off")))["toggle-state"], 0);

    // Each opening replaces the submenu: the menus do not pile up.
    const auto menus = [] {
        const auto widgets = QApplication::allWidgets();
        return std::count_if(widgets.begin(), widgets.end(), [](QWidget* w) { return qobject_cast<QMenu*>(w); });
    };
    const auto before = menus();
    for (int i = 0; i < 3; ++i)
        desktopJson("OpenMenu");
    EXPECT_EQ(menus(), before);
}

// Every entry of the menu shows in the application's face at one size, the
// sites' submenu among them; only the checked "on"/"off" and the checked site
// are in its bold face. The faces are the bundle's, registered as the
// start-up registers them, and each entry is drawn from the file of its face.
TEST_F(StatusItem, EveryEntryOfTheMenuHasTheOneFont)
{
    ASSERT_NO_FATAL_FAILURE(startWithSites());
    ASSERT_FALSE(TaveloFont::registerFaces(QStringLiteral(OMTEST_APP_FONTS)).isEmpty()) << OMTEST_APP_FONTS;
    QRawFont regular;
    QRawFont bold;
    const QDir folder(QStringLiteral(OMTEST_APP_FONTS));
    for (const QString& name : folder.entryList({QStringLiteral("*.ttf")}, QDir::Files)) {
        const QRawFont face(folder.filePath(name), 14);
        if (face.style() == QFont::StyleNormal)
            (face.weight() >= QFont::Bold ? bold : regular) = face;
    }
    ASSERT_TRUE(regular.isValid() && bold.isValid()) << OMTEST_APP_FONTS;
    desktopJson("OpenMenu");
    QMenu* menu = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* candidate = qobject_cast<QMenu*>(widget); candidate && !candidate->actions().isEmpty()
            && candidate->actions().first()->text().toStdString() == text("desktop_osx_tray_menu_open_tavelo"))
            menu = candidate;
    ASSERT_NE(menu, nullptr);
    std::vector<QAction*> actions;
    for (QAction* action : menu->actions()) {
        actions.push_back(action);
        if (action->menu())
            for (QAction* site : action->menu()->actions())
                actions.push_back(site);
    }
    ASSERT_GE(actions.size(), 14u);
    int checked = 0;
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        SCOPED_TRACE(action->text().toStdString());
        const QFont font = action->font();
        EXPECT_EQ(font.pointSize(), 14);
        const QRawFont& face = action->isChecked() ? bold : regular;
        const QRawFont drawn = QRawFont::fromFont(font);
        EXPECT_EQ(drawn.familyName(), face.familyName());
        EXPECT_EQ(drawn.styleName(), face.styleName());
        EXPECT_TRUE(drawn.fontTable("head") == face.fontTable("head")) << "drawn from another file";
        checked += action->isChecked();
    }
    EXPECT_EQ(checked, 1) << "\"off\"; no site is the chosen one";
}

// A plain click on the status item (the panel's Activate) brings the window
// forward, so it is in reach without the menu; the menu's own request
// (ContextMenu) does not.
TEST_F(StatusItem, AClickOnTheItemBringsTheWindowForward)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_TRUE(eventually([&] { return desktopJson("Items").size() == 1; })) << m_log.text();
    m_activation.broughtForward = false;
    desktop("ClickItem", {QStringLiteral("ContextMenu")});
    settle(300ms);
    EXPECT_FALSE(m_activation.broughtForward);
    desktop("ClickItem", {QStringLiteral("Activate")});
    EXPECT_TRUE(eventually([&] { return m_activation.broughtForward; })) << m_log.text();
    EXPECT_TRUE(m_log.contains("bring app to foreground via status item")) << m_log.text();
}

TEST_F(StatusItem, EntriesActByWhatTheyAreNotByTheirText)
{
    ASSERT_NO_FATAL_FAILURE(startWithSites());
    auto menu = desktopJson("OpenMenu");

    // The site named like the help entry is a site.
    click(menu, "Help", true);
    EXPECT_EQ(rootProperty("pCurrentSiteIndex").toInt(), 3);
    EXPECT_TRUE(m_root->callsOf(QStringLiteral("selectionChanged")).empty());
    EXPECT_EQ(m_log.count("sitechoice"), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("startVpn"), 0u) << "not connected: the site is only chosen";

    click(menu, text("help"));
    click(menu, text("action_about"));
    click(menu, text("desktop_check_for_updates"));
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("selectionChanged")), (QVariantList{8, 10, 10}));
    EXPECT_EQ(m_log.count("handleUpdateCheck"), 1u) << m_log.text();

    // "on" while off starts the VPN to the chosen row's site.
    window()->setProperty("pCurrentSiteIndex", 2);
    menu = desktopJson("OpenMenu");
    click(menu, text("on"));
    EXPECT_EQ(m_log.count("startVpn: "), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("connectVpn"), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("mainswitch"), 1u) << m_log.text();

    // Connected: "on" changes nothing, a site entry moves the VPN there,
    // "off" disconnects.
    status(4);
    menu = desktopJson("OpenMenu");
    click(menu, text("on"));
    EXPECT_EQ(m_log.count("connectVpn"), 1u);
    EXPECT_EQ(m_log.count("mainswitch"), 1u);
    click(menu, "Stockholm", true);
    EXPECT_EQ(rootProperty("pCurrentSiteIndex").toInt(), 4);
    EXPECT_EQ(m_log.count("connectVpn"), 2u) << m_log.text();
    click(menu, text("off"));
    EXPECT_EQ(m_log.count("disconnectVpn"), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("mainswitch"), 2u);
}

TEST_F(StatusItem, AClickOnAMessageActsByTheTypeOfTheLastOne)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_TRUE(eventually([&] { return m_requests.all().size() >= 2; }));
    settle(200ms);
    struct Row {
        int type;
        bool forward;
        QVariantList pages;
        const char* request; // null: none
        const char* logged;  // null: none
    };
    const Row rows[] = {
        {1, false, {}, R"({"sentFromUserId":")", nullptr},
        {2, false, {}, nullptr, nullptr},
        {3, true, {}, nullptr, nullptr},
        {4, true, {}, nullptr, nullptr},
        {5, true, {}, nullptr, nullptr},
        {7, true, {5}, nullptr, nullptr},
        {8, true, {}, nullptr, "OEM tutorial tray message clicked"},
        {11, true, {}, nullptr, "Update installation completed tray message clicked"},
        {12, true, {}, nullptr, "MOTD tray message clicked"},
        {13, true, {}, nullptr, "Save Protocol Configuration Failed message clicked"},
        {99, false, {}, nullptr, "Unknown tray message clicked: 99"},
    };
    int shown = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        m_activation.broughtForward = false;
        m_root->clear();
        m_requests.take();
        m_gui->showTrayMessage(row.type, QStringLiteral("title %1").arg(row.type), QStringLiteral("text"), 1, 10000);
        ++shown;
        ASSERT_EQ(desktopJson("Notifications").size(), static_cast<size_t>(shown));
        desktop("ClickNotification", {static_cast<uint>(shown)});
        ASSERT_TRUE(eventually([&] { return m_log.count("trayMessageClicked") >= static_cast<size_t>(shown); }));
        settle(150ms);
        EXPECT_EQ(m_activation.broughtForward, row.forward);
        EXPECT_EQ(m_root->firstArguments(QStringLiteral("selectionChanged")), row.pages);
        const auto requests = m_requests.all();
        if (row.request) {
            ASSERT_EQ(requests.size(), 1u) << requests[0] << " " << requests.back();
            EXPECT_EQ(requests[0].rfind(R"({"sentFromUserId":")", 0), 0u);
            EXPECT_NE(requests[0].find(R"("tray_notification":{"hidden":true})"), std::string::npos) << requests[0];
        } else {
            EXPECT_TRUE(requests.empty());
        }
        if (row.logged) {
            EXPECT_TRUE(m_log.contains(row.logged)) << m_log.text();
        }
    }
    // Another process's notification is not ours to answer.
    const size_t clicks = m_log.count("trayMessageClicked");
    desktop("ClickNotification", {999u});
    settle(300ms);
    EXPECT_EQ(m_log.count("trayMessageClicked"), clicks);
}

// A host that only reads the menu's layout, never asking for it to be shown
// first (the xfce panel), finds it filled from the start, and following the
// status and the chosen site.
TEST_F(StatusItem, TheMenuIsFilledWithoutBeingAskedToShow)
{
    ASSERT_NO_FATAL_FAILURE(startWithSites());
    nlohmann::json menu;
    ASSERT_TRUE(eventually([&] {
        menu = desktopJson("MenuLayout");
        const nlohmann::json* sites = entry(menu, text("desktop_available_site_section_title"));
        return sites && sites->contains("children") && (*sites)["children"].size() == 3;
    })) << menu.dump();
    EXPECT_EQ(labels(menu).size(), 12u) << menu.dump();
    EXPECT_EQ((*entry(menu, text("off")))["toggle-state"], 1);
    status(4);
    m_gui->siteChanged(QStringLiteral("se-sto"), false, false);
    EXPECT_TRUE(eventually([&] {
        menu = desktopJson("MenuLayout");
        const nlohmann::json* on = entry(menu, text("on"));
        const nlohmann::json* site = entry(menu, "Stockholm");
        return on && site && (*on)["toggle-state"] == 1 && (*site)["toggle-state"] == 1;
    })) << menu.dump();
}

// Each state of the connection has a colour of its own in the item's
// picture, and every picture (both sizes, both appearances' sets) stands
// out from a light panel and from a dark one by the 3:1 a graphic wants.
// The tooltip says the status in words below the application's name.
TEST_F(StatusItem, EachStateShowsInItsOwnColourReadableOnLightAndDarkPanelsAndInTheTooltip)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_TRUE(eventually([&] { return desktopJson("Items").size() == 1; })) << m_log.text();
    const testsupport::Rgb lightPanel = testsupport::rgb("f0f0f0");
    const testsupport::Rgb darkPanel = testsupport::rgb("2d2d2d");
    const struct {
        int status;
        const char* toolTip;
    } states[] = {{1, "desktop_connection_status_disconnected"}, {3, "connecting"},
                  {4, "desktop_connection_status_connected"}};
    for (const bool dark : {false, true}) {
        desktop("SetDark", {dark});
        std::vector<double> hues;
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + " appearance, status " + std::to_string(state.status));
            status(state.status);
            nlohmann::json tip;
            EXPECT_TRUE(eventually([&] {
                return (tip = desktopJson("ToolTip")).value("text", "") == text(state.toolTip);
            })) << tip.dump();
            EXPECT_EQ(tip.value("title", ""), QGuiApplication::applicationDisplayName().toStdString());
            // The picture changes with the tooltip.
            const nlohmann::json icon = desktopJson("Icon");
            ASSERT_EQ(icon.size(), 2u) << icon.dump();
            for (const auto& picture : icon) {
                SCOPED_TRACE(picture.value("w", 0));
                const std::string argb = QByteArray::fromBase64(QByteArray::fromStdString(picture.value("argb", "")))
                                             .toStdString();
                ASSERT_EQ(argb.size(), size_t(4 * picture.value("w", 0) * picture.value("h", 0)));
                EXPECT_GE(testsupport::shareStandingOut(argb, lightPanel), 0.9) << "on a light panel";
                EXPECT_GE(testsupport::shareStandingOut(argb, darkPanel), 0.9) << "on a dark panel";
                const testsupport::PictureColour colour = testsupport::pictureColour(argb);
                EXPECT_GE(colour.saturation, 0.6) << "a colour, not a grey";
                if (picture.value("w", 0) == 18)
                    hues.push_back(colour.hue);
            }
        }
        ASSERT_EQ(hues.size(), 3u);
        EXPECT_GE(testsupport::hueDistance(hues[0], hues[1]), 30) << "off and connecting";
        EXPECT_GE(testsupport::hueDistance(hues[1], hues[2]), 30) << "connecting and connected";
        EXPECT_GE(testsupport::hueDistance(hues[0], hues[2]), 30) << "off and connected";
    }
}

// The menu's entries keep their ids while they stand for the same thing:
// the site list sorted anew (the chosen site's group and the site first, as
// the window shows it) moves the sites in the menu too, each with its id. An
// id the menu no longer has (a site gone from the list) is answered as an
// error, alone or, among known ones, in the list of unknown ids, while the
// known ones act. The menu itself has its properties too.
TEST_F(StatusItem, EntriesKeepTheirIdsAndTheWindowsOrderAndGoneOnesAreAnswered)
{
    ASSERT_NO_FATAL_FAILURE(startWithSites());
    const std::string sites = text("desktop_available_site_section_title");
    nlohmann::json menu;
    ASSERT_TRUE(eventually([&] { return idsByLabel(menu = desktopJson("MenuLayout")).count(sites + "/Stockholm"); }))
        << menu.dump();
    const std::map<std::string, int> before = idsByLabel(menu);
    EXPECT_EQ(labels((*entry(menu, sites))["children"]), windowsOrder());

    const QString europe = QStringLiteral("Europe");
    listSites({{"se-sto", automatic(), "Automatic"},
               {"se-sto", recent(), "Stockholm"},
               {"se-sto", europe, "Stockholm"},
               {"de-fra", europe, "Frankfurt"},
               {"help-1", europe, "Help"}});
    ASSERT_TRUE(eventually([&] {
        menu = desktopJson("MenuLayout");
        return entry(menu, sites) && labels((*entry(menu, sites))["children"]) == windowsOrder();
    })) << menu.dump();
    EXPECT_EQ(idsByLabel(menu), before) << menu.dump();

    // "Help" leaves the list.
    listSites({{"se-sto", europe, "Stockholm"}, {"de-fra", europe, "Frankfurt"}});
    ASSERT_TRUE(eventually([&] { return !idsByLabel(desktopJson("MenuLayout")).count(sites + "/Help"); }));
    const int gone = before.at(sites + "/Help");
    const int stockholm = before.at(sites + "/Stockholm");
    EXPECT_EQ(desktopJson("MenuEvent", {gone}).value("error", ""), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(desktopJson("MenuEvents", {QVariant::fromValue(QList<int>{gone})}).value("error", ""),
              "org.freedesktop.DBus.Error.InvalidArgs");
    settle(200ms);
    EXPECT_EQ(m_log.count("sitechoice"), 0u) << m_log.text();
    const nlohmann::json answer = desktopJson("MenuEvents", {QVariant::fromValue(QList<int>{gone, stockholm})});
    EXPECT_EQ(answer, nlohmann::json::parse(R"({"idErrors": [)" + std::to_string(gone) + "]}")) << answer.dump();
    EXPECT_TRUE(eventually([&] { return m_log.count("sitechoice") == 1; })) << m_log.text();
    EXPECT_EQ(rootProperty("pCurrentSiteIndex").toInt(), 0);

    // The menu's own properties, with those of a known entry; a gone one is
    // left out.
    const nlohmann::json properties =
        desktopJson("MenuProperties", {QVariant::fromValue(QList<int>{0, stockholm, gone})});
    EXPECT_EQ(properties.value("0", nlohmann::json()), nlohmann::json::array({"children-display"}))
        << properties.dump();
    EXPECT_TRUE(properties.contains(std::to_string(stockholm))) << properties.dump();
    EXPECT_FALSE(properties.contains(std::to_string(gone))) << properties.dump();
}

// A click the panel sent reaches the entry it names though the menu was
// rebuilt (a status or site list change) before the click was read, or
// after it was read and before it was carried out: the rebuilt menu's entry
// that stands for the same thing acts.
TEST_F(StatusItem, AClickActsThoughTheMenuWasRebuiltAroundIt)
{
    ASSERT_NO_FATAL_FAILURE(startWithSites());
    auto* exporter = m_gui->findChild<DBusMenuExporter*>();
    ASSERT_NE(exporter, nullptr);
    const nlohmann::json menu = desktopJson("MenuLayout");
    ASSERT_NE(entry(menu, text("action_about")), nullptr) << menu.dump();
    const int about = (*entry(menu, text("action_about")))["id"].get<int>();
    const struct {
        const char* name;
        bool rebuildFirst;
        bool group;
    } cases[] = {
        {"rebuilt before an EventGroup", true, true},
        {"rebuilt after an EventGroup", false, true},
        {"rebuilt before an Event", true, false},
        {"rebuilt after an Event", false, false},
    };
    int clicks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto click = [&] {
            const QString clicked = QStringLiteral("clicked");
            if (c.group)
                EXPECT_TRUE(exporter->EventGroup({{about, clicked, QDBusVariant(QString()), 0}}).isEmpty());
            else
                exporter->Event(about, clicked, QDBusVariant(QString()), 0);
        };
        // Both within one turn of the event loop, as a panel's call and a
        // rebuild meet.
        if (c.rebuildFirst) {
            m_gui->createTrayMenu();
            click();
        } else {
            click();
            m_gui->createTrayMenu();
        }
        ++clicks;
        // The about page, once for each click.
        EXPECT_TRUE(eventually([&] {
            return m_root->firstArguments(QStringLiteral("selectionChanged")).size() == clicks;
        })) << m_log.text();
    }
}

} // namespace
} // namespace controllertest
