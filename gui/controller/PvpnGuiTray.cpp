// The status item: its icons in the light and dark appearance, the
// connecting animation, its menu (kept filled for the status, the sites and
// the language, and rebuilt each time it opens), the menu's entries and the
// tray messages with what a click on one does.
//
// Menu entries are told apart by the id each carries (QAction::data), never
// by their text: a site may bear the name of a fixed entry.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/shell/Appearance.h"
#include "gui/shell/TaveloFont.h"
#include "gui/support/VELNotifications.h"
#include "gui/support/VELQtStreams.h"
#include "gui/support/VELStatusItem.h"

#include <QAction>
#include <QFont>
#include <QJsonDocument>
#include <QMenu>
#include <QUrl>

namespace {

const char* const kLightFolder = ":/images/systray/";
const char* const kDarkFolder = ":/images/systray/dark_mode/";

QFont entryFont()
{
    return TaveloFont::font(14);
}

// The family's bold face: a family name with the weight in it ("... Bold") is
// no family outside the Mac, and would fall back to some other, regular face.
QFont checkedEntryFont()
{
    return TaveloFont::font(14, QFont::Bold);
}

// Drawn in the state's colour, to be shown as they are: no Linux panel tints
// a status item's picture as a menu bar tints a template (mask) image.
QIcon statusIcon(const QString& folder, const char* name)
{
    QIcon icon;
    icon.addFile(folder + QStringLiteral("tavelo_statusitem_18px_%1.png").arg(QLatin1String(name)), QSize(18, 18));
    icon.addFile(folder + QStringLiteral("tavelo_statusitem_36px_%1.png").arg(QLatin1String(name)), QSize(36, 36));
    return icon;
}

// The product's own icon, which its notifications show: the bundle's
// drawing of it (the one the desktop's menu shows, from the same drawing) by
// its file, which every notification server reads, where a theme's name
// shows only once the set-up has put the icon into the theme and the server
// looks there.
QString notificationIcon()
{
    return QUrl::fromLocalFile(QString::fromStdString(SettingsManager::getResourcesPath())
                               + QStringLiteral("/icons/128x128/apps/tavelo.png"))
        .toString();
}

void setChecked(QAction* action, bool checked)
{
    action->setChecked(checked);
    action->setFont(checked ? checkedEntryFont() : entryFont());
}

} // namespace

void PvpnGui::initTrayMenu()
{
    OM::Log(OM::LogDebug, "initTrayMenu");
    if (trayMenu) {
        trayMenu->hide();
        trayMenu->deleteLater();
    }
    if (trayIcon) {
        trayIcon->setVisible(false);
        trayIcon->deleteLater();
    }
    trayMenu = new QMenu();
    trayIcon = new VELStatusItem(this);
    trayIcon->setContextMenu(trayMenu);
    // Entries of the site submenu reach this too, through their parent menu;
    // so do entries chosen in the menu a desktop's panel draws from the bus.
    connect(trayMenu, &QMenu::triggered, this, &PvpnGui::trayActionTriggered);
    connect(trayMenu, &QMenu::aboutToShow, this, &PvpnGui::createTrayMenu);
    connect(trayIcon, &VELStatusItem::menuAboutToShow, this, &PvpnGui::createTrayMenu);
    connect(trayIcon, &VELStatusItem::activated, this, &PvpnGui::trayActivated);
    trayMenuRebuild.setSingleShot(true);
    trayMenuRebuild.setInterval(0);
    connect(&trayMenuRebuild, &QTimer::timeout, this, &PvpnGui::createTrayMenu, Qt::UniqueConnection);
    connect(&siteListModel, &QAbstractItemModel::modelReset, this, &PvpnGui::scheduleTrayMenuRebuild,
            Qt::UniqueConnection);
    connect(&siteListModel, &QAbstractItemModel::layoutChanged, this, &PvpnGui::scheduleTrayMenuRebuild,
            Qt::UniqueConnection);
    connect(&siteListModel, &QAbstractItemModel::rowsInserted, this, &PvpnGui::scheduleTrayMenuRebuild,
            Qt::UniqueConnection);
    connect(&siteListModel, &QAbstractItemModel::rowsRemoved, this, &PvpnGui::scheduleTrayMenuRebuild,
            Qt::UniqueConnection);
    connect(&siteListModel, &QAbstractItemModel::dataChanged, this, &PvpnGui::scheduleTrayMenuRebuild,
            Qt::UniqueConnection);
    // Messages go out as desktop notifications, and a click on one of ours
    // comes back here. The icon's own messageClicked is left alone: the
    // desktop's status item raises it for a click on any application's
    // notification.
    setNotificationClickHandler([this](uint) { trayMessageClicked(); });
    addDarkModeChangeObserver(&PvpnGui::OnDarkModeChanged, this);
    createTrayMenu();
    loadStatusItemIcons();
}

void PvpnGui::scheduleTrayMenuRebuild()
{
    // A menu on the screen is not changed under the pointer: it was built
    // when it opened, and its next opening builds it again.
    if (trayMenu && trayMenu->isVisible())
        return;
    trayMenuRebuild.start();
}

void PvpnGui::OnDarkModeChanged(void* gui)
{
    OM::Log(OM::LogInfo, "OnDarkModeChanged") << "Got dark mode change notification";
    if (gui)
        static_cast<PvpnGui*>(gui)->loadStatusItemIcons();
}

void PvpnGui::loadStatusItemIcons()
{
    const QString folder = QString::fromLatin1(isLightModeEnabled() ? kLightFolder : kDarkFolder);
    connectedIcon = statusIcon(folder, "on");
    offIcon = statusIcon(folder, "off");
    connectingFrames.clear();
    for (const char* frame : {"connecting1", "connecting2", "connecting3", "connecting4"})
        connectingFrames.append(statusIcon(folder, frame));
    if (!trayIcon)
        return;
    trayIcon->setIcon(connectionStatus == 4 ? connectedIcon : offIcon);
    trayIcon->setVisible(true);
}

void PvpnGui::updateSystrayIcon()
{
    trayIconFrame = trayIconFrame < 3 ? trayIconFrame + 1 : 0;
    if (trayIcon && trayIconFrame < connectingFrames.size())
        trayIcon->setIcon(connectingFrames.at(trayIconFrame));
}

void PvpnGui::showTrayMessage(int type, const QString& title, const QString& message, int icon, int milliseconds)
{
    if (type == TrayMessageConnectionStatus && settings && !settings->getBoolValue("NotificationsEnabled", true))
        return;
    lastTrayMessageType = type;
    // The message icon (information, warning) has no place in a desktop
    // notification beside the product's own.
    (void)icon;
    deliverNotification(title, message, notificationIcon(), milliseconds);
}

QAction* PvpnGui::addTrayMenuAction(const QString& text, bool disabled, bool checkable, QMenu* addToSubmenu)
{
    QMenu* menu = addToSubmenu ? addToSubmenu : trayMenu;
    auto* action = new QAction(text, menu);
    action->setEnabled(!disabled);
    action->setCheckable(checkable);
    action->setFont(entryFont());
    menu->addAction(action);
    return action;
}

void PvpnGui::createTrayMenu()
{
    if (!trayMenu) {
        OM::Log(OM::LogWarning, "createTrayMenu") << "No menu";
        return;
    }
    trayMenu->clear();
    // The previous opening's submenu goes with its entries.
    delete sitesSubmenu;

    addTrayMenuAction(translated("desktop_osx_tray_menu_open_tavelo"), false, false)->setData(TrayActionOpen);
    trayMenu->addSeparator();
    addTrayMenuAction(translated("protection"), true, false);
    QAction* on = addTrayMenuAction(translated("on"), false, true);
    on->setData(TrayActionOn);
    QAction* off = addTrayMenuAction(translated("off"), false, true);
    off->setData(TrayActionOff);
    trayMenu->addSeparator();

    sitesSubmenu = new QMenu(translated("desktop_available_site_section_title"), trayMenu);
    // The submenu's entry in the menu is an action of its own: without the
    // entries' font it would show in the menu's default, unlike its neighbours.
    sitesSubmenu->menuAction()->setFont(entryFont());
    trayMenu->addMenu(sitesSubmenu);
    const QString recentGroup = translated("desktop_recent_locations_group_heading");
    const QString automaticGroup = translated("desktop_automatic_location_group_heading");
    for (int row = 0; row < siteListModel.rowCount(); ++row) {
        const QVariantMap site = siteListModel.get(row);
        const QString group = site.value(QStringLiteral("group")).toString();
        if (group == recentGroup || group == automaticGroup)
            continue;
        const QString id = site.value(QStringLiteral("id")).toString();
        QAction* entry = addTrayMenuAction(site.value(QStringLiteral("nameLong")).toString(), false, true, sitesSubmenu);
        entry->setData(TrayActionSite);
        entry->setIconText(id);
        setChecked(entry, id == currentSiteId);
    }
    trayMenu->addSeparator();
    addTrayMenuAction(translated("help"), false, false)->setData(TrayActionHelp);
    addTrayMenuAction(translated("action_about"), false, false)->setData(TrayActionAbout);
    addTrayMenuAction(translated("desktop_check_for_updates"), false, false)->setData(TrayActionUpdateCheck);
    addTrayMenuAction(translated("action_quit"), false, false)->setData(TrayActionQuit);

    const bool vpnOn = connectionStatus == 3 || connectionStatus == 4;
    setChecked(on, vpnOn);
    setChecked(off, !vpnOn);
}

void PvpnGui::trayActionTriggered(QAction* action)
{
    if (!action)
        return;
    switch (action->data().toInt()) {
    case TrayActionOpen:
        OM::Log(OM::LogInfo, "trayActionTriggered") << "bring app to foreground via tray";
        bringWindowToForeground();
        showAppInDock();
        break;
    case TrayActionOn:
        // Qt has toggled the entry already: it goes back to what it showed.
        action->setChecked(!action->isChecked());
        if (!action->isChecked()) {
            conflictingVpnWindowRaised = false;
            startVpn();
            onApplicationActionInUIWithParams(QStringLiteral("mainswitch"),
                                              QVariantMap{{QStringLiteral("protection"), QStringLiteral("on")},
                                                          {QStringLiteral("protectionon.reason"), QStringLiteral("tray")}});
        }
        break;
    case TrayActionOff:
        action->setChecked(!action->isChecked());
        if (!action->isChecked()) {
            OM::Log(OM::LogInfo, "trayActionTriggered") << "stopVpn";
            ipcClient->disconnectVpn();
            onApplicationActionInUIWithParams(QStringLiteral("mainswitch"),
                                              QVariantMap{{QStringLiteral("protection"), QStringLiteral("off")},
                                                          {QStringLiteral("protectionoff.reason"), QStringLiteral("tray")}});
        }
        break;
    case TrayActionHelp:
        invokeRoot("selectionChanged", {PageHelp});
        bringWindowToForeground();
        break;
    case TrayActionAbout:
        invokeRoot("selectionChanged", {PageAbout});
        bringWindowToForeground();
        break;
    case TrayActionUpdateCheck:
        OM::Log(OM::LogInfo, "trayActionTriggered") << "User triggered update check";
        invokeRoot("selectionChanged", {PageAbout});
        bringWindowToForeground();
        handleUpdateCheck();
        break;
    case TrayActionQuit:
        confirmQuit();
        break;
    case TrayActionSite:
        triggerSiteEntry(action);
        break;
    default:
        break;
    }
}

void PvpnGui::triggerSiteEntry(QAction* action)
{
    const QString recentGroup = translated("desktop_recent_locations_group_heading");
    const QString automaticGroup = translated("desktop_automatic_location_group_heading");
    for (int row = 0; row < siteListModel.rowCount(); ++row) {
        const QVariantMap site = siteListModel.get(row);
        const QString group = site.value(QStringLiteral("group")).toString();
        const QString id = site.value(QStringLiteral("id")).toString();
        if (id != action->iconText() || group == recentGroup || group == automaticGroup)
            continue;
        action->setChecked(!action->isChecked());
        if (action->isChecked())
            return; // already the chosen site
        OM::Log(OM::LogDebug, "trayActionTriggered") << "pCurrentSiteIndex (via tray menu) " << row;
        setRootProperty("pCurrentSiteIndex", row);
        siteChanged(id, false, false);
        analyticsSender->trackApplicationAction(QStringLiteral("sitechoice"), QJsonDocument());
        if (connectionStatus == 3 || connectionStatus == 4)
            startVpn(id);
        return;
    }
}

void PvpnGui::trayMessageClicked()
{
    OM::Log(OM::LogDebug, "trayMessageClicked");
    switch (lastTrayMessageType) {
    case TrayMessageStillRunning:
        ipcClient->hideTrayNotification(true);
        break;
    case 2:
        break;
    case TrayMessageConnectionStatus:
    case 4:
    case 5:
        bringWindowToForeground();
        break;
    case TrayMessageProtectionLogEnded:
        invokeRoot("selectionChanged", {PageProtectionLog});
        bringWindowToForeground();
        break;
    case TrayMessageOemInstallation:
        OM::Log(OM::LogInfo, "trayMessageClicked") << "OEM tutorial tray message clicked";
        bringWindowToForeground();
        break;
    case TrayMessageUpdateInstalled:
        OM::Log(OM::LogInfo, "trayMessageClicked") << "Update installation completed tray message clicked";
        bringWindowToForeground();
        break;
    case TrayMessageBackendMessage:
        OM::Log(OM::LogInfo, "trayMessageClicked") << "MOTD tray message clicked";
        bringWindowToForeground();
        break;
    case TrayMessageSaveProtocolFailed:
        OM::Log(OM::LogInfo, "trayMessageClicked") << "Save Protocol Configuration Failed message clicked";
        bringWindowToForeground();
        break;
    default:
        OM::Log(OM::LogError, "trayMessageClicked") << "Unknown tray message clicked: " << lastTrayMessageType;
        break;
    }
}
