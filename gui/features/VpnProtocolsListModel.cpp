/*
 * Holds VPN protocols as the rows of a flat Qt list and serves them to views through named roles.
 * Rows enter through addOrReplaceProtocol, which drops any row with the same protocol id before
 * appending the new one. Views and get both read through data, so its bounds check covers them
 * both. Changes to the rows are wrapped in the base class's begin and end calls, which keep
 * attached views in step.
 */
#include "gui/features/VpnProtocolsListModel.h"

#include <algorithm>

VpnProtocolItem makeVpnProtocolItem(int protocolId, const ProtocolLocalization& texts, bool needsPermission)
{
    VpnProtocolItem item;
    item.protocolId = protocolId;
    item.protocolName = texts.name;
    item.protocolDetails = texts.description;
    item.protocolRemarks = texts.remarks;
    // The flag follows from the id alone: 2 and 3 set it, while 1 or 4 leaves it false.
    item.protocolIsIpsec = protocolId == 2 || protocolId == 3;
    item.protocolNeedsPermission = needsPermission;
    return item;
}

VpnProtocolsListModel::VpnProtocolsListModel(QObject* parent) : QAbstractListModel(parent) {}

int VpnProtocolsListModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a flat list have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant VpnProtocolsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const VpnProtocolItem& item = m_items[static_cast<size_t>(index.row())];
    switch (role) {
    case ProtocolNameRole:
        return item.protocolName;
    case ProtocolIdRole:
        return item.protocolId;
    case ProtocolDetailsRole:
        return item.protocolDetails;
    case ProtocolRemarksRole:
        return item.protocolRemarks;
    case ProtocolIsIpsecRole:
        return item.protocolIsIpsec;
    case ProtocolNeedsPermissionRole:
        return item.protocolNeedsPermission;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> VpnProtocolsListModel::roleNames() const
{
    // Delegates bind to these names and get uses them as map keys, so renaming one affects both.
    return {{ProtocolNameRole, "protocolName"},       {ProtocolIdRole, "protocolId"},
            {ProtocolDetailsRole, "protocolDetails"}, {ProtocolRemarksRole, "protocolRemarks"},
            {ProtocolIsIpsecRole, "protocolIsIpsec"}, {ProtocolNeedsPermissionRole, "protocolNeedsPermission"}};
}

QVariantMap VpnProtocolsListModel::get(int row) const
{
    QVariantMap result;
    // A row out of range gives an invalid index, for which data returns empty values; the map then
    // still has every role name as a key.
    const QModelIndex at = index(row, 0);
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        result.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return result;
}

int VpnProtocolsListModel::getItemIndexByProtocolId(int protocolId) const
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [protocolId](const VpnProtocolItem& item) { return item.protocolId == protocolId; });
    // The distance from the start is the row number; -1 means no row has the id.
    return found == m_items.cend() ? -1 : static_cast<int>(found - m_items.cbegin());
}

int VpnProtocolsListModel::getItemCount() const
{
    return rowCount();
}

void VpnProtocolsListModel::clear()
{
    if (m_items.empty())
        return;
    // The last row is inclusive, so an empty list would announce the invalid range 0 to -1; hence
    // the early return.
    beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
    m_items.clear();
    endRemoveRows();
}

void VpnProtocolsListModel::addOrReplaceProtocol(const VpnProtocolItem& item)
{
    // Views holding rows must hear of the change: a silent move would leave
    // them showing, and indexing, rows that no longer exist.
    beginResetModel();
    // A replaced protocol moves to the end: with ids 1, 2, 3, replacing 2 gives 1, 3, 2.
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&item](const VpnProtocolItem& row) { return row.protocolId == item.protocolId; }),
                  m_items.end());
    m_items.push_back(item);
    endResetModel();
}
