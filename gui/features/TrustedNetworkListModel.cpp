/*
 * Copies the SDK's network list into records the model owns and serves them to the view by role.
 * setNetworkInfoList builds and filters the records, setIsTrusted changes one flag, and
 * changedNetworks picks the records whose flag differs from the one last committed. Loading does
 * not commit: new records start with trustedAtLoad false, so commitTrustedFlags has to run after a
 * load, or each network that arrives trusted counts as changed.
 */
#include "gui/features/TrustedNetworkListModel.h"

#include "common/Log.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpnNetworks.h"

namespace {

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// Building a std::string from a null pointer is undefined, so a missing SDK text becomes an empty
// one.
std::string text(const char* value)
{
    return value ? std::string(value) : std::string();
}

} // namespace

TrustedNetworkListModel::TrustedNetworkListModel(QObject* parent)
    : QAbstractListModel(parent)
    , roleTable{{NetworkNameRole, "networkName"},     {UniqueIdRole, "uniqueId"},
                {IsConnectedRole, "isConnected"},     {IsWiredConnectionRole, "isWiredConnection"},
                {IsTrustedRole, "isTrusted"},         {NetworkExtraInfoRole, "networkExtraInfo"}}
{
}

TrustedNetworkListModel::~TrustedNetworkListModel() = default;

int TrustedNetworkListModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children: Qt's model checks ask with a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(networks.size());
}

QVariant TrustedNetworkListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1, so it ends here too.
    if (row < 0 || row >= static_cast<int>(networks.size()))
        return QVariant();
    const TrustedNetInfo& info = *networks[static_cast<size_t>(row)];
    switch (role) {
    case NetworkNameRole:
        return QString::fromStdString(info.displayName);
    case UniqueIdRole:
        return QString::fromStdString(info.getId());
    case IsConnectedRole:
        return info.connected;
    case IsWiredConnectionRole:
        // The type is 1 for whatever the SDK does not report as Wi-Fi, as set in
        // setNetworkInfoList.
        return info.networkType == 1;
    case IsTrustedRole:
        return info.trusted;
    case NetworkExtraInfoRole:
        return QString::fromStdString(info.extraInfo);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> TrustedNetworkListModel::roleNames() const
{
    return roleTable;
}

QVariantMap TrustedNetworkListModel::get(int row) const
{
    QVariantMap result;
    // For a row out of range index() gives an invalid index; the map then still has a key for each
    // role, with null values, so a QML caller finds the same properties.
    const QModelIndex at = index(row, 0);
    for (auto it = roleTable.cbegin(); it != roleTable.cend(); ++it)
        result.insert(QString::fromLatin1(it.value()), at.isValid() ? data(at, it.key()) : QVariant());
    return result;
}

void TrustedNetworkListModel::setNetworkInfoList(const OmVpnSDK::NetworkInfoList* list)
{
    if (!list)
        return;
    // The new rows are built apart from the shown ones, so the reset brackets only the swap and
    // the view sees the extra information already filtered. Null entries are skipped, so a row
    // number may differ from the SDK's index.
    NetInfoList records;
    for (size_t i = 0; i < list->numNetworks(); ++i) {
        const OmVpnSDK::NetworkInfo* network = list->getNetworkAt(i);
        if (!network)
            continue;
        auto record = std::make_shared<TrustedNetInfo>();
        record->signature = text(network->getId());
        record->displayName = text(network->getDisplayName());
        record->extraInfo = text(network->getExtraInfo());
        record->trusted = network->isTrusted();
        record->connected = network->isConnected();
        record->networkType = network->isWifiNetwork() ? 0 : 1;
        records.push_back(std::move(record));
    }
    filterExtraInfo(records);
    beginResetModel();
    networks = std::move(records);
    endResetModel();
}

void TrustedNetworkListModel::filterExtraInfo(NetInfoList& list)
{
    for (const NetInfoPtr& r : list) {
        if (r->networkType != 0 || r->extraInfo.empty())
            continue;
        bool namesake = false;
        // Only another Wi-Fi record with a different id and the same name counts. Two networks
        // called "Cafe" both keep their extra information; a single "Home" loses it, even beside a
        // wired network called "Home".
        for (const NetInfoPtr& s : list) {
            if (s->networkType == 0 && s->getId() != r->getId() && s->displayName == r->displayName) {
                namesake = true;
                break;
            }
        }
        if (!namesake) {
            OM::Log(OM::LogDebug, "filterExtraInfo") << "Can ignore extra info for network:" << r->displayName;
            r->extraInfo.clear();
        }
    }
}

bool TrustedNetworkListModel::setIsTrusted(int row, const QString& networkId, bool trusted)
{
    OM::Log(OM::LogDebug, "setIsTrusted") << "index:" << row << ", network:" << networkId << ", is trusted:"
                                          << yesNo(trusted);
    const std::string id = networkId.toStdString();
    int found = -1;
    // The hint is checked for range before it is used as an index; a row of -1 goes straight to
    // the search.
    if (row >= 0 && row < static_cast<int>(networks.size()) && networks[static_cast<size_t>(row)]->matchesUniqueId(id))
        found = row;
    for (size_t i = 0; found < 0 && i < networks.size(); ++i) {
        if (networks[i]->matchesUniqueId(id))
            found = static_cast<int>(i);
    }
    if (found < 0) {
        OM::Log(OM::LogWarning, "setIsTrusted") << "Didn't find matching network info";
        return false;
    }
    networks[static_cast<size_t>(found)]->trusted = trusted;
    const QModelIndex changed = index(found, 0);
    // Without a list of roles, dataChanged tells the view that all roles of the row may have
    // changed.
    emit dataChanged(changed, changed);
    return true;
}

void TrustedNetworkListModel::commitTrustedFlags()
{
    // Moves the baseline to the present flags, so changedNetworks is empty right after. Running it
    // before the changes are collected would lose them.
    for (const NetInfoPtr& network : networks)
        network->commitTrusted();
}

TrustedNetworkListModel::NetInfoList TrustedNetworkListModel::changedNetworks() const
{
    // The result shares its records with the model, so a later setIsTrusted shows through it,
    // until the next load replaces the rows.
    NetInfoList changed;
    for (const NetInfoPtr& network : networks) {
        if (network->isTrustedChanged())
            changed.push_back(network);
    }
    return changed;
}
