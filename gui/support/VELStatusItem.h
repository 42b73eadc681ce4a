// The status item: the client's icon in the desktop's panel, with its menu.
//
// Where a StatusNotifierWatcher answers on the session bus (VELSessionBus),
// the item and its menu are exported there (StatusNotifierItem,
// DBusMenuExporter) and registered with the watcher, whose host draws them.
// Where no watcher owns its name, Qt's tray icon shows the item in an XEmbed
// tray (it waits for one to appear) and pops the menu up itself; so it does
// when there is no session bus.
//
// Nothing here waits for the desktop. Whether a watcher answers is asked
// with a call whose answer comes through the event loop: the item is
// exported once one answers (a frozen panel is asked again until it does or
// goes), exported again whenever a watcher appears later, and shown in the
// XEmbed tray whenever the watcher goes. No call is made before the
// application's event loop turns, so the window comes first.
//
// The menu is the caller's, kept filled by it: the exported form follows
// its changes, and a host's request to show it (menuAboutToShow) lets the
// caller fill it anew. An entry chosen in either form is triggered in the
// menu, whose own signals report it.
#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class DBusMenuExporter;
class QAction;
class QDBusMessage;
class QMenu;
class StatusNotifierItem;

class VELStatusItem : public QObject {
    Q_OBJECT
public:
    explicit VELStatusItem(QObject* parent = nullptr);
    ~VELStatusItem() override;

    void setIcon(const QIcon& icon);
    QIcon icon() const { return m_icon; }
    // What the item shows, in words: the text of its tooltip, below the
    // application's name.
    void setToolTip(const QString& text);
    void setContextMenu(QMenu* menu);
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void menuAboutToShow();

private:
    void connected(const QDBusConnection& bus);
    void askForWatcher();
    void probeWatcher(const QString& owner, quint64 probe);
    void exportItem();
    void registerWithWatcher();
    void showInTray();
    void hideTray();
    QString trayToolTip() const;
    void asyncCall(const QDBusMessage& call, int limitMs, std::function<void(const QDBusMessage&)> answered);

    QIcon m_icon;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
    bool m_visible = false;
    std::unique_ptr<QDBusConnection> m_bus;
    // Each question about the watcher; an answer to an older one is stale.
    quint64 m_probe = 0;
    StatusNotifierItem* m_item = nullptr;
    DBusMenuExporter* m_exportedMenu = nullptr;
    QString m_serviceName;
    bool m_named = false;
    QSystemTrayIcon* m_tray = nullptr;
};
