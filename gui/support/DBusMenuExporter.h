// The status item's menu as com.canonical.dbusmenu: the desktop's panel
// reads it from this object on the session bus and draws it itself.
//
// The layout follows a QMenu (and its submenus) that its owner keeps filled:
// each change of its entries (added, removed, changed) makes a new layout
// revision on the next turn of the event loop, announced with
// LayoutUpdated, so a host that only ever reads the layout shows the menu
// as it is; a host's call that comes before that turn reads the menu as it
// is too. An entry keeps its id while it stands for the same thing: its
// submenu, its kind and what its owner made it stand for (its data and its
// icon text, which is its text unless set apart), never its place. So a
// menu rebuilt with the same entries, or with them in another order, keeps
// every id, and a host's click on an entry still on the screen reaches the
// entry that stands for it now.
//
// A host's click on an entry ("clicked") triggers its action as a click in
// the menu would (a checkable one toggles; the menu and the menus above it
// report it with their triggered signal), on a later turn of the event
// loop: the host's call never waits for what the entry does (it may open a
// dialog). The action is looked up by its id when it is triggered, so a
// rebuild in between triggers the entry's new action. An id the menu no
// longer has is answered as the protocol says: an error for Event, and for
// EventGroup and AboutToShowGroup a list of the unknown ids, or an error
// when none is known. AboutToShow on the menu itself reports the opening
// first, so the owner may refresh the menu, and answers whether the layout
// changed.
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
    // Reads the menu first when a change of it is still to be read.
    void refreshIfChanged();
    void addEntries(QMenu* menu, const QString& parentKey, MenuLayoutItem& into, QHash<QString, int>& keys,
                    QHash<int, QPointer<QAction>>& actions);
    const MenuLayoutItem* find(int id) const;
    // The menu itself (0) or one of its entries.
    bool known(int id) const { return id == 0 || m_actions.contains(id); }
    // A known entry's event; a click is triggered on a later turn.
    void handle(int id, const QString& eventId);
    void trigger(int id);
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
