// How a configuration keeps "DefaultSite", "NearestSite" and
// "AutomaticSelectionEnabled" consistent with the new site list.
#include "engine/provisioning/VELSitesFromConfig.h"
#include "engine/provisioning/tests/MemorySettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

using provisioningtest::MemorySettings;
using json = nlohmann::json;

namespace {

// Feeds generated configurations to VELSitesFromConfig over an in-memory settings store, then
// checks the site list and the three stored selection values. The builder gives each site the same
// filler members with the id doubling as name and dns, so tests tell sites apart by id and spoil
// one by erasing a member. The first test gives each row a fresh store and object. The second
// keeps one object throughout, so its valid list must be loaded before the configurations that are
// meant to leave it alone.
json sitesConfig(const std::vector<std::string>& ids)
{
    json sites = json::array();
    for (const auto& id : ids)
        sites.push_back({{"id", id}, {"name", id}, {"rev-id", "1"}, {"dns", id}, {"continent", "c"}, {"country", "x"},
                         {"latitude", 1}, {"longitude", 2}, {"group", "g"}, {"display-name-short", "s"},
                         {"display-name-long", "l"}, {"display-name-line1", "1"}, {"display-name-line2", "2"}});
    return {{"sites", sites}, {"groups", json::array()}};
}

TEST(ConfigSitesTest, DefaultAndNearestSiteFollowTheList)
{
    struct Row {
        const char* name;
        std::string defaultBefore, nearestBefore; // "-": unset
        json extra;                               // members added to a config of sites A and B
        bool updateNearest;
        // An empty string is not the same as "-": the last row expects both keys to be stored with
        // an empty value.
        std::string defaultAfter, nearestAfter; // "-": unset
        bool automaticSelection;
    };
    // In the third row the nearest site equals the vanished default Z, so it moves to B along with
    // it although updateNearest is false. In the fourth it is C, which is not in the list either,
    // yet it stays because it differs from the old default.
    const std::vector<Row> rows = {
        {"first config takes the nearest site", "-", "-", {{"auto-selection", {{"nearest-site", "B"}}}}, true, "B", "B", true},
        {"kept default survives", "A", "-", {{"auto-selection", {{"nearest-site", "B"}}}}, true, "A", "B", false},
        {"vanished default becomes the nearest, nearest follows", "Z", "Z", {{"auto-selection", {{"nearest-site", "B"}}}}, false, "B", "B", false},
        {"vanished default, unrelated nearest stays", "Z", "C", {{"auto-selection", {{"nearest-site", "B"}}}}, false, "B", "C", false},
        {"backend default without nearest", "-", "-", {{"default", {{"id", "A"}}}}, false, "A", "-", false},
        {"no nearest and no default", "-", "-", json::object(), true, "", "", false},
    };
    for (const auto& row : rows) {
        auto settings = std::make_shared<MemorySettings>();
        if (row.defaultBefore != "-")
            settings->setStringValue("DefaultSite", row.defaultBefore);
        if (row.nearestBefore != "-")
            settings->setStringValue("NearestSite", row.nearestBefore);
        VELSitesFromConfig sites(settings);
        json config = sitesConfig({"A", "B"});
        config.update(row.extra);
        EXPECT_TRUE(sites.updateSitesFromConfig(config, row.updateNearest)) << row.name;
        // The has() check comes first because stringValue alone returns "" both for a missing key
        // and for a stored empty value.
        EXPECT_EQ(settings->has("DefaultSite") ? settings->stringValue("DefaultSite", "") : "-", row.defaultAfter) << row.name;
        EXPECT_EQ(settings->has("NearestSite") ? settings->stringValue("NearestSite", "") : "-", row.nearestAfter) << row.name;
        EXPECT_EQ(settings->boolValue("AutomaticSelectionEnabled", false), row.automaticSelection) << row.name;
    }
}

TEST(ConfigSitesTest, ListsAreReplacedWholeOrNotAtAll)
{
    auto settings = std::make_shared<MemorySettings>();
    VELSitesFromConfig sites(settings);
    ASSERT_TRUE(sites.updateSitesFromConfig(sitesConfig({"A", "B"}), false));

    json badSite = sitesConfig({"C", "D"});
    // The fault sits in the second site, so C has already been read as valid; taking it over would
    // show up as a changed list.
    badSite["sites"][1].erase("dns");
    json badGroup = sitesConfig({"C"});
    badGroup["groups"] = {{{"group", "g"}}};
    for (const json& config : {badSite, badGroup, json{{"sites", sitesConfig({"C"})["sites"]}}, json::array()}) {
        // The call answers true for these configurations too, so its result does not tell whether
        // the list was replaced.
        EXPECT_TRUE(sites.updateSitesFromConfig(config, false)) << config.dump();
        ASSERT_EQ(sites.siteList().size(), 2u) << config.dump();
        EXPECT_EQ(sites.siteList()[1].id, "B");
    }
    EXPECT_EQ(sites.getSiteConfigById("A").dns, "A");
    EXPECT_TRUE(sites.getSiteConfigById("").id.empty());
}

} // namespace
