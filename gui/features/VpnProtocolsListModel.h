// The VPN protocols the engine supports, as the settings screen lists them:
// one row per protocol with its name, translated texts, whether it is an
// IPsec protocol and whether saving its system configuration needs the
// user's permission first.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <vector>

// A protocol's shown name and its translated description and remarks.
struct ProtocolLocalization {
    QString name;
    QString description;
    QString remarks;
};

struct VpnProtocolItem {
    int protocolId = 0;
    QString protocolName;
    QString protocolDetails;
    QString protocolRemarks;
    bool protocolIsIpsec = false;
    bool protocolNeedsPermission = false;
};

// The row of a protocol with its texts; IKEv1 (2) and IKEv2 (3) are IPsec.
VpnProtocolItem makeVpnProtocolItem(int protocolId, const ProtocolLocalization& texts, bool needsPermission);

class VpnProtocolsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        ProtocolNameRole = Qt::UserRole + 1,
        ProtocolIdRole,
        ProtocolDetailsRole,
        ProtocolRemarksRole,
        ProtocolIsIpsecRole,
        ProtocolNeedsPermissionRole,
    };

    explicit VpnProtocolsListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Every role's name mapped to the row's value (invalid outside the list).
    Q_INVOKABLE QVariantMap get(int row) const;
    // The first row with this protocol id, or -1.
    Q_INVOKABLE int getItemIndexByProtocolId(int protocolId) const;
    Q_INVOKABLE int getItemCount() const;

    void clear();
    // Drops the row of the same protocol, if any, and appends this one; a
    // whole reset of the list for its views.
    void addOrReplaceProtocol(const VpnProtocolItem& item);

private:
    std::vector<VpnProtocolItem> m_items;
};
