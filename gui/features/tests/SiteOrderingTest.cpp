// The location list's order: the comparator is a strict weak ordering on
// real lists (the selected site's rows never go before themselves or each
// other), and whole lists come out in the order an independent python3
// sort key, written from the same rules, gives. Also where a backend flag
// id may become a file name and a download URL.
#include "gui/features/SiteFlags.h"
#include "gui/features/SiteSortComparator.h"
#include "gui/shell/SiteInfo.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const QString kAutomatic = QStringLiteral("Automatic");
const QString kRecent = QStringLiteral("Recent");

struct SiteSpec {
    const char* id;
    const char* group;
    const char* longName;
};

// Three groups whose names differ in case (code-unit order puts "Asia" and
// "Europe" before "americas"), eight sites, a default site and a recent list
// that holds the default site too.
const std::vector<SiteSpec> kSites = {
    {"de", "Europe", "Germany"},      {"fi", "Europe", "Finland"},  {"se", "Europe", "Sweden"},
    {"us-ny", "americas", "New York"}, {"us-la", "americas", "Los Angeles"}, {"ca", "americas", "Canada"},
    {"jp", "Asia", "Japan"},          {"sg", "Asia", "Singapore"},
};
const std::vector<std::string> kRecentIds = {"sg", "fi", "de"};

// Rows as the list build makes them: the default site's automatic row, a
// regular row per site, a recent row per recently used site.
std::vector<std::unique_ptr<SiteInfo>> makeRows(const std::vector<SiteSpec>& sites, const QString& defaultId,
                                                const std::vector<std::string>& recent)
{
    std::vector<std::unique_ptr<SiteInfo>> rows;
    bool automaticMade = false;
    for (const SiteSpec& site : sites) {
        const QString id = QString::fromUtf8(site.id);
        auto add = [&](const QString& group, bool automatic, bool isRecent) {
            rows.push_back(std::make_unique<SiteInfo>(id, id, group, id, QString::fromUtf8(site.longName), 0.f, 0.f,
                                                      QString(), QString(), automatic, isRecent));
        };
        bool isDefault = id == defaultId;
        if (isDefault && !automaticMade) {
            add(kAutomatic, true, false);
            automaticMade = true;
            isDefault = false;
        }
        add(QString::fromUtf8(site.group), isDefault, false);
        for (const std::string& recentId : recent)
            if (recentId == site.id)
                add(kRecent, isDefault, true);
    }
    return rows;
}

json orderOf(const std::vector<std::unique_ptr<SiteInfo>>& rows)
{
    json order = json::array();
    for (const auto& row : rows)
        order.push_back({row->id().toStdString(), row->localizedGroup().toStdString()});
    return order;
}

json pythonOrder(const std::vector<std::unique_ptr<SiteInfo>>& rows, const QString& siteId, bool preferAutomatic,
                 const std::vector<std::string>& recent)
{
    json job = {{"siteId", siteId.toStdString()},
                {"preferAutomatic", preferAutomatic},
                {"recent", recent},
                {"automaticHeading", kAutomatic.toStdString()},
                {"recentHeading", kRecent.toStdString()},
                {"rows", json::array()}};
    for (const auto& row : rows)
        job["rows"].push_back({{"id", row->id().toStdString()},
                               {"group", row->localizedGroup().toStdString()},
                               {"long", row->displayNameLong().toStdString()},
                               {"automatic", row->automatic()}});
    const auto result = testsupport::run({"/usr/bin/python3", OMVPN_SITE_ORDER}, job.dump());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return json::parse(result.out, nullptr, false);
}

struct OrderCase {
    const char* name;
    const char* defaultId;  // "" for no automatic row
    const char* selectedId;
    bool preferAutomatic;
    std::vector<SiteSpec> extraSites;
};

// The case's name stands for it in test listings.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class SiteOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SiteOrder, MatchesIndependentOrderAndIsAStrictOrdering)
{
    const OrderCase& c = GetParam();
    std::vector<SiteSpec> sites = kSites;
    sites.insert(sites.end(), c.extraSites.begin(), c.extraSites.end());
    auto rows = makeRows(sites, QString::fromUtf8(c.defaultId), kRecentIds);
    const json expected = pythonOrder(rows, QString::fromUtf8(c.selectedId), c.preferAutomatic, kRecentIds);

    // The top group and site as the sort picks them, for the pairwise check.
    QString topGroup;
    QString topSite;
    for (const auto& row : rows)
        if (topGroup.isEmpty() && row->id() == QString::fromUtf8(c.selectedId) && row->automatic() == c.preferAutomatic) {
            topGroup = row->localizedGroup();
            topSite = row->id();
        }
    for (const auto& row : rows)
        if (topGroup.isEmpty() && row->automatic()) {
            topGroup = row->localizedGroup();
            topSite = row->id();
        }
    const SiteSortComparator less(topGroup, topSite, kRecentIds, kAutomatic, kRecent);
    for (const auto& a : rows) {
        EXPECT_FALSE(less(*a, *a)) << a->id().toStdString() << " in " << a->localizedGroup().toStdString();
        for (const auto& b : rows)
            EXPECT_FALSE(less(*a, *b) && less(*b, *a))
                << a->id().toStdString() << "/" << a->localizedGroup().toStdString() << " and "
                << b->id().toStdString() << "/" << b->localizedGroup().toStdString();
    }

    SiteSortComparator::sortRows(rows, QString::fromUtf8(c.selectedId), c.preferAutomatic, kRecentIds, kAutomatic,
                                 kRecent);
    EXPECT_EQ(orderOf(rows), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SiteOrder,
    ::testing::Values(
        // The automatic entry selected: its site also leads its own group.
        OrderCase{"AutomaticSelected", "se", "se", true, {}},
        // An ordinary site selected: its group follows the headings' groups.
        OrderCase{"OrdinarySelected", "se", "us-ny", false, {}},
        // The selected site is recently used too: its regular and recent
        // rows both carry its id, and the regular one picks the top group.
        OrderCase{"RecentSiteSelected", "se", "fi", false, {}},
        // Nothing selected and no automatic row: groups purely by name.
        OrderCase{"NothingSelected", "", "", false, {}},
        // Two sites share the default id: one automatic row, and the second
        // site's rows are automatic ones in its group.
        OrderCase{"SharedDefaultId", "se", "se", true, {{"se", "Europe", "Sweden North"}}},
        // A backend group named like the recent heading joins the recent
        // group and is ordered by the recent list.
        OrderCase{"GroupNamedLikeRecentHeading", "se", "se", true, {{"sg", "Recent", "Singapore 2"}}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(SiteOrderRecent, FollowsTheListAndLeavesUnlistedIdsUnordered)
{
    const auto rows = makeRows(kSites, QString(), kRecentIds);
    const SiteSortComparator order(QString(), QString(), kRecentIds, kAutomatic, kRecent);
    auto find = [&](const char* id) -> const SiteInfo& {
        for (const auto& row : rows)
            if (row->id() == QLatin1String(id))
                return *row;
        throw std::runtime_error(id);
    };
    EXPECT_TRUE(order.compareRecent(find("sg"), find("de")));
    EXPECT_FALSE(order.compareRecent(find("de"), find("sg")));
    EXPECT_FALSE(order.compareRecent(find("fi"), find("fi")));
    EXPECT_FALSE(order.compareRecent(find("sg"), find("jp")));
    EXPECT_FALSE(order.compareRecent(find("jp"), find("sg")));
}

TEST(SiteFlagNames, OnlyPlainIdsBecomeFileNamesAndUrls)
{
    const QString base = QStringLiteral("https://backend.test:8443");
    struct Case {
        const char* flagId;
        const char* fileName;  // "" when refused
    };
    for (const Case& c : std::vector<Case>{{"FI", "flag_fi.png"},
                                           {"us-ny_2.v1", "flag_us-ny_2.v1.png"},
                                           {"", ""},
                                           {".", ""},
                                           {"..", ""},
                                           {"../../etc/passwd", ""},
                                           {"a/b", ""},
                                           {"a\\b", ""},
                                           {"a b", ""},
                                           {"fi?x=1", ""},
                                           {"fi#x", ""},
                                           {"%2e%2e", ""},
                                           {"\xc3\xa9", ""}}) {
        const QString id = QString::fromUtf8(c.flagId);
        EXPECT_EQ(siteflags::flagFileName(id).toStdString(), c.fileName) << c.flagId;
        const QString url = siteflags::flagDownloadUrl(base, id);
        if (*c.fileName)
            EXPECT_EQ(url, base + QStringLiteral("/vel-data/0/flags/globe/0/128x128/") + id + QStringLiteral(".png"));
        else
            EXPECT_TRUE(url.isEmpty()) << c.flagId << " gave " << url.toStdString();
    }
    EXPECT_TRUE(siteflags::flagDownloadUrl(QString(), QStringLiteral("fi")).isEmpty());
}

} // namespace
