/*
 * Keeps the applications of a list as rows for Qt views, together with two counts: all rows and
 * those with VPN bypass enabled. Rows are matched by unique id, and a row number passed in is only
 * a hint. Changes are announced through the model's begin and end calls or dataChanged, after
 * which recount brings the counts up to date. Adding or updating an app also marks it, so a caller
 * can clear the marks, feed in a fresh list and then ask for the unmarked apps, which are those
 * the list no longer held.
 */
#include "gui/features/ApplicationsListModel.h"

#include "common/Log.h"
#include "gui/features/VELAppIconsCache.h"
#include "gui/support/VELQtStreams.h"

#include <algorithm>

// One table serves both roleNames and get, so views and callers of get see the same keys.
ApplicationsListModel::ApplicationsListModel(QObject* parent)
    : QAbstractListModel(parent)
    , roleTable{{AppNameRole, "appName"},       {UniqueIdRole, "uniqueId"},
                {IsVpnBypassEnabledRole, "isVpnBypassEnabled"}, {ExtraAppInfoRole, "extraAppInfo"},
                {IsAppInstalledRole, "isAppInstalled"},         {AppIconRole, "appIcon"}}
{
}

ApplicationsListModel::~ApplicationsListModel() = default;

int ApplicationsListModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children: Qt's model checks ask with a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(appItems.size());
}

QVariant ApplicationsListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1 and ends here as well, with an empty value.
    const int row = index.row();
    if (row < 0 || row >= static_cast<int>(appItems.size()))
        return QVariant();
    const AppItem& item = appItems[static_cast<size_t>(row)];
    switch (role) {
    case AppNameRole:
        return item.name;
    case UniqueIdRole:
        return item.uniqueId();
    case IsVpnBypassEnabledRole:
        return item.isBypassEnabled;
    case ExtraAppInfoRole:
        // A container shows its publisher when it has one; every other item, and a container
        // without a publisher, shows its unique id.
        return item.kind == AppItem::Container && !item.publisher.isEmpty() ? item.publisher : item.uniqueId();
    case IsAppInstalledRole:
        return item.isInstalled;
    case AppIconRole:
        return VELAppIconsCache::instance().getIconUrl(item.uniqueId());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ApplicationsListModel::roleNames() const
{
    return roleTable;
}

// The map holds every role name even for a row out of range: index() is then invalid and the
// values are empty, so callers can rely on the keys.
QVariantMap ApplicationsListModel::get(int row) const
{
    QVariantMap result;
    const QModelIndex at = index(row, 0);
    for (auto it = roleTable.cbegin(); it != roleTable.cend(); ++it)
        result.insert(QString::fromLatin1(it.value()), at.isValid() ? data(at, it.key()) : QVariant());
    return result;
}

// row is a hint on entry and the real position on return. If the app has moved from row 5 to row
// 3, the check at 5 fails, the search finds it and row becomes 3. Without a match the result is
// null and row stays as it was. The pointer holds only until appItems next changes.
ApplicationsListModel::AppItem* ApplicationsListModel::findApp(int& row, const QString& uniqueId)
{
    if (row >= 0 && row < static_cast<int>(appItems.size()) && appItems[static_cast<size_t>(row)].hasUniqueId(uniqueId))
        return &appItems[static_cast<size_t>(row)];
    for (size_t i = 0; i < appItems.size(); ++i) {
        if (appItems[i].hasUniqueId(uniqueId)) {
            row = static_cast<int>(i);
            return &appItems[i];
        }
    }
    return nullptr;
}

// A filled model merges item by item, so known apps are updated in place. An empty one takes the
// whole list as a single insertion, in the given order and without looking for duplicates. Null
// entries are skipped both ways.
void ApplicationsListModel::addApps(const VELAppList::AppItemList& items)
{
    if (items.isEmpty()) {
        OM::Log(OM::LogDebug, "addApps") << "Nothing to add";
        return;
    }
    if (!appItems.empty()) {
        for (const VELAppList::AppItemPtr& item : items) {
            if (item)
                addOrUpdateApp(*item);
        }
        return;
    }
    // Copied first because the number of rows has to be known before the insertion is announced:
    // three copies give rows 0 to 2. With only null entries there would be no valid range, hence
    // the early return.
    std::vector<AppItem> copies;
    for (const VELAppList::AppItemPtr& item : items) {
        if (item) {
            copies.push_back(*item);
            copies.back().isMarked = true;
        }
    }
    if (copies.empty())
        return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(copies.size()) - 1);
    appItems = std::move(copies);
    endInsertRows();
    recount();
}

// Returns true only when a row was added; an app already present is updated and gives false.
bool ApplicationsListModel::addOrUpdateApp(const AppItem& item)
{
    int row = -1;
    if (AppItem* existing = findApp(row, item.uniqueId())) {
        OM::Log(OM::LogTrace, "addOrUpdateApp") << "App already exists in the list";
        updateAt(row, *existing, item);
        return false;
    }
    // The new row goes before the first app with a greater name, so equal names keep their order
    // of arrival. With "A" and "C" present, "B" gets row 1.
    const auto position = std::find_if(appItems.begin(), appItems.end(),
                                       [&item](const AppItem& other) { return item.name < other.name; });
    const int at = static_cast<int>(position - appItems.begin());
    beginInsertRows(QModelIndex(), at, at);
    // The insertion may move the storage, so the mark is set through the returned iterator and not
    // through position.
    auto inserted = appItems.insert(position, item);
    inserted->isMarked = true;
    endInsertRows();
    recount();
    return true;
}

bool ApplicationsListModel::updateApp(const AppItem& item)
{
    int row = -1;
    AppItem* existing = findApp(row, item.uniqueId());
    if (!existing) {
        OM::Log(OM::LogDebug, "updateApp") << "Model has no matching app";
        return false;
    }
    updateAt(row, *existing, item);
    return true;
}

// Views hear of a change only if updateFrom reports one, but the mark is set either way: an
// unchanged app was still seen and must not turn up in unmarkedApps.
void ApplicationsListModel::updateAt(int row, AppItem& existing, const AppItem& item)
{
    if (existing.updateFrom(item)) {
        emit dataChanged(index(row), index(row));
        recount();
    }
    existing.isMarked = true;
}

bool ApplicationsListModel::removeApp(const AppItem& item)
{
    int row = -1;
    if (!findApp(row, item.uniqueId())) {
        OM::Log(OM::LogDebug, "removeApp") << "App does not exists in the list";
        return false;
    }
    // Qt requires the removal to be announced before the data changes; row was filled in by
    // findApp.
    beginRemoveRows(QModelIndex(), row, row);
    appItems.erase(appItems.begin() + row);
    endRemoveRows();
    recount();
    return true;
}

// Returns true whenever the app is found, even if the flag already had this value; then nothing is
// emitted.
bool ApplicationsListModel::setIsVpnBypassEnabled(int row, const QString& uniqueId, bool enabled)
{
    OM::Log(OM::LogDebug, "setIsVpnBypassEnabled")
        << "index:" << row << ", appId:" << uniqueId << ", is bypass enabled:" << (enabled ? "yes" : "no");
    AppItem* item = findApp(row, uniqueId);
    if (!item) {
        OM::Log(OM::LogWarning, "setIsVpnBypassEnabled") << "Didn't find matching app info";
        return false;
    }
    if (item->setBypassEnabled(enabled)) {
        emit dataChanged(index(row), index(row));
        recount();
    }
    return true;
}

void ApplicationsListModel::clearApps()
{
    if (appItems.empty())
        return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(appItems.size()) - 1);
    appItems.clear();
    endRemoveRows();
    recount();
}

void ApplicationsListModel::clearMarks()
{
    for (AppItem& item : appItems)
        item.isMarked = false;
}

// Returns copies, so the caller can pass them to removeApp one after another while the rows shift.
std::vector<ApplicationsListModel::AppItem> ApplicationsListModel::unmarkedApps() const
{
    std::vector<AppItem> result;
    std::copy_if(appItems.begin(), appItems.end(), std::back_inserter(result),
                 [](const AppItem& item) { return !item.isMarked; });
    return result;
}

// Compares with the counts last announced and emits only on a difference: toggling bypass sends
// just the second signal, while removing a bypassed app sends both. Each field is set before its
// signal, so a receiver reads the new value. Called after the end calls, when the rows are final.
void ApplicationsListModel::recount()
{
    const int rows = rowCount();
    if (rows != count) {
        count = rows;
        emit countChanged(count);
    }
    const int enabled = static_cast<int>(
        std::count_if(appItems.begin(), appItems.end(), [](const AppItem& item) { return item.isBypassEnabled; }));
    if (enabled != bypassEnabledCount) {
        bypassEnabledCount = enabled;
        emit bypassEnabledCountChanged(bypassEnabledCount);
    }
}
