// The menu and location models as QML sees them: Qt's own model checker
// watches every change, and the tables pin the lookups QML relies on.
#include "gui/shell/MenuListModel.h"
#include "gui/shell/SiteInfo.h"
#include "gui/shell/SiteListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the two list models and SiteInfo directly, without a QML engine: rows go in through the
// add calls, come back through roles, row numbers and lookups, and signal spies count what a view
// would be told. Each test builds its own models, so no rows carry over between tests. Most start
// from the five rows of fill(), and their expected indexes and counts depend on that order. The
// application object is the one thing the whole suite shares.
class ListModels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps a reference to argc and the argv pointer for as long as it lives,
        // so these have to be static; plain locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "list_models_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    // Sites as the controller adds them: automatic entry, a recent entry of a
    // site that is also listed, a site that is only recent.
    void fill(SiteListModel& model)
    {
        // The rows land at fixed indexes: auto 0, recent de1 1, regular de1 2, fi1 3, recent us1
        // 4. The last two constructor arguments are the automatic and recent flags. Inserting or
        // moving a row here shifts the numbers expected by the lookup, count and visibility tests.
        // Nothing in the tests deletes these objects after handing them over.
        model.addSite(new SiteInfo("auto", "", "", "Auto", "Automatic", 0, 0, "", "", true, false));
        model.addSite(new SiteInfo("de1", "DE", "Europe", "Frankfurt", "Germany - Frankfurt", 50.1f, 8.7f, "Germany",
                                   "Frankfurt", false, true));
        model.addSite(new SiteInfo("de1", "DE", "Europe", "Frankfurt", "Germany - Frankfurt", 50.1f, 8.7f, "Germany",
                                   "Frankfurt", false, false));
        model.addSite(new SiteInfo("fi1", "fi", "Europe", "Helsinki", "Finland", 60.2f, 24.9f, "Finland", "", false,
                                   false));
        model.addSite(new SiteInfo("us1", "us", "Americas", "New York", "USA - New York", 40.7f, -74.0f, "USA",
                                   "New York", false, true));
    }
};

TEST_F(ListModels, MenuModelPassesTheModelCheckerAndAnswersItsRoles)
{
    MenuListModel model;
    // The tester hooks into the model's signals and rechecks its consistency at each change. In
    // Fatal mode a violation aborts the whole process instead of failing one expectation. It is
    // declared after the model, so it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.clear();
    EXPECT_EQ(removed.count(), 0) << "an empty menu removes nothing";

    model.addItem({"Settings", "/images/settings.png", true});
    model.addItem({"Quit", "/images/quit.png", false});
    ASSERT_EQ(model.rowCount(), 2);
    const auto names = model.roleNames();
    // Qt::UserRole is 256, so the menu's roles begin at UserRole + 1. With plain numbers here, a
    // renumbering inside the model fails the test.
    EXPECT_EQ(names.value(257), "name");
    EXPECT_EQ(names.value(258), "src");
    EXPECT_EQ(names.value(259), "itemEnabled");
    EXPECT_EQ(model.data(model.index(1), 257).toString(), "Quit");
    EXPECT_EQ(model.data(model.index(1), 258).toString(), "/images/quit.png");
    EXPECT_EQ(model.data(model.index(0), 259), QVariant(true));
    // 256 and 260 sit directly on either side of the menu's range of 257 to 259; a role the model
    // does not know must give an invalid QVariant, not an empty string.
    EXPECT_FALSE(model.data(model.index(0), 256).isValid());
    EXPECT_FALSE(model.data(model.index(0), 260).isValid());

    model.clear();
    ASSERT_EQ(removed.count(), 1) << "all rows go in one removal";
    // The arguments of rowsRemoved are parent, first and last, with last inclusive: two rows
    // removed together give 0 and 1.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ListModels, SiteModelPassesTheModelCheckerThroughFillVisibilityAndClear)
{
    SiteListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The hidden groups are kept apart from the rows, so a group can be hidden before it has a
    // site. Without rows there is no valid index range for dataChanged to carry.
    model.setGroupVisible("Europe", false);
    EXPECT_EQ(changed.count(), 0) << "an empty model announces nothing";
    EXPECT_FALSE(model.isGroupVisible("Europe")) << "the hidden list changed all the same";
    // Made visible again so that the hide after the fill is a real change.
    model.setGroupVisible("Europe", true);

    fill(model);
    ASSERT_EQ(model.rowCount(), 5);
    model.setGroupVisible("Europe", false);
    // The spy has been listening since before the fill, so a count of one also shows that adding
    // rows emits no dataChanged.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    // The range runs from the first to the last row, 0 to 4, although only rows 1 to 3 belong to
    // Europe.
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 4);
    EXPECT_TRUE(changed.at(0).at(2).value<QVector<int>>().isEmpty()) << "all roles";

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.clear();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.getItemCount(), 0);
}

TEST_F(ListModels, SiteRolesAndGet)
{
    SiteListModel model;
    fill(model);
    const std::vector<std::pair<int, const char*>> roles = {
        {257, "id"},    {258, "latitude"},  {259, "longitude"}, {260, "automatic"}, {261, "flagImage"},
        {262, "group"}, {263, "nameShort"}, {264, "nameLong"},  {265, "nameLine1"}, {266, "nameLine2"}};
    const auto names = model.roleNames();
    // The loop below only looks up the listed names; comparing the sizes catches an extra role,
    // including Qt's default ones such as display.
    EXPECT_EQ(names.size(), static_cast<int>(roles.size()));
    for (const auto& [role, name] : roles)
        EXPECT_EQ(names.value(role), QByteArray(name)) << role;

    // Row 2 is the regular de1 entry. The map's keys are the role names, and the flag id DE has
    // already become the lower-case file name.
    const QVariantMap row = model.get(2);
    EXPECT_EQ(row.value("id").toString(), "de1");
    EXPECT_FLOAT_EQ(row.value("latitude").toFloat(), 50.1f);
    EXPECT_FLOAT_EQ(row.value("longitude").toFloat(), 8.7f);
    EXPECT_EQ(row.value("automatic"), QVariant(false));
    EXPECT_EQ(row.value("flagImage").toString(), "/images/flags/flag_de.png");
    EXPECT_EQ(row.value("group").toString(), "Europe");
    EXPECT_EQ(row.value("nameShort").toString(), "Frankfurt");
    EXPECT_EQ(row.value("nameLong").toString(), "Germany - Frankfurt");
    EXPECT_EQ(row.value("nameLine1").toString(), "Germany");
    EXPECT_EQ(row.value("nameLine2").toString(), "Frankfurt");

    // -1 and 5 are the nearest rows outside 0 to 4. get() still returns all ten keys, each with an
    // invalid value, while getItem() returns null.
    for (int outside : {-1, 5}) {
        const QVariantMap none = model.get(outside);
        EXPECT_EQ(none.size(), 10);
        for (const QVariant& value : none)
            EXPECT_FALSE(value.isValid()) << outside;
        EXPECT_EQ(model.getItem(outside), nullptr) << outside;
    }
    EXPECT_FALSE(model.data(model.index(0), 256).isValid());
    EXPECT_FALSE(model.data(model.index(0), 267).isValid());

    // getItem() hands out a separate object without a parent, so Qt will not delete it; the
    // unique_ptr does.
    std::unique_ptr<SiteInfo> copy(model.getItem(4));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->parent(), nullptr) << "the caller owns the copy";
    EXPECT_EQ(copy->id(), "us1");
    EXPECT_TRUE(copy->recent());
    EXPECT_EQ(copy->displayNameLine2(), "New York");
}

TEST_F(ListModels, IndexBySiteIdTable)
{
    SiteListModel model;
    fill(model);
    struct Row {
        const char* name;
        const char* id;
        bool automatic;
        bool preferRecent;
        int expected;
    };
    // de1 stands at 1 as recent and at 2 as regular, so the preference alone decides between them.
    // The fallback works one way: fi1 has no recent entry and is still found at 3 when recent is
    // preferred, but us1, which is only recent, gives -1 without the preference. The automatic
    // flag has to match in either case.
    const Row rows[] = {
        {"recent entry wins when preferred", "de1", false, true, 1},
        {"regular entry without preference", "de1", false, false, 2},
        {"only recent, not preferred", "us1", false, false, -1},
        {"only recent, preferred", "us1", false, true, 4},
        {"only regular, preferred falls back", "fi1", false, true, 3},
        {"automatic flag must match", "auto", false, false, -1},
        {"automatic entry", "auto", true, false, 0},
        {"automatic entry, recent preferred falls back", "auto", true, true, 0},
        {"unknown site", "se1", false, true, -1},
        {"ids compare exactly", "DE1", false, false, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(model.getItemIndexBySiteId(row.id, row.automatic, row.preferRecent), row.expected) << row.name;

    EXPECT_EQ(model.currentAutomaticSiteIndex(), 0);
    SiteListModel withoutAutomatic;
    withoutAutomatic.addSite(new SiteInfo("fi1", "fi", "Europe", "Helsinki", "", 0, 0, "", "", false, false));
    EXPECT_EQ(withoutAutomatic.currentAutomaticSiteIndex(), -1);
}

TEST_F(ListModels, GroupCountsAndVisibilityTable)
{
    SiteListModel model;
    fill(model);
    // Rows are counted, not distinct sites: de1 counts twice and fi1 once, giving 3. The result is
    // text, and the group name must match in case.
    EXPECT_EQ(model.getNumberOfSitesInGroup("Europe"), "3");
    EXPECT_EQ(model.getNumberOfSitesInGroup("Americas"), "1");
    EXPECT_EQ(model.getNumberOfSitesInGroup("Asia"), "0");
    EXPECT_EQ(model.getNumberOfSitesInGroup("europe"), "0");

    // Each step: (group, visible) then the visibility of Europe, europe, Americas.
    struct Step {
        const char* group;
        bool visible;
        bool europe, lowerEurope, americas;
    };
    // The steps run on one model and build on each other, so their order matters. After the third
    // step Europe and Americas are both hidden; the fourth shows Europe and leaves Americas
    // hidden.
    const Step steps[] = {
        {"Europe", false, false, true, true},
        {"Europe", false, false, true, true},  // hidden twice
        {"Americas", false, false, true, false},
        {"Europe", true, true, true, false},   // one show removes both occurrences
        {"europe", false, true, false, false}, // case matters
        {"Americas", true, true, false, true},
    };
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    int n = 0;
    for (const Step& step : steps) {
        model.setGroupVisible(step.group, step.visible);
        EXPECT_EQ(model.isGroupVisible("Europe"), step.europe) << "step " << n;
        EXPECT_EQ(model.isGroupVisible("europe"), step.lowerEurope) << "step " << n;
        EXPECT_EQ(model.isGroupVisible("Americas"), step.americas) << "step " << n;
        ++n;
    }
    // Six steps give six signals, including the repeated hide and the hide of europe, which
    // matches no row.
    EXPECT_EQ(changed.count(), n) << "every change makes QML read the rows again";
}

TEST_F(ListModels, FlagImagesFromTheResources)
{
    SiteInfo upper("de1", "DE", "", "", "", 0, 0, "", "", false, false);
    EXPECT_EQ(upper.flagImage(), "/images/flags/flag_de.png") << "an upper-case flag id finds the lower-case file";
    EXPECT_TRUE(upper.hasFlagImage());

    SiteInfo unknown("xx1", "XX", "", "", "", 0, 0, "", "", false, false);
    EXPECT_EQ(unknown.flagImage(), SiteInfo::kNilFlagImage);
    EXPECT_FALSE(unknown.hasFlagImage());

    SiteInfo plain;
    EXPECT_EQ(plain.flagImage(), SiteInfo::kNilFlagImage);
    EXPECT_FALSE(plain.automatic());
    EXPECT_FALSE(plain.recent());
    EXPECT_TRUE(plain.id().isEmpty());

    QSignalSpy flagChanged(&unknown, &SiteInfo::flagImageChanged);
    unknown.setFlagImage("/cache/flags/xx.png");
    // The test creates no file at this path; setting it is enough for hasFlagImage() to turn true.
    EXPECT_TRUE(unknown.hasFlagImage());
    EXPECT_EQ(unknown.flagImage(), "/cache/flags/xx.png");
    unknown.setFlagImage("/cache/flags/xx.png");
    EXPECT_EQ(flagChanged.count(), 1) << "only a new path is announced";

    // The copy must take over the path that was set. Working it out again from the flag id XX
    // would give the nil image.
    SiteInfo copy(unknown);
    EXPECT_EQ(copy.flagImage(), "/cache/flags/xx.png");
    EXPECT_TRUE(copy.hasFlagImage());
    EXPECT_EQ(copy.id(), "xx1");
}

// QML reads the properties by name; each reads its own field.
TEST_F(ListModels, SitePropertiesForQml)
{
    SiteInfo site("fi1", "FI", "Europe", "Helsinki", "Finland - Helsinki", 60.2f, 24.9f, "Finland", "Helsinki", false,
                  true);
    const std::vector<std::pair<const char*, QVariant>> rows = {
        {"id", "fi1"},
        {"flagId", "FI"},
        {"flagImage", SiteInfo::kNilFlagImage},
        {"localizedGroup", "Europe"},
        {"displayNameShort", "Helsinki"},
        {"displayNameLong", "Finland - Helsinki"},
        {"displayNameLine1", "Finland"},
        {"displayNameLine2", "Helsinki"},
        {"automatic", false},
        {"recent", true},
    };
    // property() looks names up at run time and returns an invalid QVariant for an unknown one, so
    // a renamed property fails here rather than at compile time.
    for (const auto& [name, value] : rows)
        EXPECT_EQ(site.property(name), value) << name;
}

} // namespace
