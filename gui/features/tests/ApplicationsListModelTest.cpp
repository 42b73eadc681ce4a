// The bypass applications' list model: name order, update in place, the
// counts' signals, lookups by id with a row hint, and the roles QML reads.
#include "gui/features/ApplicationsListModel.h"
#include "gui/features/VELAppIconsCache.h"
#include "gui/features/tests/FeatureModelsSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

using AppItem = VELAppList::AppItem;

// Makes a Traditional entry. The tests tell such entries apart by path, so two items with the same
// path mean the same row even when their names differ.
AppItem app(const QString& name, const QString& path, bool enabled = false)
{
    AppItem item;
    item.kind = AppItem::Traditional;
    item.name = name;
    item.path = path;
    item.isBypassEnabled = enabled;
    return item;
}

// GoogleTest builds a new fixture object for each test, so a test starts with an empty model and
// nothing carries over from the one before.
class ApplicationsList : public ::testing::Test {
protected:
    void SetUp() override { featuretest::ensureApplication(); }
    // Reads one role from the top row to the bottom, so comparing the result with a list checks
    // the row order as well as the values. A misspelt role name gives empty strings, not an error.
    QStringList column(const char* role) const
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values << model.get(row).value(role).toString();
        return values;
    }

    ApplicationsListModel model;
    // Watches the model's signals and checks them against its rows; in Fatal mode a broken insert
    // or remove aborts the run. It is declared after the model because it needs a constructed one.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ApplicationsList, RowsGoInCodeUnitNameOrderAfterTheirNamesakes)
{
    EXPECT_TRUE(model.addOrUpdateApp(app("beta", "/b1.exe")));
    EXPECT_TRUE(model.addOrUpdateApp(app("Alpha", "/A.exe")));
    EXPECT_TRUE(model.addOrUpdateApp(app("alpha", "/a.exe")));
    EXPECT_TRUE(model.addOrUpdateApp(app("beta", "/b2.exe")));
    // Code units put "A" (65) before "a" (97) and "b" (98). The second "beta" lands below the
    // first, so /b1.exe stays ahead of /b2.exe.
    EXPECT_EQ(column("appName"), QStringList({"Alpha", "alpha", "beta", "beta"}));
    EXPECT_EQ(column("uniqueId"), QStringList({"/A.exe", "/a.exe", "/b1.exe", "/b2.exe"}));

    // Into an empty model a batch keeps its own order.
    ApplicationsListModel batch;
    batch.addApps({std::make_shared<AppItem>(app("zeta", "/z.exe")), std::make_shared<AppItem>(app("eta", "/e.exe"))});
    EXPECT_EQ(batch.get(0).value("appName").toString(), "zeta");
    EXPECT_EQ(batch.property("count").toInt(), 2);
}

TEST_F(ApplicationsList, AKnownIdUpdatesItsRowAndSignalsOnlyRealChanges)
{
    model.addOrUpdateApp(app("beta", "/b.exe"));
    model.addOrUpdateApp(app("gamma", "/g.exe"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    AppItem same = app("beta", "/b.exe");
    // The mark is not one of the differences that count: the same name, path and bypass flag with
    // another mark raises no dataChanged.
    same.isMarked = true;
    EXPECT_FALSE(model.addOrUpdateApp(same));
    EXPECT_EQ(changed.count(), 0);

    // False means that no row was added. Name and flag change together here, yet the views get one
    // dataChanged for both.
    EXPECT_FALSE(model.addOrUpdateApp(app("Beta renamed", "/b.exe", true)));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.get(0).value("appName").toString(), "Beta renamed");
}

TEST_F(ApplicationsList, CountsAreAnnouncedOnlyWhenTheyChange)
{
    QSignalSpy count(&model, &ApplicationsListModel::countChanged);
    QSignalSpy enabled(&model, &ApplicationsListModel::bypassEnabledCountChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.addOrUpdateApp(app("a", "/a.exe", true));
    model.addOrUpdateApp(app("b", "/b.exe"));
    EXPECT_EQ(count.count(), 2);
    EXPECT_EQ(enabled.count(), 1);

    // Row -1 gives no hint, so the id alone finds the row. True says the application was found,
    // not that its flag changed.
    EXPECT_TRUE(model.setIsVpnBypassEnabled(-1, "/a.exe", true));
    EXPECT_EQ(changed.count(), 0) << "setting a flag to its value changes nothing";
    EXPECT_EQ(enabled.count(), 1);

    EXPECT_TRUE(model.setIsVpnBypassEnabled(-1, "/b.exe", true));
    ASSERT_EQ(enabled.count(), 2);
    // The signal carries the new number of enabled applications, here 2 after /b.exe joins /a.exe.
    EXPECT_EQ(enabled.last().at(0).toInt(), 2);
    EXPECT_EQ(model.property("bypassEnabledCount").toInt(), 2);

    // The item passed has its bypass flag off while the stored row has it on, so a removal must
    // match by id and not by the whole item. The second call finds nothing and returns false.
    EXPECT_TRUE(model.removeApp(app("a", "/a.exe")));
    EXPECT_FALSE(model.removeApp(app("a", "/a.exe")));
    EXPECT_EQ(count.last().at(0).toInt(), 1);
    // The remaining row still has its bypass on, so clearing has to bring that count to zero along
    // with the row count.
    model.clearApps();
    EXPECT_EQ(model.property("count").toInt(), 0);
    EXPECT_EQ(model.property("bypassEnabledCount").toInt(), 0);
}

TEST_F(ApplicationsList, AStaleRowHintNeverYieldsAnotherApplication)
{
    model.addOrUpdateApp(app("a", "/a.exe"));
    model.addOrUpdateApp(app("b", "/b.exe"));

    // The row is both hint and result: 0 points at /a.exe, and findApp corrects it to 1, where
    // /b.exe is.
    int row = 0;
    const AppItem* found = model.findApp(row, "/b.exe");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "/b.exe");
    EXPECT_EQ(row, 1);

    EXPECT_TRUE(model.setIsVpnBypassEnabled(0, "/b.exe", true));
    EXPECT_FALSE(model.get(0).value("isVpnBypassEnabled").toBool());
    EXPECT_TRUE(model.get(1).value("isVpnBypassEnabled").toBool());

    // A hint inside the list is no excuse for returning its row: an unknown id gives null.
    row = 1;
    EXPECT_EQ(model.findApp(row, "/nowhere.exe"), nullptr);
    EXPECT_FALSE(model.setIsVpnBypassEnabled(0, "/nowhere.exe", true));
}

TEST_F(ApplicationsList, RolesShowWhatEachKindOfEntryHas)
{
    AppItem container;
    container.kind = AppItem::Container;
    container.appId = "com.example.player";
    container.name = "Player";
    AppItem published = container;
    published.appId = "com.example.editor";
    published.name = "Editor";
    published.publisher = "Example Ltd";
    VELAppIconsCache::instance().addIconInfo("/x.exe", "/x.exe");
    model.addOrUpdateApp(container);
    model.addOrUpdateApp(published);
    model.addOrUpdateApp(app("x", "/x.exe"));

    // "Editor" sorts before "Player" and "x", so the entry added second comes first. The extra
    // text is the publisher if there is one, otherwise the container's id or the traditional
    // application's path.
    EXPECT_EQ(column("extraAppInfo"), QStringList({"Example Ltd", "com.example.player", "/x.exe"}));
    EXPECT_EQ(column("uniqueId"), QStringList({"com.example.editor", "com.example.player", "/x.exe"}));
    EXPECT_TRUE(model.get(2).value("appIcon").toString().startsWith("image://appicons/"));
    EXPECT_TRUE(model.get(1).value("appIcon").toString().isEmpty());
    // Three rows were added, so row 3 is just past the end. The map may still hold role names, but
    // their values must be invalid.
    for (const QVariant& value : model.get(3))
        EXPECT_FALSE(value.isValid());
}

} // namespace
