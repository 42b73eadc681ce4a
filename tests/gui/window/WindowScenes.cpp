/*
 * Builds the application's own QML window over fixed sample data and brings it into named states,
 * so that each can be shown the same way every time. The constructor loads main.qml and hands it
 * the models of SceneData; scenes() pairs each name with a function that changes the window from
 * there. Changes go through the root object's properties and functions, or through objects looked
 * up by objectName. What a scene writes stays in the window, so reset() has to run before the next
 * one. settle() then drives events and frames until layouts and self-drawn views have come to
 * rest.
 */
#include "tests/gui/window/WindowScenes.h"

#include "gui/app/TaveloStart.h"
#include "gui/features/ApplicationsListModel.h"
#include "gui/features/TrustedNetworkListModel.h"
#include "gui/features/VELAppList.h"
#include "gui/features/VpnProtocolsListModel.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/shell/MenuListModel.h"
#include "gui/shell/SiteInfo.h"
#include "gui/shell/SiteListModel.h"
#include "gui/views/VELGLPaintedItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QThread>
#include <QStandardItemModel>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace windowscenes {

namespace {

// Flags as the window gets them from the backend: file URLs of pictures of
// 4:3 flags (Debian's iso-flags-png-320x240, which the views' assets use too).
QString flagUrl(const char* countryCode)
{
    // An absent picture gives an empty string rather than a broken URL, so the flags shown depend
    // on the package being installed on the machine.
    const QString path = QStringLiteral("/usr/share/iso-flags-png-320x240/%1.png").arg(QLatin1String(countryCode));
    return QFileInfo::exists(path) ? QStringLiteral("file://") + path : QString();
}

// One entry of the site table. The strings point at literals, so rows can be read at any time
// without copying.
struct SiteRow {
    const char* id;
    const char* flag;
    const char* group;
    const char* country;
    const char* city;
    float latitude;
    float longitude;
    bool automatic;
    bool recent;
};

// The list as the controller orders it: the automatic entry, the recent
// group, the chosen site's group with that site at its head, then the other
// groups by name, sites by name inside a group.
const SiteRow kSites[] = {
    {"fi-hel", "fi", "Automatic location", "Finland", "Helsinki", 60.17f, 24.94f, true, false},
    {"de-fra", "de", "Recent locations", "Germany", "Frankfurt", 50.11f, 8.68f, false, true},
    {"jp-tyo", "jp", "Recent locations", "Japan", "Tokyo", 35.68f, 139.69f, false, true},
    {"jp-tyo", "jp", "Asia Pacific", "Japan", "Tokyo", 35.68f, 139.69f, false, false},
    {"sg-sin", "sg", "Asia Pacific", "Singapore", "Singapore", 1.35f, 103.82f, false, false},
    {"au-syd", "au", "Asia Pacific", "Australia", "Sydney", -33.87f, 151.21f, false, false},
    {"us-lax", "us", "Americas", "United States", "Los Angeles", 34.05f, -118.24f, false, false},
    {"us-nyc", "us", "Americas", "United States", "New York", 40.71f, -74.01f, false, false},
    {"us-sfo", "us", "Americas", "United States", "San Francisco Bay Area (streaming)", 37.77f, -122.42f, false, false},
    {"ca-tor", "ca", "Americas", "Canada", "Toronto", 43.65f, -79.38f, false, false},
    {"nl-ams", "nl", "Europe", "Netherlands", "Amsterdam", 52.37f, 4.90f, false, false},
    {"de-fra", "de", "Europe", "Germany", "Frankfurt", 50.11f, 8.68f, false, false},
    {"fi-hel", "fi", "Europe", "Finland", "Helsinki", 60.17f, 24.94f, false, false},
    {"gb-lon", "gb", "Europe", "United Kingdom", "London", 51.51f, -0.13f, false, false},
    {"se-sto", "se", "Europe", "Sweden", "Stockholm", 59.33f, 18.07f, false, false},
    {"ch-zrh", "ch", "Europe", "Switzerland", "Zurich", 47.37f, 8.54f, false, false},
};

// The row of the chosen site in the list above (Tokyo in its own group), and
// of a site whose name is longer than the window is wide.
constexpr int kChosenRow = 3;
// Both constants are zero-based positions in kSites: 0 is the automatic entry, 1 and 2 are the
// recent ones, 3 is Tokyo under Asia Pacific, 8 is the San Francisco row. Adding or moving a row
// above them means changing them too.
constexpr int kLongNameRow = 8;

// Makes a new object without a parent on each call. The long name joins city and country, "Tokyo,
// Japan", except where both are the same: Singapore stays "Singapore".
SiteInfo* siteInfo(const SiteRow& row)
{
    const QString country = QString::fromUtf8(row.country);
    const QString city = QString::fromUtf8(row.city);
    const QString longName = country == city ? country : city + QStringLiteral(", ") + country;
    auto* site = new SiteInfo(QString::fromLatin1(row.id), QString::fromLatin1(row.flag), QString::fromUtf8(row.group),
                              city, longName, row.latitude, row.longitude, country, city, row.automatic, row.recent);
    site->setFlagImage(flagUrl(row.flag));
    return site;
}

// Stands in for a list model with a plain item model that has the same role names, so that QML
// delegates find the properties they expect. The caller owns the result.
QStandardItemModel* rowsModel(const QHash<int, QByteArray>& roles, const std::vector<QVariantMap>& rows)
{
    auto* model = new QStandardItemModel;
    model->setItemRoleNames(roles);
    for (const QVariantMap& values : rows) {
        auto* item = new QStandardItem;
        // Walks the roles, not the row's values: a role the row lacks gets an invalid value, and a
        // key that matches no role name is dropped without notice.
        for (auto role = roles.cbegin(); role != roles.cend(); ++role)
            item->setData(values.value(QString::fromLatin1(role.value())), role.key());
        model->appendRow(item);
    }
    return model;
}

// Makes an installed application of the traditional kind; only the name, the path and the bypass
// state differ between the samples.
VELAppList::AppItemPtr app(const char* name, const char* path, bool bypassed)
{
    auto item = std::make_shared<VELAppList::AppItem>();
    item->kind = VELAppList::AppItem::Traditional;
    item->name = QString::fromUtf8(name);
    item->path = QString::fromUtf8(path);
    item->isBypassEnabled = bypassed;
    item->isInstalled = true;
    return item;
}

// Looks the key up in the translation context "PvpnGui". Without a translation loaded the key
// itself comes back and shows in the window.
QString tr(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key);
}

} // namespace

// The models the controller would own, filled once.
class SceneData {
public:
    SceneData()
    {
        // Sites go in by table order because chooseSite() gives the window a kSites index as the
        // current one. A recent row is built twice, so the two lists never share a SiteInfo.
        for (const SiteRow& row : kSites) {
            sites.addSite(siteInfo(row));
            if (row.recent)
                recentSites.addSite(siteInfo(row));
        }
        menu.addItem({tr("PRODUCT_NAME_LONG"), QStringLiteral("images/nav_01.svg"), true});
        menu.addItem({tr("nag_comparison_browsing_protection"), QStringLiteral("images/nav_02.svg"), true});
        menu.addItem({tr("nag_comparison_tracking_protection"), QStringLiteral("images/nav_03.svg"), true});
        menu.addItem({tr("desktop_private_search"), QString(), true});
        menu.addItem({QStringLiteral("Snoopsight"), QString(), true});
        menu.addItem({tr("action_settings"), QString(), true});
        menu.addItem({tr("help"), QString(), true});

        // Created only to ask for its role names. The keys in the rows below must be spelled as
        // those names are, since rowsModel() looks values up by them.
        const TrustedNetworkListModel networkRoles;
        networks.reset(rowsModel(networkRoles.roleNames(),
                                 {{{"networkName", "Home Wi-Fi"}, {"uniqueId", "net-1"}, {"isConnected", true},
                                   {"isWiredConnection", false}, {"isTrusted", true}},
                                  {{"networkName", "Office"}, {"uniqueId", "net-2"}, {"isConnected", false},
                                   {"isWiredConnection", true}, {"isTrusted", false}},
                                  {{"networkName", "Cafe Guest"}, {"uniqueId", "net-3"}, {"isConnected", false},
                                   {"isWiredConnection", false}, {"isTrusted", false}}}));

        bypassed.addApps({app("Video Call", "/usr/bin/video-call", true)});
        fromFileBrowser.addApps({app("Game Launcher", "/opt/games/launcher", true)});
        known.addApps({app("Web Browser", "/usr/bin/web-browser", false), app("Mail", "/usr/bin/mail", false),
                       app("Music Player", "/usr/bin/music", false)});

        // The ids are given by hand and do not follow the order of the calls: 1, 4, 3. The
        // constructor of SceneWindow makes 1 the current protocol.
        protocols.addOrReplaceProtocol(makeVpnProtocolItem(
            1, {QStringLiteral("OpenVPN"), tr("desktop_settings_protocol_openvpn_description_long"), QString()}, false));
        protocols.addOrReplaceProtocol(makeVpnProtocolItem(
            4, {QStringLiteral("OpenVPN (TCP)"), tr("desktop_settings_protocol_openvpn_tcp_only_description"), QString()},
            false));
        protocols.addOrReplaceProtocol(
            makeVpnProtocolItem(3,
                                {QStringLiteral("IKEv2"), tr("desktop_settings_protocol_ikev2_description"),
                                 tr("desktop_settings_protocol_ikev2_remarks")},
                                true));
    }

    // The window gets bare pointers to these models, so this object has to outlive the QML engine.
    SiteListModel sites;
    SiteListModel recentSites;
    MenuListModel menu;
    std::unique_ptr<QStandardItemModel> networks;
    ApplicationsListModel bypassed;
    ApplicationsListModel fromFileBrowser;
    ApplicationsListModel known;
    VpnProtocolsListModel protocols;
};

// Leaves m_window unset if main.qml does not load or its first root object is not a window. Most
// other methods use m_window without a check, so a caller has to make sure that the window exists
// first.
SceneWindow::SceneWindow(const QString& fontsFolder)
    : m_engine(std::make_unique<QQmlApplicationEngine>()), m_data(std::make_unique<SceneData>())
{
    // As the start-up composes the window: its face, the views' pictures
    // from the application's resources, the QML types.
    setTaveloFont(fontsFolder);
    om3dInstallAppHooks(false);
    keepQmlCodeInterpreted();
    // Types have to be registered before load(), as main.qml is resolved against them while it
    // loads.
    registerTaveloQmlTypes();
    // Connected before load(), so that warnings raised while the window is being created are
    // collected too, one to a line.
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            m_warnings += warning.toString() + QLatin1Char('\n');
    });
    m_engine->load(QUrl(QStringLiteral("qrc:///main.qml")));
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    if (!m_window)
        return;
    // What the controller writes once the window is bound.
    setRoot("pVersion", QStringLiteral("1.4.2"));
    setRoot("pAppName", QStringLiteral("Tavelo"));
    setRoot("pLogoPath", QStringLiteral("/images/logo.svg"));
    // The models are passed as plain QObject pointers and stay owned by m_data.
    setRoot("pSiteList", QVariant::fromValue(static_cast<QObject*>(&m_data->sites)));
    setRoot("pMenuList", QVariant::fromValue(static_cast<QObject*>(&m_data->menu)));
    // Called after pMenuList is written, so that the refresh sees the new list.
    callRoot("refreshSideMenu");
    callRoot("setRecentSiteList", {QVariant::fromValue(static_cast<QObject*>(&m_data->recentSites))});
    setRoot("pNetworkList", QVariant::fromValue(static_cast<QObject*>(m_data->networks.get())));
    setRoot("pOnlyBypassAppsList", QVariant::fromValue(static_cast<QObject*>(&m_data->bypassed)));
    setRoot("pFileBrowserBypassAppsList", QVariant::fromValue(static_cast<QObject*>(&m_data->fromFileBrowser)));
    setRoot("pKnownAppsList", QVariant::fromValue(static_cast<QObject*>(&m_data->known)));
    setRoot("pVpnBypassFeatureSupported", true);
    callRoot("setSupportedVpnProtocolsList", {QVariant::fromValue(static_cast<QObject*>(&m_data->protocols))});
    // The id of the first protocol added in SceneData; the list has been handed over just before,
    // so the id can be found in it.
    callRoot("setCurrentVpnProtocol", {1});
    setRoot("pPrivacyUrl", QStringLiteral("https://example.invalid/privacy"));
    setRoot("pTosUrl", QStringLiteral("https://example.invalid/terms"));
    setRoot("pProtectionLogMode", 2);
    // Pictures without animations: each scene shows its settled state.
    setRoot("pAllowedAnimations", false);
    setRoot("pTimersAllowed", true);
    // Gives the first scene the same starting state as the ones that come after it.
    reset();
}

SceneWindow::~SceneWindow()
{
    // The engine goes first, and with it the QML objects that still point at the models in m_data.
    // The warnings handler also writes to m_warnings, which still exists at this point.
    m_engine.reset();
}

// The name has to match a property of the root exactly. With an unknown name, QObject makes a
// dynamic property that no binding reads, and nothing reports it.
void SceneWindow::setRoot(const char* property, const QVariant& value)
{
    m_window->setProperty(property, value);
}

// Calls a QML function of the root by name. Such functions take QVariant arguments and are matched
// by their number, hence one call for each count. The result of the call is not looked at.
void SceneWindow::callRoot(const char* function, const QVariantList& arguments)
{
    QVariant a[6];
    for (int i = 0; i < arguments.size() && i < 6; ++i)
        a[i] = arguments.at(i);
    switch (arguments.size()) {
    case 0:
        QMetaObject::invokeMethod(m_window, function);
        break;
    case 1:
        QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a[0]));
        break;
    case 2:
        QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]));
        break;
    // Three to six arguments all end here, so the function called must take six parameters. With
    // four given, the last two arrive as invalid values; anything past the sixth is left out.
    default:
        QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                  Q_ARG(QVariant, a[2]), Q_ARG(QVariant, a[3]), Q_ARG(QVariant, a[4]),
                                  Q_ARG(QVariant, a[5]));
        break;
    }
}

// Goes through the root's function rather than a property, so the window's own handling of a
// status change runs. The scenes use "OFF", "CONNECTING" and "CONNECTED".
void SceneWindow::setStatus(const char* status)
{
    callRoot("vpnStatusChanged", {QString::fromLatin1(status)});
}

// The row must be a valid index of kSites, as it is not checked. The index is needed beside the id
// because ids repeat: "jp-tyo" is both row 2 (recent) and row 3 (Asia Pacific).
void SceneWindow::chooseSite(int row)
{
    // As the controller writes a choice.
    const SiteRow& chosen = kSites[row];
    setRoot("pCurrentSiteIndex", row);
    setRoot("pSelectedSiteFlagId", QString::fromLatin1(chosen.flag));
    setRoot("pSelectedSiteFlagImage", flagUrl(chosen.flag));
    setRoot("pSelectedSiteLatitude", chosen.latitude);
    setRoot("pSelectedSiteLongitude", chosen.longitude);
    setRoot("pSelectedSiteId", QString::fromLatin1(chosen.id));
}

// Page numbers as the scenes use them: 0 main, 1 browsing protection, 2 tracking protection, 3
// private search, 5 protection log, 6 settings, 8 help, 9 locations, 10 about.
void SceneWindow::openPage(int page)
{
    setRoot("pCurrentPage", page);
}

// The menu's state lives in a separate object named "windowState", not on the root, so setRoot()
// does not reach it. Nothing happens if that object is not found.
void SceneWindow::setMenuOpen(bool open)
{
    if (QObject* state = named(QStringLiteral("windowState")))
        state->setProperty("menuOpen", open);
}

// Emits the object's clicked signal directly, without a mouse event, so position and visibility
// play no part. Returns false if the object does not exist yet or has no clicked without
// arguments.
bool SceneWindow::click(const char* objectName)
{
    QObject* object = named(QString::fromLatin1(objectName));
    return object && QMetaObject::invokeMethod(object, "clicked");
}

void SceneWindow::scrollToEnd(const char* objectName)
{
    // The content height is only final once the page has been laid out, so that has to happen
    // before the end is worked out. Content 900 high in a view of 600 scrolls to 300; content of
    // 400 stays at 0 instead of going to -200.
    settle();
    if (QObject* view = named(QString::fromLatin1(objectName)))
        view->setProperty("contentY", std::max<qreal>(0, view->property("contentHeight").toReal()
                                                             - view->property("height").toReal()));
}

// Switches both protections and the log together, and hands the window a log configuration in the
// form of a successful answer.
void SceneWindow::setProtectionLog(bool on)
{
    setRoot("pTrackingProtectionEnabled", on);
    setRoot("pBrowsingProtectionEnabled", on);
    // A fixed moment in seconds, midnight UTC, keeps the times in the configuration the same on
    // every run.
    const qint64 now = 1767225600; // 2026-01-01
    // The log started an hour before now. When on, it ends 20 h 25 min later, 73500 seconds after
    // now; when off, the end is 0.
    callRoot("setProtectionLogConfig",
             {QVariantMap{{"result", "ok"}, {"enabled", on ? "on" : "off"}, {"now", now}, {"logStart", now - 3600},
                          {"logEnd", on ? now + 20 * 3600 + 25 * 60 : 0}}});
}

// Needs no server: the answer is a literal. In it, "3": [3, 1150, 2150] under ads.tracker reads as
// 3 blocks on weather.example, first seen at 1150 and last at 2150.
void SceneWindow::feedProtectionLog()
{
    // Sites visited while the log ran and the trackers blocked on them
    // (per tracker: referer index -> [count, first seen, last seen]).
    const QByteArray document = R"({
        "next": 12,
        "referers": ["news.example", "shop.example", "video.example", "weather.example"],
        "trackingBlocks": {
            "ads.tracker": {"0": [14, 1000, 2000], "1": [6, 1100, 2100], "3": [3, 1150, 2150]},
            "pixel.tracker": {"0": [5, 1200, 2200], "2": [9, 1250, 2250]},
            "metrics.tracker": {"1": [4, 1300, 2300], "2": [2, 1350, 2350]},
            "social.tracker": {"0": [3, 1400, 2400]}
        },
        "trackingCookies": {"ads.tracker": {"0": [7, 1500, 2500]}},
        "unsafeBlocks": {"bad.example": {"-1": [2, 1600, 2600]}}
    })";
    // The window receives nested maps and lists. A syntax error in the literal would not be
    // reported: parsing then gives a null document and the function gets an empty value.
    callRoot("setProtectionLogData", {QJsonDocument::fromJson(document).toVariant()});
}

// Freezes each running fade at its lowest opacity, so that a pulsing item looks the same in every
// picture. Call it after the status that starts the pulse has been set. Animations stay allowed
// until reset().
void SceneWindow::holdPulsesAtTheirFaintest()
{
    setRoot("pAllowedAnimations", true);
    settle();
    for (QObject* object : everyObject()) {
        // Only animations directly under an item are taken. Steps inside a group have the group as
        // parent and are skipped here, so a pulse is handled once, as a whole.
        auto* item = qobject_cast<QQuickItem*>(object->parent());
        if (!item || !object->inherits("QQuickAbstractAnimation") || !object->property("running").toBool())
            continue;
        // The lowest value the pulse's steps take the item's opacity to.
        qreal faintest = 1;
        // Looks through nested steps as well. Steps to 0.4 and back to 1 give 0.4; if no step goes
        // below 1 it is not a fade, and the animation is left running.
        for (QObject* step : object->findChildren<QObject*>())
            if (step->inherits("QQuickNumberAnimation"))
                faintest = std::min(faintest, step->property("to").toReal());
        if (faintest >= 1)
            continue;
        QElapsedTimer waited;
        waited.start();
        // The animation runs on the event loop, so events are processed while waiting. The margin
        // of 0.005 allows for a poll that does not hit the exact minimum, and ten seconds is the
        // limit for each pulse.
        while (item->opacity() > faintest + 0.005 && waited.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        object->setProperty("paused", true);
        // Remembered so that reset() can let it go; the guarded pointer turns null if QML destroys
        // the animation in the meantime.
        m_heldPulses.emplace_back(object);
    }
}

// Brings the window back to the common starting point: animations off, no popup or menu open,
// Tokyo chosen, status "OFF", main page, no control focused.
void SceneWindow::reset()
{
    // Pulses let go run to their end (a card whole again) before the next
    // scene, without animations.
    for (const QPointer<QObject>& pulse : m_heldPulses)
        if (pulse)
            pulse->setProperty("paused", false);
    // Written after the pulses are released: a paused animation would not move on to its end, and
    // its item would stay faint.
    setRoot("pAllowedAnimations", false);
    QElapsedTimer ending;
    ending.start();
    // The ten seconds are shared by all pulses together. One that was destroyed, or whose item is
    // back to at least 0.999, is not waited for.
    for (const QPointer<QObject>& pulse : m_heldPulses) {
        const auto faded = [&pulse] {
            const auto* item = pulse ? qobject_cast<const QQuickItem*>(pulse->parent()) : nullptr;
            return item && item->opacity() < 0.999;
        };
        while (faded() && ending.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }
    m_heldPulses.clear();
    // Searches by class name for popups that are open, so dialogs are closed whichever scene
    // opened them.
    for (QObject* object : everyObject())
        if (object->inherits("QQuickPopup") && object->property("opened").toBool())
            QMetaObject::invokeMethod(object, "close");
    setMenuOpen(false);
    // Values a scene changes on the root carry over unless they are written back here. A new scene
    // that touches another property needs a line for it in this list.
    setRoot("pTutorialButtonONShown", true);
    setRoot("pTutorialLocationsShown", true);
    setRoot("pOEMModeWelcomeScreenVisible", false);
    setRoot("pUpdateAvailable", false);
    setRoot("pUpdateCheckOngoing", false);
    setRoot("pUpdateCheckResultStr", QString());
    setRoot("pUpdateCheckedLastTimeStr", QString());
    setRoot("pOperatorName", QString());
    setRoot("pSupportedLanguages", QVariantList{QStringLiteral("en")});
    setRoot("pCurrentLanguage", QStringLiteral("en"));
    setRoot("pOperatorSupportPageURL", QStringLiteral("https://example.invalid/support"));
    setRoot("pTrafficCount", QStringLiteral("1.2 GB"));
    setRoot("pHarmfulSitesCount", QStringLiteral("12"));
    setRoot("pTrackingAttemptsCount", QStringLiteral("348"));
    setRoot("pKillswitchEnabled", true);
    setRoot("pConnectTaveloWhenStartedEnabled", false);
    setRoot("pLaunchTaveloAtStartupEnabled", true);
    setRoot("pNotificationsEnabled", true);
    setRoot("pImproveServiceEnabled", true);
    setRoot("pServiceUnreachable", false);
    setRoot("pConnectionRestoring", false);
    setRoot("pProtectionLogSwitchState", QStringLiteral("idle"));
    setRoot("pProtectionLogRefusalReason", QString());
    // The tracker graph keeps what an earlier scene fed it: cleared as the
    // user clears it.
    click("clearLogButton");
    // Also undoes the scene that writes an index of -1 and an empty site id.
    chooseSite(kChosenRow);
    setStatus("OFF");
    openPage(0);
    clearFocus();
}

void SceneWindow::clearFocus()
{
    if (!m_window)
        return;
    // Each focus scope keeps the item that had the focus in it: they let
    // go one by one, up to the window's own.
    for (int i = 0; i < 50; ++i) {
        // Asked again on each pass, since letting go moves the active focus to an enclosing scope.
        // The limit of 50 ends the loop if the focus does not move.
        QQuickItem* focused = m_window->activeFocusItem();
        if (!focused || focused == m_window->contentItem())
            break;
        focused->setFocus(false);
    }
    // The active focus then rests on the window's root item, so no control is drawn as focused.
    m_window->contentItem()->forceActiveFocus();
}

// Returns false if there is no item of that name or if the item did not end up with the active
// focus.
bool SceneWindow::focus(const char* objectName)
{
    auto* item = qobject_cast<QQuickItem*>(named(QString::fromLatin1(objectName)));
    if (!item)
        return false;
    // The Tab reason makes Qt Quick Controls treat the focus as coming from the keyboard, which is
    // what shows their focus marks.
    item->forceActiveFocus(Qt::TabFocusReason);
    return item->hasActiveFocus();
}

// Returns when what has been set so far is laid out and drawn. Scenes also call it midway, before
// they act on items that a page or popup has yet to create.
void SceneWindow::settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // A window shown but not yet exposed would be grabbed off screen, which
    // races the render loop starting on its exposure: wait (bounded) for it.
    QElapsedTimer shown;
    shown.start();
    while (m_window->isVisible() && !m_window->isExposed() && shown.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // Rendering a frame polishes every item: text layouts are final then. A
    // polish can change sizes that positioners placed their items by (a new
    // window width reaches a row's cells while the row lays them out), so a
    // second frame places them by the final sizes.
    for (int frame = 0; frame < 2 && m_window->isVisible(); ++frame) {
        // The image is thrown away; the call is made for the polish and the render that come with
        // it. A hidden window skips this loop.
        m_window->grabWindow();
        QCoreApplication::processEvents();
    }
    holdViewsStill();
}

void SceneWindow::holdViewsStill()
{
    // The views that draw their own labels (the tracker graph) animate on
    // their own clock: nodes fly in and the camera settles on them. A scene
    // shows them once their labels hold still over a few frames they drew,
    // as a person sees the graph after a moment (bounded: a graph that
    // never rests is shown as it is then).
    std::vector<VELGLPaintedItem*> views;
    // A view is waited for only if it is visible and its class has a nodeLabels() method; other
    // painted items are passed over.
    for (QObject* object : everyObject())
        if (auto* item = qobject_cast<VELGLPaintedItem*>(object);
            item && item->isVisible() && item->metaObject()->indexOfMethod("nodeLabels()") >= 0)
            views.push_back(item);
    if (views.empty() || !m_window->isVisible())
        return;
    // The sum over all views grows as soon as one of them draws, which tells a new frame from a
    // mere pass of the loop.
    const auto painted = [&views] {
        uint64_t frames = 0;
        for (const VELGLPaintedItem* view : views)
            frames += view->paintedFrames();
        return frames;
    };
    // Labels of all views end up in one list, in the order of the views, so the same position
    // means the same label from one call to the next as long as the views keep their order.
    const auto places = [&views] {
        QVariantList all;
        for (VELGLPaintedItem* view : views) {
            QVariantList labels;
            QMetaObject::invokeMethod(view, "nodeLabels", Q_RETURN_ARG(QVariantList, labels));
            all += labels;
        }
        return all;
    };
    // Compares by position in the list. A label added or removed counts as movement, as does a
    // change of more than half a pixel in place or size.
    const auto still = [](const QVariantList& before, const QVariantList& now) {
        if (before.size() != now.size())
            return false;
        for (int i = 0; i < now.size(); ++i)
            for (const char* key : {"x", "y", "width", "height"})
                if (std::abs(before[i].toMap().value(key).toReal() - now[i].toMap().value(key).toReal()) > 0.5)
                    return false;
        return true;
    };
    // Still: within half a pixel of where they were a moment ago (a few of
    // the view's frames, and some time: frames drawn for the window's
    // pictures come closer together than the view's own).
    constexpr qint64 kStillMs = 300;
    QElapsedTimer waited;
    waited.start();
    QVariantList reference = places();
    uint64_t frames = painted();
    // The time, on the clock of waited, at which the reference was taken.
    qint64 since = 0;
    int stillFrames = 0;
    while (waited.elapsed() < 15000) {
        m_window->grabWindow();
        QCoreApplication::processEvents();
        // No view has drawn since the last look, so the labels cannot tell anything new: counting
        // this pass would make a slow view seem still.
        if (painted() == frames) {
            QThread::msleep(5);
            continue;
        }
        frames = painted();
        const QVariantList now = places();
        // Without labels there is nothing that could move, as with a graph that has no data.
        if (now.isEmpty())
            return;
        // The reference stays the same while labels hold still, so slow drift adds up: at 0.2
        // pixels a frame the third frame is 0.6 away and the count starts again. Three still
        // frames 16 ms apart are not enough either, as 300 ms must also have passed since the
        // reference was taken.
        if (!still(reference, now)) {
            reference = now;
            since = waited.elapsed();
            stillFrames = 0;
        } else if (++stillFrames >= 3 && waited.elapsed() - since >= kStillMs) {
            return;
        }
    }
}

// Follows both the QObject children and the visual children, because an item can be shown inside
// one that is not its QObject parent. Most callers search the result by name or class.
std::vector<QObject*> SceneWindow::everyObject() const
{
    std::vector<QObject*> found;
    QSet<QObject*> seen;
    QList<QObject*> next{m_window, m_window->contentItem()};
    while (!next.isEmpty()) {
        // Takes from the end, so the walk goes deep first and begins with the content item. An
        // object reached by both routes is listed once, and null entries are dropped.
        QObject* object = next.takeLast();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        found.push_back(object);
        for (QObject* child : object->children())
            next << child;
        if (auto* item = qobject_cast<QQuickItem*>(object))
            for (QQuickItem* child : item->childItems())
                next << child;
    }
    return found;
}

// Walks the whole tree on each call, so items created since the last call are found. If several
// objects share a name, the first one in the walk is returned; null if there is none.
QObject* SceneWindow::named(const QString& objectName) const
{
    for (QObject* object : everyObject())
        if (object->objectName() == objectName)
            return object;
    return nullptr;
}

// The list is built on the first call and then kept. Each function expects the state that reset()
// leaves and sets only what differs from it, so "main-off" has nothing to do.
const std::vector<Scene>& scenes()
{
    static const std::vector<Scene> all = {
        {"main-off", [](SceneWindow&) {}},
        {"main-connecting",
         [](SceneWindow& w) {
             // The status comes first, as it sets off the pulse that the next call looks for.
             w.setStatus("CONNECTING");
             w.holdPulsesAtTheirFaintest();
         }},
        {"main-connected", [](SceneWindow& w) { w.setStatus("CONNECTED"); }},
        // The engine out of reach: the controller offers to restart it.
        {"main-service-unreachable", [](SceneWindow& w) { w.setRoot("pServiceUnreachable", true); }},
        // A dropped tunnel the engine restores.
        {"main-restoring",
         [](SceneWindow& w) {
             w.setStatus("CONNECTING");
             w.setRoot("pConnectionRestoring", true);
             w.holdPulsesAtTheirFaintest();
         }},
        {"main-first-run", [](SceneWindow& w) { w.setRoot("pTutorialButtonONShown", false); }},
        {"main-first-run-locations", [](SceneWindow& w) { w.setRoot("pTutorialLocationsShown", false); }},
        {"main-no-location",
         [](SceneWindow& w) {
             // Written directly, since chooseSite() would use -1 as an index into kSites. Flag id
             // and coordinates keep the values of the site chosen before.
             w.setRoot("pCurrentSiteIndex", -1);
             w.setRoot("pSelectedSiteId", QString());
             w.setRoot("pSelectedSiteFlagImage", QString());
         }},
        {"main-long-location", [](SceneWindow& w) { w.chooseSite(kLongNameRow); }},
        // Where the keyboard's focus is, on each kind of ground.
        {"main-focus-menu", [](SceneWindow& w) { w.focus("menuButton"); }},
        {"main-focus-switch-off", [](SceneWindow& w) { w.focus("connectSwitch"); }},
        {"main-focus-switch-connecting",
         [](SceneWindow& w) {
             w.setStatus("CONNECTING");
             w.focus("connectSwitch");
         }},
        {"main-focus-switch-connected",
         [](SceneWindow& w) {
             w.setStatus("CONNECTED");
             w.focus("connectSwitch");
         }},
        {"main-focus-location", [](SceneWindow& w) { w.focus("selectedSiteButton"); }},
        {"main-focus-hint",
         [](SceneWindow& w) {
             w.setRoot("pTutorialButtonONShown", false);
             w.focus("tutorialCloseButton");
         }},
        {"side-menu-focus",
         [](SceneWindow& w) {
             w.setMenuOpen(true);
             w.focus("sideMenuRow1");
         }},
        {"side-menu", [](SceneWindow& w) { w.setMenuOpen(true); }},
        {"locations", [](SceneWindow& w) { w.openPage(9); }},
        {"locations-automatic",
         [](SceneWindow& w) {
             // Row 0 is the entry of the automatic location.
             w.chooseSite(0);
             w.openPage(9);
         }},
        {"locations-long-name",
         [](SceneWindow& w) {
             w.chooseSite(kLongNameRow);
             w.openPage(9);
         }},
        {"browsing-protection", [](SceneWindow& w) { w.openPage(1); }},
        {"tracking-protection", [](SceneWindow& w) { w.openPage(2); }},
        {"private-search", [](SceneWindow& w) { w.openPage(3); }},
        {"protection-log-off", [](SceneWindow& w) {
             w.setProtectionLog(false);
             w.openPage(5);
         }},
        {"protection-log-connecting",
         [](SceneWindow& w) {
             w.setProtectionLog(false);
             w.openPage(5);
             // The user switched the log on while the VPN was off: the
             // controller connects first.
             w.setRoot("pProtectionLogSwitchState", QStringLiteral("connecting"));
             w.setStatus("CONNECTING");
         }},
        {"protection-log-refused",
         [](SceneWindow& w) {
             // Connected, the backend refused the switch-on and said why.
             w.setStatus("CONNECTED");
             w.setProtectionLog(false);
             w.openPage(5);
             w.setRoot("pProtectionLogSwitchState", QStringLiteral("refused"));
             w.setRoot("pProtectionLogRefusalReason", QStringLiteral("not-available-for-this-account"));
         }},
        {"protection-log-empty",
         [](SceneWindow& w) {
             w.setStatus("CONNECTED");
             w.setProtectionLog(true);
             w.openPage(5);
         }},
        {"protection-log-data",
         [](SceneWindow& w) {
             w.setStatus("CONNECTED");
             w.setProtectionLog(true);
             w.openPage(5);
             // Lets the log page be built and laid out before its data arrives.
             w.settle();
             w.feedProtectionLog();
         },
         4000},
        {"settings", [](SceneWindow& w) { w.openPage(6); }},
        {"settings-focus-switch",
         [](SceneWindow& w) {
             w.openPage(6);
             w.focus("killswitchSwitch");
         }},
        {"locations-focus",
         [](SceneWindow& w) {
             w.openPage(9);
             w.focus("backButton");
         }},
        {"settings-language",
         [](SceneWindow& w) {
             w.openPage(6);
             // No settle() is needed before this, as scrollToEnd() begins with one.
             w.scrollToEnd("settingsView");
         }},
        {"settings-protocols",
         [](SceneWindow& w) {
             w.openPage(6);
             // The page has to exist before its button can be found. click() would otherwise
             // return false, unnoticed here, and the scene would show the settings without the
             // popup.
             w.settle();
             w.click("protocolButton");
         }},
        {"settings-protocol-permission",
         [](SceneWindow& w) {
             w.openPage(6);
             w.settle();
             w.click("protocolButton");
             // A second wait, this time for the rows of the popup that the first click opened.
             w.settle();
             w.click("protocolRow_3");
         }},
        {"trusted-networks",
         [](SceneWindow& w) {
             w.openPage(6);
             w.callRoot("showTrustedNetworksManagementDialog");
         }},
        {"bypass-apps",
         [](SceneWindow& w) {
             w.openPage(6);
             w.settle();
             w.click("bypassAppsButton");
         }},
        {"help", [](SceneWindow& w) { w.openPage(8); }},
        {"about", [](SceneWindow& w) { w.openPage(10); }},
        {"about-update",
         [](SceneWindow& w) {
             w.setRoot("pUpdateAvailable", true);
             w.setRoot("pUpdateCheckResultStr", QStringLiteral("New update available: 1.5.0"));
             w.setRoot("pUpdateCheckedLastTimeStr", QStringLiteral("1/15/26 9:30 AM"));
             w.openPage(10);
         }},
        {"dialog-message",
         [](SceneWindow& w) {
             // Passes exactly six arguments, the number that callRoot() uses for its longest call.
             w.callRoot("showMotdDialog",
                        {QStringLiteral("m1"), QStringLiteral("Planned maintenance"),
                         QStringLiteral("Some locations may be unavailable on Sunday between 02:00 and 04:00 UTC "
                                        "while we upgrade our servers."),
                         QStringLiteral("https://example.invalid/status"), QStringLiteral("Service status"), false});
         }},
        {"dialog-conflicting-vpn",
         [](SceneWindow& w) { w.callRoot("showConflictingVpnActiveDialog", {QStringLiteral("Other VPN")}); }},
        {"dialog-survey", [](SceneWindow& w) { w.callRoot("showSurveyPopup"); }},
        {"oem-welcome", [](SceneWindow& w) { w.setRoot("pOEMModeWelcomeScreenVisible", true); }},
    };
    return all;
}

} // namespace windowscenes
