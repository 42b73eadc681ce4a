// The locations of the location picker as a list model for QML, with the
// groups the user collapsed. The model owns its SiteInfo items.
//
// Group visibility is not a role: QML asks isGroupVisible() while it draws a
// row, so a change re-announces every row (dataChanged) to make QML ask again.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class SiteInfo;

class SiteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        LatitudeRole,
        LongitudeRole,
        AutomaticRole,
        FlagImageRole,
        GroupRole,
        NameShortRole,
        NameLongRole,
        NameLine1Role,
        NameLine2Role,
    };

    explicit SiteListModel(QObject* parent = nullptr);
    ~SiteListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Every role's name mapped to that row's value (invalid values for a row
    // outside the list).
    Q_INVOKABLE QVariantMap get(int row) const;
    // A new copy that the caller (QML) owns; null outside the list.
    Q_INVOKABLE SiteInfo* getItem(int index) const;
    Q_INVOKABLE int getItemCount() const;
    // The first item with this id, automatic flag and recent flag; when a
    // recent one was preferred and none exists, the regular entry; else -1.
    Q_INVOKABLE int getItemIndexBySiteId(const QString& siteId, bool isAutomatic, bool preferRecentlyUsed) const;
    // The first automatic item, or -1.
    Q_INVOKABLE int currentAutomaticSiteIndex() const;
    // How many items are in the group, in decimal.
    Q_INVOKABLE QString getNumberOfSitesInGroup(const QString& localizedGroup) const;
    Q_INVOKABLE bool isGroupVisible(const QString& localizedGroup) const;
    // Showing removes every occurrence of the group from the hidden list;
    // hiding appends it again.
    Q_INVOKABLE void setGroupVisible(const QString& localizedGroup, bool visible);

    // Takes ownership and appends the item as one inserted row.
    void addSite(SiteInfo* item);
    // Removes every row in one removal and deletes the items.
    void clear();

private:
    int findItem(const QString& siteId, bool isAutomatic, bool recent) const;

    QList<SiteInfo*> m_items;
    QStringList m_hiddenGroups;
};
