// The status item's menu as com.canonical.dbusmenu: the desktop's panel
// reads it from this object on the session bus and draws it itself.
//
// The layout follows a QMenu (and its submenus) that its owner keeps filled:
// each change of its entries (added, removed, changed) makes a new layout
// revision on the next turn of the event loop, announced with
// LayoutUpdated, so a host that only ever reads the layout shows the menu
// as it is. An entry keeps its id while its place, text and kind stay the
// same, so a menu rebuilt with the same entries is the same layout to a host.
//
// A host's click on an entry ("clicked") triggers its action as a click in
// the menu would (a checkable one toggles; the menu and the menus above it
// report it with their triggered signal), on a later turn of the event
// loop: the host's call never waits for what the entry does (it may open a
// dialog). AboutToShow on the menu itself reports the opening first, so the
// owner may refresh the menu, and answers whether the layout changed.
//
// The public slots and signals are the interface's methods and signals.
#pragma once

#include "gui/support/StatusItemTypes.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;

class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QObject* parent = nullptr);

    void setMenu(QMenu* menu);
    void setAboutToShowHandler(std::function<void()> handler) { m_aboutToShow = std::move(handler); }
    uint revision() const { return m_revision; }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return QStringList(); }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, MenuLayoutItem& layout);
    MenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const MenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void LayoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    // Reads the menu again; true when the layout changed (a new revision).
    bool refresh();
    void addEntries(QMenu* menu, const QString& parentKey, MenuLayoutItem& into, QHash<QString, int>& keys,
                    QHash<int, QPointer<QAction>>& actions);
    const MenuLayoutItem* find(int id) const;
    void failed(const QString& message);

    QPointer<QMenu> m_menu;
    MenuLayoutItem m_layout;
    uint m_revision = 1;
    int m_lastId = 0;
    QHash<QString, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    bool m_refreshScheduled = false;
    std::function<void()> m_aboutToShow;
};
