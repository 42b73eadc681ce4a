// The trusted-networks list: rows in the SDK's order with their roles, the
// extra-info filter over small network lists, and the trusted flag changed
// by id even when the dialog's row is stale.
#include "gui/features/TrustedNetworkListModel.h"
#include "gui/features/tests/FeatureModelsSupport.h"
#include "sdk/OmVpnNetworks.h"
#include "sdk/OmVpnValueAccess.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace {

// Rows are written as brace lists in the order id, name, extra, wifi, trusted. The last may be
// left out, so {"e1", "Wired 1", "eth0", false} is a wired network that is not trusted.
struct Net {
    std::string id;
    std::string name;
    std::string extra;
    bool wifi;
    bool trusted = false;
};

OmVpnSDK::NetworkInfoList makeList(const std::vector<Net>& nets)
{
    OmVpnSDK::NetworkInfoList list;
    // appendNetwork() takes trusted before wifi, the reverse of the order in Net. Both are bool,
    // so swapping them would still compile.
    for (const Net& n : nets)
        OmVpnSDK::OmVpnValueAccess::appendNetwork(list, n.id, n.name, n.extra, n.trusted, n.wifi, false);
    return list;
}

class TrustedNetworks : public ::testing::Test {
protected:
    void SetUp() override { featuretest::ensureApplication(); }
    // A key that is missing and a value that is invalid both come back as an empty string, so a
    // comparison with "" cannot tell them from real empty text.
    QString role(int row, const char* name) const { return model.get(row).value(name).toString(); }

    TrustedNetworkListModel model;
    // Declared after the model because it takes its address and must be destroyed before it. In
    // Fatal mode a breach of the item model contract aborts the test program.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TrustedNetworks, RowsKeepTheSdkOrderAndShowEveryRole)
{
    // The ids w2, e1, w1 are sorted neither by id nor by name, so a model that sorted its rows
    // would fail the checks below.
    const OmVpnSDK::NetworkInfoList list = makeList(
        {{"w2", "Cafe", "", true, true}, {"e1", "Wired 1", "eth0", false}, {"w1", "Airport", "", true}});
    model.setNetworkInfoList(&list);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(role(0, "uniqueId"), "w2");
    EXPECT_EQ(role(1, "uniqueId"), "e1");
    EXPECT_EQ(role(2, "networkName"), "Airport");
    EXPECT_TRUE(model.get(0).value("isTrusted").toBool());
    EXPECT_FALSE(model.get(0).value("isWiredConnection").toBool());
    EXPECT_TRUE(model.get(1).value("isWiredConnection").toBool());

    // Row 3 is one past the end. The map still has its six keys, each with an invalid value, so a
    // reader finds the same keys as for a real row.
    const QVariantMap outside = model.get(3);
    EXPECT_EQ(outside.size(), 6);
    for (const QVariant& value : outside)
        EXPECT_FALSE(value.isValid());

    model.setNetworkInfoList(nullptr);
    EXPECT_EQ(model.rowCount(), 3) << "a missing list keeps the rows";
}

TEST_F(TrustedNetworks, ExtraInfoStaysOnlyWhereItTellsWifiNamesakesApart)
{
    struct Case {
        const char* name;
        std::vector<Net> nets;
        std::vector<const char*> extras; // per row, after the filter
    };
    // Extra info survives on a wired row, or on a Wi-Fi row when another Wi-Fi row has the same
    // name and a different id. With Wi-Fi "Home" (a) and wired "Home" (e), a has no Wi-Fi namesake
    // and ends up with "", while e keeps "eth0".
    const std::vector<Case> cases = {
        {"two Wi-Fi namesakes keep theirs",
         {{"a", "Home", "5 GHz", true}, {"b", "Home", "2.4 GHz", true}},
         {"5 GHz", "2.4 GHz"}},
        {"a unique Wi-Fi name loses it",
         {{"a", "Home", "5 GHz", true}, {"b", "Office", "x", true}},
         {"", ""}},
        {"a wired network keeps it", {{"e", "Wired", "eth0", false}}, {"eth0"}},
        {"a wired namesake does not count",
         {{"a", "Home", "5 GHz", true}, {"e", "Home", "eth0", false}},
         {"", "eth0"}},
        {"names compare byte for byte",
         {{"a", "home", "5 GHz", true}, {"b", "Home", "2.4 GHz", true}},
         {"", ""}},
        {"the same id twice is no namesake",
         {{"a", "Home", "5 GHz", true}, {"a", "Home", "2.4 GHz", true}},
         {"", ""}},
    };
    // One model serves all the cases, so each list must fully replace the rows before it, also
    // when the count drops from two to one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OmVpnSDK::NetworkInfoList list = makeList(c.nets);
        model.setNetworkInfoList(&list);
        // Stops here on a wrong row count, since the loop below uses the row as an index into
        // extras.
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.extras.size()));
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(role(row, "networkExtraInfo"), QString(c.extras[static_cast<size_t>(row)])) << row;
    }
}

TEST_F(TrustedNetworks, AStaleRowNeverTrustsAnotherNetwork)
{
    const OmVpnSDK::NetworkInfoList list = makeList({{"a", "A", "", true}, {"b", "B", "", true}});
    model.setNetworkInfoList(&list);
    // Called before any toggle, so that changes are counted from the flags as listed, both false.
    model.commitTrustedFlags();
    // Connected after the list is set, so that only the toggles below are counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The dialog still shows "b" at row 0 of an older list.
    EXPECT_TRUE(model.setIsTrusted(0, "b", true));
    // The id decides and the row is no more than a hint: row 0 holds "a", so the flag goes to "b"
    // at row 1.
    EXPECT_FALSE(model.get(0).value("isTrusted").toBool());
    EXPECT_TRUE(model.get(1).value("isTrusted").toBool());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1) << "the row that changed is announced";

    // An id that is not in the list is refused, and the single entry in changedNetworks() below
    // shows that it left nothing behind.
    EXPECT_FALSE(model.setIsTrusted(7, "gone", true));
    const auto sent = model.changedNetworks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->getId(), "b");

    // Toggled back before saving: nothing to send.
    EXPECT_TRUE(model.setIsTrusted(1, "b", false));
    // The result is a comparison with the committed flags, not a log of toggles: "b" went from
    // false to true and back, so it drops out.
    EXPECT_TRUE(model.changedNetworks().empty());
}

} // namespace
