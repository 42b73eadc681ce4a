// ApplicationsListModel: one of the bypass-apps screen's application lists,
// copies of entries kept in name order (code-unit order, so upper case
// first), with the number of rows and of rows whose bypass switch is on.
//
// GUI thread only; every row change comes with Qt's notifications.
#pragma once

#include "gui/features/VELAppList.h"

#include <QAbstractListModel>
#include <QHash>
#include <QVariantMap>

#include <vector>

class ApplicationsListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int bypassEnabledCount READ getBypassEnabledCount NOTIFY bypassEnabledCountChanged)
public:
    using AppItem = VELAppList::AppItem;
    enum Roles {
        AppNameRole = Qt::UserRole + 1,
        UniqueIdRole,
        IsVpnBypassEnabledRole,
        ExtraAppInfoRole,
        IsAppInstalledRole,
        AppIconRole,
    };

    explicit ApplicationsListModel(QObject* parent = nullptr);
    ~ApplicationsListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QVariantMap get(int row) const;
    int getBypassEnabledCount() const { return bypassEnabledCount; }

    // The row of `uniqueId`. `row` is a hint: the row there is taken when
    // its id matches; else the rows are searched and `row` is set to the
    // one found. A stale hint thus never yields another application.
    AppItem* findApp(int& row, const QString& uniqueId);
    void addApps(const VELAppList::AppItemList& items);
    // True when a row was inserted; an entry already present updates it.
    bool addOrUpdateApp(const AppItem& item);
    bool updateApp(const AppItem& item);
    void updateAt(int row, AppItem& existing, const AppItem& item);
    bool removeApp(const AppItem& item);
    bool setIsVpnBypassEnabled(int row, const QString& uniqueId, bool enabled);
    void clearApps();
    void clearMarks();
    std::vector<AppItem> unmarkedApps() const;
    std::vector<AppItem> apps() const { return appItems; }

signals:
    void countChanged(int c);
    void bypassEnabledCountChanged(int enabledCount);

private:
    void recount();

    std::vector<AppItem> appItems;
    QHash<int, QByteArray> roleTable;
    int count = 0;
    int bypassEnabledCount = 0;
};
