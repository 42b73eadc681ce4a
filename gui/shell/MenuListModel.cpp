#include "gui/shell/MenuListModel.h"

MenuListModel::MenuListModel(QObject* parent) : QAbstractListModel(parent) {}

int MenuListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children: a list that counted its rows below every index
    // would look like an endless tree to views and to Qt's model checker.
    if (parent.isValid())
        return 0;
    return m_items.size();
}

QVariant MenuListModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= m_items.size())
        return QVariant();
    const MenuItem& item = m_items.at(index.row());
    switch (role) {
    case NameRole:
        return item.name;
    case SrcRole:
        return item.src;
    case ItemEnabledRole:
        return item.itemEnabled;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> MenuListModel::roleNames() const
{
    return {{NameRole, "name"}, {SrcRole, "src"}, {ItemEnabledRole, "itemEnabled"}};
}

void MenuListModel::addItem(const MenuItem& item)
{
    beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
    m_items.append(item);
    endInsertRows();
}

void MenuListModel::clear()
{
    if (m_items.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_items.size() - 1);
    m_items.clear();
    endRemoveRows();
}
