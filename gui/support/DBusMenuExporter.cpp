/*
 * Offers a QMenu to D-Bus hosts as a tree of numbered entries and carries their clicks back to the
 * QActions. Changes to the menu arrive through an event filter, which schedules a rebuild;
 * refresh() then replaces the id and action tables and, if the tree differs from the last one,
 * raises the revision and emits LayoutUpdated. Calls from a host first run any rebuild still
 * pending, so ids are checked against the present menu. Ids are kept from one build to the next by
 * a key for each entry, so a click can still find its entry after the menu was filled anew. Clicks
 * are carried out later, from the event loop.
 */
#include "gui/support/DBusMenuExporter.h"

#include "common/Log.h"

#include <QAction>
#include <QActionGroup>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QMenu>
#include <QTimer>

#include <functional>

namespace {

// A menu text in the protocol's form: its mnemonic marked with "_" instead
// of "&", a literal "_" doubled.
QString label(const QString& text)
{
    // For example, "&Save_as && quit" becomes "_Save__as & quit".
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            // A doubled "&" is a literal one: it is written once and its second half skipped, or
            // that half would be taken for a mnemonic. The bound check comes first, so a single
            // "&" at the end of the text is not read past.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out += c;
                ++i;
            } else {
                out += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

// The protocol's defaults ("enabled" and "visible" true, "type" standard)
// are left out, as hosts expect.
QVariantMap propertiesOf(QAction* action)
{
    QVariantMap properties;
    if (!action->isVisible())
        properties.insert(QStringLiteral("visible"), false);
    // Returns before label, state and icon, which mean nothing for a separator; a hidden one has
    // already been marked as such above.
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), label(action->text()));
    if (!action->isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    if (action->isCheckable()) {
        // Only an exclusive group makes its entries radio buttons; a checkable action without a
        // group, or in a group that allows several choices, is a checkmark.
        const bool exclusive = action->actionGroup() && action->actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"), exclusive ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    // The icon travels by name, so an icon without one is left out.
    if (!action->icon().name().isEmpty())
        properties.insert(QStringLiteral("icon-name"), action->icon().name());
    if (action->menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

bool sameLayout(const MenuLayoutItem& a, const MenuLayoutItem& b)
{
    // The child counts are compared before the loop, so the same index is valid in both lists.
    // Order counts: the same entries in another order are a different layout.
    if (a.id != b.id || a.properties != b.properties || a.children.size() != b.children.size())
        return false;
    for (int i = 0; i < a.children.size(); ++i)
        if (!sameLayout(a.children.at(i), b.children.at(i)))
            return false;
    return true;
}

QVariantMap only(const QVariantMap& properties, const QStringList& names)
{
    // No names means no filter; a name the entry does not have is skipped without an error.
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString& name : names)
        if (properties.contains(name))
            chosen.insert(name, properties.value(name));
    return chosen;
}

// The entry with its children down to `depth` levels (-1: all), with only
// the properties named (none named: all).
MenuLayoutItem copyOf(const MenuLayoutItem& item, int depth, const QStringList& names)
{
    // Depth 0 gives the entry alone, 1 adds its children without theirs. A negative depth is
    // handed down unchanged, so it never reaches 0 and the whole tree is copied.
    MenuLayoutItem copy;
    copy.id = item.id;
    copy.properties = only(item.properties, names);
    if (depth != 0)
        for (const MenuLayoutItem& child : item.children)
            copy.children.append(copyOf(child, depth < 0 ? depth : depth - 1, names));
    return copy;
}

// The result points into the tree that was passed in, so it must not be kept beyond the next
// refresh().
const MenuLayoutItem* findIn(const MenuLayoutItem& item, int id)
{
    if (item.id == id)
        return &item;
    for (const MenuLayoutItem& child : item.children)
        if (const MenuLayoutItem* found = findIn(child, id))
            return found;
    return nullptr;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject* parent) : QObject(parent)
{
    // The root's own property. refresh() copies it into each new root, so the root by itself never
    // makes two layouts differ.
    m_layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
}

// Builds at once instead of scheduling; with a null menu the layout is the bare root.
void DBusMenuExporter::setMenu(QMenu* menu)
{
    m_menu = menu;
    refresh();
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        // Only takes note of the change; the event itself goes on to the menu below.
        scheduleRefresh();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    // Filling a menu raises many events in a row; the flag folds them into one rebuild on the next
    // turn of the event loop. If a host's call has rebuilt the menu by then, the timer finds the
    // flag cleared and does nothing.
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshScheduled)
            refresh();
    });
}

void DBusMenuExporter::addEntries(QMenu* menu, const QString& parentKey, MenuLayoutItem& into,
                                  QHash<QString, int>& keys, QHash<int, QPointer<QAction>>& actions)
{
    // Watched once; a menu that goes takes its filter with it.
    menu->removeEventFilter(this);
    menu->installEventFilter(this);
    // Entries alike (separators, entries of the same data and icon text) are
    // told apart by their order among themselves.
    QHash<QString, int> alike;
    for (QAction* action : menu->actions()) {
        // What the entry stands for, not where it stands: a site list
        // sorted anew keeps each site's id.
        const QString identity = action->isSeparator()
                                     ? QStringLiteral("-")
                                     : action->data().toString() + QLatin1Char(':') + action->iconText()
                                           + (action->menu() ? QStringLiteral(":menu") : QString());
        // Two separators at the top get "/-#0" and "/-#1"; an entry with data 7 and icon text
        // "Home" gets "/7:Home#0". The parent's key comes first, so like entries in different
        // submenus stay apart.
        const QString key = parentKey + QLatin1Char('/') + identity + QLatin1Char('#')
                            + QString::number(alike[identity]++);
        // 0 belongs to the menu itself and here means that the last build had no such key. New
        // numbers come from a counter that only goes up, so an id a host still remembers is not
        // given to another entry.
        int id = m_ids.value(key, 0);
        if (!id)
            id = ++m_lastId;
        keys.insert(key, id);
        actions.insert(id, action);
        MenuLayoutItem item;
        item.id = id;
        item.properties = propertiesOf(action);
        if (action->menu())
            addEntries(action->menu(), key, item, keys, actions);
        into.children.append(item);
    }
}

bool DBusMenuExporter::refresh()
{
    m_refreshScheduled = false;
    MenuLayoutItem layout;
    layout.properties = m_layout.properties;
    QHash<QString, int> keys;
    QHash<int, QPointer<QAction>> actions;
    if (m_menu)
        addEntries(m_menu, QString(), layout, keys, actions);
    // Replaced even when the layout turns out the same: a menu filled anew can look alike but hold
    // new actions, and the old pointers would then be null. Keys missing from this build are
    // forgotten, so an entry that comes back later gets a new id.
    m_ids = keys;
    m_actions = actions;
    if (sameLayout(layout, m_layout))
        return false;
    m_layout = layout;
    ++m_revision;
    // The 0 tells hosts that everything from the root down may have changed.
    emit LayoutUpdated(m_revision, 0);
    return true;
}

void DBusMenuExporter::refreshIfChanged()
{
    if (m_refreshScheduled)
        refresh();
}

const MenuLayoutItem* DBusMenuExporter::find(int id) const
{
    return findIn(m_layout, id);
}

void DBusMenuExporter::failed(const QString& message)
{
    // A direct call from C++ has no D-Bus message to answer. When an error is sent, Qt ignores the
    // slot's return value, so callers may return any placeholder.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, message);
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 MenuLayoutItem& layout)
{
    // A host reading right after a change gets the menu as it is now.
    refreshIfChanged();
    const MenuLayoutItem* parent = find(parentId);
    if (!parent) {
        failed(QStringLiteral("no menu entry %1").arg(parentId));
        return m_revision;
    }
    layout = copyOf(*parent, recursionDepth, propertyNames);
    return m_revision;
}

MenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    refreshIfChanged();
    // The menu itself (0) among them: a host reads its properties after each
    // new layout. An id the menu no longer has is left out.
    MenuItemPropertiesList found;
    // A std::function, because the lambda calls itself for the children. Results come in menu
    // order, not in the order of the ids asked for, and an empty id list selects all entries.
    std::function<void(const MenuLayoutItem&)> collect = [&](const MenuLayoutItem& item) {
        if (ids.isEmpty() || ids.contains(item.id))
            found.append({item.id, only(item.properties, propertyNames)});
        for (const MenuLayoutItem& child : item.children)
            collect(child);
    };
    collect(m_layout);
    return found;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name)
{
    refreshIfChanged();
    const MenuLayoutItem* item = find(id);
    if (!item || !item->properties.contains(name)) {
        failed(QStringLiteral("no property %1 of menu entry %2").arg(name).arg(id));
        return QDBusVariant(QVariant(QString()));
    }
    return QDBusVariant(item->properties.value(name));
}

void DBusMenuExporter::handle(int id, const QString& eventId)
{
    // Other events are accepted without effect. The click waits for the event loop, so the host's
    // call returns first even if the action blocks, for instance in a dialog. With this object as
    // context, the timer is dropped if the exporter is destroyed.
    if (eventId == QLatin1String("clicked") && id != 0)
        QTimer::singleShot(0, this, [this, id] { trigger(id); });
}

void DBusMenuExporter::trigger(int id)
{
    // The entry as the menu has it now: rebuilt since the click, the menu
    // has a new action for it under the same id.
    refreshIfChanged();
    // Null both for an id that is gone and for an action deleted since the last build.
    QAction* action = m_actions.value(id);
    if (!action) {
        OM::Log(OM::LogWarning, "DBusMenuExporter") << "Menu entry " << id << " went before its click was carried out";
        return;
    }
    // Checked when the click is carried out, as the entry may have been disabled since it was
    // made.
    if (action->isSeparator() || action->menu() || !action->isEnabled())
        return;
    action->activate(QAction::Trigger);
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    refreshIfChanged();
    if (!known(id)) {
        OM::Log(OM::LogWarning, "DBusMenuExporter") << "Event \"" << eventId.toStdString() << "\" on menu entry " << id
                                                    << ", which the menu does not have";
        failed(QStringLiteral("no menu entry %1").arg(id));
        return;
    }
    handle(id, eventId);
}

QList<int> DBusMenuExporter::EventGroup(const MenuEventList& events)
{
    refreshIfChanged();
    QList<int> unknown;
    for (const MenuEvent& event : events)
        if (!known(event.id))
            unknown.append(event.id);
    // An error is sent only when no event can be delivered. With entry 3 in the menu and 99 not,
    // events for both deliver the one for 3 and return 99.
    if (!events.isEmpty() && unknown.size() == events.size()) {
        OM::Log(OM::LogWarning, "DBusMenuExporter") << "Events on menu entries the menu does not have";
        failed(QStringLiteral("none of the menu entries exists"));
        return unknown;
    }
    for (const MenuEvent& event : events)
        if (known(event.id))
            handle(event.id, event.eventId);
    return unknown;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    // Taken before the pending rebuild, so a change that was still waiting also counts as an
    // update for the host.
    const uint before = m_revision;
    refreshIfChanged();
    if (!known(id)) {
        failed(QStringLiteral("no menu entry %1").arg(id));
        return false;
    }
    // The menu itself: its owner may fill it anew. A submenu comes with it.
    if (id == 0 && m_aboutToShow)
        m_aboutToShow();
    // Unconditional, so what the callback has just changed is in the layout before the host reads
    // it, without waiting for the timer.
    refresh();
    return m_revision != before;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    refreshIfChanged();
    for (int id : ids)
        if (!known(id))
            idErrors.append(id);
    if (!ids.isEmpty() && idErrors.size() == ids.size()) {
        failed(QStringLiteral("none of the menu entries exists"));
        return QList<int>();
    }
    QList<int> updated;
    // Asked again for each id, because AboutToShow(0) may refill the menu and remove an entry that
    // was known above; calling on with it would send an error for the whole group.
    for (int id : ids)
        if (known(id) && AboutToShow(id))
            updated.append(id);
    return updated;
}
