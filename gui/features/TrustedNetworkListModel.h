// TrustedNetworkListModel: the networks the engine knows, one row each in
// the SDK's order, for the trusted-networks dialog. Each row keeps the
// trusted flag the user set and the one it had when the list was loaded,
// so saving sends only real changes.
//
// GUI thread only.
#pragma once

#include "ipc/VELNetworkInfoHelper.h"

#include <QAbstractListModel>
#include <QHash>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace OmVpnSDK {
class NetworkInfoList;
}

// The network record with the dialog's load-time flag beside it.
class TrustedNetInfo : public VELNetworkInfoHelper::NetInfo {
public:
    bool trustedAtLoad = false;
    void commitTrusted() { trustedAtLoad = trusted; }
    bool isTrustedChanged() const { return trusted != trustedAtLoad; }
};

class TrustedNetworkListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        NetworkNameRole = Qt::UserRole + 1,
        UniqueIdRole,
        IsConnectedRole,
        IsWiredConnectionRole,
        IsTrustedRole,
        NetworkExtraInfoRole,
    };
    using NetInfoPtr = std::shared_ptr<TrustedNetInfo>;
    using NetInfoList = std::vector<NetInfoPtr>;

    explicit TrustedNetworkListModel(QObject* parent = nullptr);
    ~TrustedNetworkListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QVariantMap get(int row) const;

    // Replaces the rows with the SDK's networks; a null list changes nothing.
    void setNetworkInfoList(const OmVpnSDK::NetworkInfoList* list);
    // Sets the flag of the network `networkId`. The row is only a hint: it
    // is used when its id matches, else the network is searched by id, so a
    // stale row never changes another network.
    bool setIsTrusted(int row, const QString& networkId, bool trusted);
    void commitTrustedFlags();
    NetInfoList changedNetworks() const;

    // Extra information stays only where it tells two Wi-Fi networks of the
    // same name apart.
    static void filterExtraInfo(NetInfoList& list);

private:
    NetInfoList networks;
    QHash<int, QByteArray> roleTable;
};
