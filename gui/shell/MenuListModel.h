// The entries of one menu of the window (name, image source, enabled) as a
// list model for QML. The controller fills it; QML reads the roles by name.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

struct MenuItem {
    QString name;
    QString src;
    bool itemEnabled = false;
};

class MenuListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, SrcRole, ItemEnabledRole };

    explicit MenuListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends a copy as one inserted row at the end.
    void addItem(const MenuItem& item);
    // Removes every row in one removal; nothing happens when there is none.
    void clear();

private:
    QList<MenuItem> m_items;
};
