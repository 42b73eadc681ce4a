/*
 * Serves a list of locations to QML by role, by row and by search, and remembers which groups are
 * hidden. Rows enter through addSite() and leave through clear(), both of which wrap the change in
 * the begin and end calls that keep attached views in step. Hidden groups are kept apart from the
 * items, by name, so they outlast a clear() and apply again when the list is refilled.
 */
#include "gui/shell/SiteListModel.h"

#include "gui/shell/SiteInfo.h"

SiteListModel::SiteListModel(QObject* parent) : QAbstractListModel(parent) {}

SiteListModel::~SiteListModel()
{
    qDeleteAll(m_items);
}

int SiteListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children: a list that counted its rows below every index
    // would look like an endless tree to views and to Qt's model checker.
    if (parent.isValid())
        return 0;
    return m_items.size();
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, so this check covers it as well as the rows get() passes on
    // unchecked.
    if (index.row() < 0 || index.row() >= m_items.size())
        return QVariant();
    const SiteInfo* site = m_items.at(index.row());
    switch (role) {
    case IdRole:
        return site->id();
    case LatitudeRole:
        return site->latitude();
    case LongitudeRole:
        return site->longitude();
    case AutomaticRole:
        return site->automatic();
    case FlagImageRole:
        return site->flagImage();
    case GroupRole:
        return site->localizedGroup();
    case NameShortRole:
        return site->displayNameShort();
    case NameLongRole:
        return site->displayNameLong();
    case NameLine1Role:
        return site->displayNameLine1();
    case NameLine2Role:
        return site->displayNameLine2();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> SiteListModel::roleNames() const
{
    return {{IdRole, "id"},           {LatitudeRole, "latitude"}, {LongitudeRole, "longitude"},
            {AutomaticRole, "automatic"}, {FlagImageRole, "flagImage"}, {GroupRole, "group"},
            {NameShortRole, "nameShort"}, {NameLongRole, "nameLong"}, {NameLine1Role, "nameLine1"},
            {NameLine2Role, "nameLine2"}};
}

QVariantMap SiteListModel::get(int row) const
{
    QVariantMap values;
    const QModelIndex at = createIndex(row, 0);
    const QHash<int, QByteArray> roles = roleNames();
    for (auto role = roles.cbegin(); role != roles.cend(); ++role)
        values.insert(QString::fromUtf8(role.value()), data(at, role.key()));
    return values;
}

SiteInfo* SiteListModel::getItem(int index) const
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // The copy lets QML keep the object after clear() has deleted the original.
    return new SiteInfo(*m_items.at(index));
}

int SiteListModel::getItemCount() const
{
    return m_items.size();
}

// All three values must match, because one site id can stand in the list both as a regular and as
// a recent entry.
int SiteListModel::findItem(const QString& siteId, bool isAutomatic, bool recent) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        const SiteInfo* site = m_items.at(i);
        if (site->id() == siteId && site->automatic() == isAutomatic && site->recent() == recent)
            return i;
    }
    return -1;
}

int SiteListModel::getItemIndexBySiteId(const QString& siteId, bool isAutomatic, bool preferRecentlyUsed) const
{
    const int found = findItem(siteId, isAutomatic, preferRecentlyUsed);
    // The fallback goes one way. If a site has just a regular entry at row 4, preferring recent
    // finds -1 first and then 4; a search for the regular entry never yields a recent one.
    if (found < 0 && preferRecentlyUsed)
        return findItem(siteId, isAutomatic, false);
    return found;
}

int SiteListModel::currentAutomaticSiteIndex() const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i)->automatic())
            return i;
    return -1;
}

QString SiteListModel::getNumberOfSitesInGroup(const QString& localizedGroup) const
{
    int count = 0;
    // The comparison adds 1 or 0 per item; hidden groups are counted like visible ones.
    for (const SiteInfo* site : m_items)
        count += site->localizedGroup() == localizedGroup;
    return QString::number(count);
}

// Groups are visible unless listed, so a name not seen before starts out visible.
bool SiteListModel::isGroupVisible(const QString& localizedGroup) const
{
    return !m_hiddenGroups.contains(localizedGroup);
}

void SiteListModel::setGroupVisible(const QString& localizedGroup, bool visible)
{
    // Hiding a group twice leaves two entries, so showing it has to remove them all; removing one
    // would keep it hidden.
    if (visible)
        m_hiddenGroups.removeAll(localizedGroup);
    else
        m_hiddenGroups.append(localizedGroup);
    // An empty list has no last row to name: the range would end at row -1.
    if (!m_items.isEmpty())
        emit dataChanged(index(0, 0), index(m_items.size() - 1, 0));
}

void SiteListModel::addSite(SiteInfo* item)
{
    // The check stands before beginInsertRows(), so a null item announces no row; data() relies on
    // the stored pointers not being null.
    if (!item)
        return;
    beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
    m_items.append(item);
    endInsertRows();
}

void SiteListModel::clear()
{
    // With no items the removal range would be 0 to -1, which beginRemoveRows() does not accept.
    if (m_items.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_items.size() - 1);
    // The items are deleted after endRemoveRows(), so they are still alive while views react to
    // the removal, and the model no longer hands them out by then.
    const QList<SiteInfo*> gone = m_items;
    m_items.clear();
    endRemoveRows();
    qDeleteAll(gone);
}
