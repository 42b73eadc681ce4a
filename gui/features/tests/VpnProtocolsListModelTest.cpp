// The protocol list model under QAbstractItemModelTester: its roles, the
// look-up by protocol id, and that replacing a protocol's row moves it to
// the end while views are told of every change.
#include "gui/features/VpnProtocolsListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The details are derived from the name, "IKEv2" giving "details IKEv2", so a test can tell the
// two roles apart. The third text stays empty.
VpnProtocolItem item(int id, const char* name, bool permission = false)
{
    const QString shown = QString::fromLatin1(name);
    return makeVpnProtocolItem(id, {shown, QStringLiteral("details ") + shown, QString()}, permission);
}

// Collects the protocol ids in row order through get(), so one comparison checks both the rows
// present and their order.
std::vector<int> ids(const VpnProtocolsListModel& model)
{
    std::vector<int> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.push_back(model.get(row).value(QStringLiteral("protocolId")).toInt());
    return result;
}

TEST(VpnProtocolsListModel, RowsRolesAndLookUp)
{
    VpnProtocolsListModel model;
    // In Warning mode a breach of the model contract is logged and the test goes on.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.addOrReplaceProtocol(item(1, "OpenVPN"));
    model.addOrReplaceProtocol(item(3, "IKEv2", true));
    model.addOrReplaceProtocol(item(4, "OpenVPN (TCP)"));

    EXPECT_EQ(ids(model), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(model.getItemCount(), 3);
    // The ids leave a gap at 2 so that rows and ids cannot be confused: id 4 sits at row 2, while
    // id 2 is unknown and gives -1.
    EXPECT_EQ(model.getItemIndexByProtocolId(4), 2);
    EXPECT_EQ(model.getItemIndexByProtocolId(2), -1);

    const QHash<int, QByteArray> roles = model.roleNames();
    EXPECT_EQ(roles.value(Qt::UserRole + 1), "protocolName");
    EXPECT_EQ(roles.value(Qt::UserRole + 6), "protocolNeedsPermission");
    const QVariantMap ikev2 = model.get(1);
    EXPECT_EQ(ikev2.value(QStringLiteral("protocolName")).toString(), QStringLiteral("IKEv2"));
    EXPECT_EQ(ikev2.value(QStringLiteral("protocolDetails")).toString(), QStringLiteral("details IKEv2"));
    EXPECT_TRUE(ikev2.value(QStringLiteral("protocolIsIpsec")).toBool());
    EXPECT_TRUE(ikev2.value(QStringLiteral("protocolNeedsPermission")).toBool());
    // Only IKEv2 of the three is IPsec.
    EXPECT_FALSE(model.get(0).value(QStringLiteral("protocolIsIpsec")).toBool());
    EXPECT_FALSE(model.get(2).value(QStringLiteral("protocolIsIpsec")).toBool());

    // The roles run from UserRole + 1 to UserRole + 6, so + 7 is the first one past the end.
    // DisplayRole is not served either, which means views must ask for the named roles.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::UserRole + 7).isValid());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    // Both sides of the valid range are tried: 3 is one past the last row and -1 is what a failed
    // look-up returns.
    EXPECT_FALSE(model.get(3).value(QStringLiteral("protocolId")).isValid());
    EXPECT_FALSE(model.get(-1).value(QStringLiteral("protocolName")).isValid());
}

TEST(VpnProtocolsListModel, ReplacingMovesTheRowToTheEndAndIsAnnounced)
{
    VpnProtocolsListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.addOrReplaceProtocol(item(1, "OpenVPN"));
    model.addOrReplaceProtocol(item(3, "IKEv2", false));
    model.addOrReplaceProtocol(item(4, "OpenVPN (TCP)"));

    // Connected after the first three rows are in, so that only the replacement is counted. It
    // turns 1, 3, 4 into 1, 4, 3 and is announced as one reset, so views must not hold on to row
    // numbers across it.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.addOrReplaceProtocol(item(3, "IKEv2", true));
    EXPECT_EQ(ids(model), (std::vector<int>{1, 4, 3}));
    EXPECT_TRUE(model.get(2).value(QStringLiteral("protocolNeedsPermission")).toBool());
    EXPECT_EQ(resets.count(), 1);

    // Clearing announces the three rows as one removal. The second clear() must stay silent,
    // because an empty model has no valid range of rows to announce as removed.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(removed.count(), 1);
    model.clear();
    EXPECT_EQ(removed.count(), 1);
}

} // namespace
