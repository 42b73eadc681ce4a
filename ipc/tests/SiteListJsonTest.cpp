// Site and group records: the typed getters, the reader with and without the
// required flag, the OpenVPN port sets and the client layout writer.
#include "ipc/VELJsonGetters.h"
#include "ipc/VELSiteListJson.h"
#include "tests/support/LogRecorder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using json = nlohmann::json;

enum class Getter { String, Int, Double };

// One getter call and its outcome as a single text, so values and both kinds of failure fit in the
// same table.
struct GetterCase {
    const char* name;
    const char* object;
    const char* key;
    Getter getter;
    bool required;
    // The value as text, or the start of the error: "missing:" for
    // VELJsonException, "json:" for the library's exceptions.
    std::string expect;
};

// Turns each outcome into text: a plain value, or a prefix that tells which exception type
// arrived. The two catch blocks keep an absent value apart from a failed conversion.
std::string runGetter(const GetterCase& c)
{
    const json object = json::parse(c.object);
    try {
        switch (c.getter) {
        case Getter::String:
            return getJsonString(object, c.key, c.required);
        case Getter::Int:
            return std::to_string(getJsonInt(object, c.key, c.required));
        case Getter::Double:
            // Going through the library's own output keeps the number recognisable as a double: 60
            // read as a double prints as "60.0".
            return json(getJsonDouble(object, c.key, c.required)).dump();
        }
    } catch (const VELJsonException& e) {
        return std::string("missing:") + e.what();
    } catch (const json::exception& e) {
        return std::string("json:") + e.what();
    }
    return "unreachable";
}

TEST(VELJsonGetters, ConvertOrFailAsDocumented)
{
    // With the flag, a holder that is no object counts as lacking the key; without it, the lookup
    // reaches the library, which refuses an array with error 306. A null member does count as
    // present, so it fails in the conversion instead. For integers, 4294967297 is 2^32 + 1, so its
    // low 32 bits give 1, while 1e20 has no integer to truncate to and is refused.
    const std::vector<GetterCase> cases{
        {"text present", R"({"id":"fi"})", "id", Getter::String, true, "fi"},
        {"text absent, required", R"({"id":"fi"})", "name", Getter::String, true, "missing:Missing value name:name"},
        {"text absent, optional", R"({"id":"fi"})", "name", Getter::String, false, ""},
        {"array holder, required", R"([{"id":"fi"}])", "id", Getter::String, true, "missing:Missing value name:id"},
        {"null holder, required", "null", "id", Getter::String, true, "missing:Missing value name:id"},
        {"array holder, optional", R"([])", "id", Getter::String, false,
         "json:[json.exception.type_error.306] cannot use value() with array"},
        {"null member is present", R"({"id":null})", "id", Getter::String, true,
         "json:[json.exception.type_error.302] type must be string, but is null"},
        {"text from number", R"({"id":5})", "id", Getter::String, false,
         "json:[json.exception.type_error.302] type must be string, but is number"},
        {"int from boolean", R"({"port":true})", "port", Getter::Int, true, "1"},
        {"int from float truncates", R"({"port":1194.9})", "port", Getter::Int, true, "1194"},
        {"int from negative float truncates toward zero", R"({"port":-7.9})", "port", Getter::Int, true, "-7"},
        {"int keeps the low 32 bits", R"({"port":4294967297})", "port", Getter::Int, true, "1"},
        {"int from text", R"({"port":"1194"})", "port", Getter::Int, true,
         "json:[json.exception.type_error.302] type must be number, but is string"},
        {"int from float beyond range", R"({"port":1e20})", "port", Getter::Int, true,
         "json:[json.exception.out_of_range.406] number out of range"},
        {"int absent, optional", R"({})", "port", Getter::Int, false, "0"},
        {"double from integer", R"({"latitude":60})", "latitude", Getter::Double, true, "60.0"},
        {"double from boolean", R"({"latitude":false})", "latitude", Getter::Double, true,
         "json:[json.exception.type_error.302] type must be number, but is boolean"},
        {"double absent, required", R"({})", "latitude", Getter::Double, true, "missing:Missing value name:latitude"},
    };
    for (const auto& c : cases) {
        const std::string got = runGetter(c);
        // The library's messages continue past the part quoted in the table, so only the length of
        // the expected text is compared.
        EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.name << ": " << got;
    }
}

TEST(VELJsonGetters, StringOrEmptyNeverFails)
{
    // The default stands in for a wrong type, a null, an absent key and a holder that is no object
    // alike: the number under "b" yields "d", and the null under "c" yields the empty default.
    const json object = json::parse(R"({"a":"x","b":3,"c":null})");
    EXPECT_EQ(getStringOrEmpty(object, "a"), "x");
    EXPECT_EQ(getStringOrEmpty(object, "b", "d"), "d");
    EXPECT_EQ(getStringOrEmpty(object, "c"), "");
    EXPECT_EQ(getStringOrEmpty(object, "z"), "");
    EXPECT_EQ(getStringOrEmpty(json::array(), "a", "d"), "d");
}

const char* kFullSite = R"({"id":"fi-hel","name":"Helsinki 1","rev-id":"r1","dns":"gw.test","continent":"EU",
    "country":"FI","latitude":60.2,"longitude":25.0,"group":"europe","display-name-short":"Hel",
    "display-name-long":"Helsinki","display-name-line1":"Finland","display-name-line2":"Helsinki"})";

// Members in the extra text replace those of the same name and add the others, so one helper can
// both extend a complete site and spoil a single member of it.
json siteWith(const char* extra)
{
    json site = json::parse(kFullSite);
    site.update(json::parse(extra));
    return site;
}

// The parser takes an array, so the site is wrapped in one. The record is returned by value and
// does not depend on the list; a default record stands in when the list came back empty.
VELSiteConfigPriv onlySite(const json& site, bool required)
{
    const auto list = parseSiteConfigs(json::array({site}), required);
    EXPECT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    return list->empty() ? VELSiteConfigPriv() : list->front();
}

TEST(VELSiteListJson, ReadsEveryMemberWithTheFlag)
{
    // The flag id and the nested interface position are added here because the complete site has
    // neither. Distinct values for the two positions reveal a mix-up between them.
    const auto site = onlySite(siteWith(R"({"flag-id":"fi","ui-location":{"latitude":60.1,"longitude":24.9}})"), true);
    EXPECT_EQ(site.id, "fi-hel");
    EXPECT_EQ(site.name, "Helsinki 1");
    EXPECT_EQ(site.revId, "r1");
    EXPECT_EQ(site.dns, "gw.test");
    EXPECT_EQ(site.continent, "EU");
    EXPECT_EQ(site.country, "FI");
    EXPECT_EQ(site.groupId, "europe");
    EXPECT_EQ(site.flagId, "fi");
    EXPECT_EQ(site.displayNameShort, "Hel");
    EXPECT_EQ(site.displayNameLong, "Helsinki");
    EXPECT_EQ(site.displayNameLine1, "Finland");
    EXPECT_EQ(site.displayNameLine2, "Helsinki");
    EXPECT_DOUBLE_EQ(site.latitude, 60.2);
    EXPECT_DOUBLE_EQ(site.longitude, 25.0);
    EXPECT_DOUBLE_EQ(site.uiLatitude, 60.1);
    EXPECT_DOUBLE_EQ(site.uiLongitude, 24.9);
    // Without a "vset" there are no port sets, and the extra configuration stays empty with them.
    EXPECT_TRUE(site.openVpnPorts.empty());
    EXPECT_EQ(site.openVpnExtraConfig, "");
}

TEST(VELSiteListJson, RequiredFlagDecidesAboutAbsentMembers)
{
    // A lone id is enough without the flag: texts become empty and coordinates zero. The same
    // object then fails with the flag, which shows that the flag alone makes the difference.
    const json idOnly = json::parse(R"({"id":"x"})");
    const auto site = onlySite(idOnly, false);
    EXPECT_EQ(site.id, "x");
    EXPECT_EQ(site.name, "");
    EXPECT_EQ(site.latitude, 0.0);
    EXPECT_EQ(site.longitude, 0.0);
    EXPECT_TRUE(site.openVpnPorts.empty());

    try {
        parseSiteConfigs(json::array({idOnly}), true);
        ADD_FAILURE() << "no exception";
    } catch (const VELJsonException& e) {
        EXPECT_STREQ(e.what(), "Missing value name:name"); // the first absent key in reading order
    }
    // "flag-id" is optional even with the flag.
    EXPECT_EQ(onlySite(json::parse(kFullSite), true).flagId, "");
    // A wrong type fails with or without the flag.
    EXPECT_THROW(parseSiteConfigs(json::array({siteWith(R"({"group":1})")}), false), json::type_error);
}

TEST(VELSiteListJson, PortSetsFollowTheV2Entries)
{
    struct PortCase {
        const char* name;
        const char* vset;
        std::vector<VELSiteOpenVpnPort> ports;
        bool extraOption;
    };
    // The three numbers of a port set are the UDP port, the TCP port and the fragment size, with
    // zero for what does not apply. A UDP entry on 1194 with fragment 1300 gives {1194, 0, 1300};
    // a TCP entry on 443 gives {0, 443, 0}, whatever fragment it names. Each usable entry makes
    // its own set, in the order sent.
    const std::vector<PortCase> cases{
        {"udp with fragment and tcp",
         R"({"v2":[{"proto":"udp","port":1194,"fragment":1300},{"proto":"tcp","port":443}]})",
         {{1194, 0, 1300}, {0, 443, 0}}, true},
        {"udp without fragment", R"({"v2":[{"proto":"udp","port":53}]})", {{53, 0, 0}}, true},
        {"tcp ignores fragment", R"({"v2":[{"proto":"tcp","port":443,"fragment":1300}]})", {{0, 443, 0}}, true},
        {"protocol under the older name prot",
         R"({"v2":[{"prot":"udp","port":1194,"fragment":1300},{"prot":"tcp","port":443}]})",
         {{1194, 0, 1300}, {0, 443, 0}}, true},
        {"proto wins over prot", R"({"v2":[{"proto":"tcp","prot":"udp","port":443}]})", {{0, 443, 0}}, true},
        {"empty v2", R"({"v2":[]})", {}, false},
        {"v2 not an array", R"({"v2":{"proto":"udp"}})", {}, false},
        {"vset not an object", R"([{"v2":[]}])", {}, false},
        {"no v2", R"({"v1":[{"proto":"udp","port":1}]})", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json site = json::parse(kFullSite);
        site["vset"] = json::parse(c.vset);
        // The ports must come out the same either way: a missing fragment or a malformed "vset" is
        // no error even when members are required.
        for (bool required : {false, true}) {
            const auto record = onlySite(site, required);
            EXPECT_EQ(record.openVpnPorts, c.ports);
            // The fallback cipher option accompanies port sets and is absent when the site has
            // none.
            EXPECT_EQ(record.openVpnExtraConfig, c.extraOption ? "data-ciphers-fallback AES-128-CBC" : "");
        }
    }
}

// An entry openvpn could not use is dropped, with a log line naming the
// site; the site's other entries stay, in order.
TEST(VELSiteListJson, UnusableOpenVpnEntriesAreDroppedNamingTheSite)
{
    struct DropCase {
        const char* name;
        const char* v2;
        std::vector<VELSiteOpenVpnPort> kept;
    };
    // Protocol names are matched in lower case only, and ports must lie between 1 and 65535. The
    // rows sit on both edges: 0 and 65536 are dropped, 1 and 65535 are kept. The bad entry comes
    // first in some rows and last in another, so dropping must not stop the reading.
    const std::vector<DropCase> cases{
        {"upper-case protocol", R"([{"proto":"TCP","port":443},{"proto":"udp","port":1194}])", {{1194, 0, 0}}},
        {"unknown protocol", R"([{"proto":"udp","port":1194},{"proto":"icmp","port":443}])", {{1194, 0, 0}}},
        {"port 0", R"([{"proto":"tcp","port":0},{"proto":"tcp","port":443}])", {{0, 443, 0}}},
        {"negative port", R"([{"proto":"udp","port":-1194,"fragment":1300},{"proto":"tcp","port":1}])", {{0, 1, 0}}},
        {"port above 65535", R"([{"proto":"udp","port":65536},{"proto":"tcp","port":65535}])", {{0, 65535, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json site = json::parse(kFullSite);
        site["vset"] = {{"v2", json::parse(c.v2)}};
        for (bool required : {false, true}) {
            // A fresh recorder for each pass keeps the count at one; a shared one would add up the
            // lines of both passes.
            testsupport::LogRecorder log;
            const auto record = onlySite(site, required);
            EXPECT_EQ(record.openVpnPorts, c.kept);
            // One surviving entry is enough for the site to keep its extra option.
            EXPECT_EQ(record.openVpnExtraConfig, kVELSiteOpenVpnExtraConfig);
            EXPECT_EQ(log.count("OpenVPN entry of site fi-hel dropped"), 1u) << log.text();
        }
    }
}

// A site whose every entry was dropped has nothing to connect with: it is
// left out of the list (so it cannot be chosen); its neighbours stay as sent.
TEST(VELSiteListJson, ASiteLeftWithoutEntriesIsLeftOutOfTheList)
{
    json sites = json::array();
    for (const char* id : {"first", "broken", "last"}) {
        json site = json::parse(kFullSite);
        site["id"] = id;
        // The array is spelled out because the library chooses between object and array by the
        // shape of bare braces.
        site["vset"] = {{"v2", json::array({{{"proto", "udp"}, {"port", 1194}}})}};
        sites.push_back(site);
    }
    // Both entries are unusable for different reasons, a zero port and an unknown protocol. That
    // makes two log lines for the entries and one warning for the site.
    sites[1]["vset"]["v2"] = json::parse(R"([{"proto":"udp","port":0},{"proto":"sctp","port":443}])");
    for (bool required : {false, true}) {
        testsupport::LogRecorder log;
        const auto list = parseSiteConfigs(sites, required);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0].id, "first");
        EXPECT_EQ((*list)[1].id, "last");
        EXPECT_EQ((*list)[1].openVpnPorts, (std::vector<VELSiteOpenVpnPort>{{1194, 0, 0}}));
        EXPECT_EQ(log.count("OpenVPN entry of site broken dropped"), 2u) << log.text();
        EXPECT_TRUE(log.contains(OM::LogWarning, "Site broken left out")) << log.text();
    }
    // A site without entries from the start (an empty "v2" or none) stays.
    json plain = json::parse(kFullSite);
    // What removes a site is losing all its entries, not having none: this one has an empty "v2",
    // its companion has no "vset", and both are kept.
    plain["vset"] = {{"v2", json::array()}};
    EXPECT_EQ(parseSiteConfigs(json::array({plain, json::parse(kFullSite)}), true)->size(), 2u);
}

TEST(VELSiteListJson, V2ElementThatIsNotAnObject)
{
    // The number 5 cannot hold a "proto" member. With the flag this shows up as a missing value;
    // without it the lookup itself fails with the library's type error.
    const json site = siteWith(R"({"vset":{"v2":[5]}})");
    EXPECT_THROW(parseSiteConfigs(json::array({site}), false), json::type_error);
    try {
        parseSiteConfigs(json::array({site}), true);
        ADD_FAILURE() << "no exception";
    } catch (const VELJsonException& e) {
        EXPECT_STREQ(e.what(), "Missing value name:proto");
    }
}

TEST(VELSiteListJson, ArraysSkipNonObjectsAndAbsentArraysGiveNoList)
{
    // The number, the text and the empty array among the sites are passed over, leaving "a" and
    // "b", so index 1 is "b". They are skipped even where members are required, as the groups show
    // with 7.
    const json event = json::parse(R"({"sites":[1,"x",{"id":"a"},[],{"id":"b"}],"groups":[{"group":"g","display-name":"G"},7]})");
    const auto sites = parseSitesFromJson(event, false);
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 2u);
    EXPECT_EQ((*sites)[1].id, "b");
    const auto groups = parseSiteGroupsFromJson(event, true);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].displayName, "G");

    // A null list means no array was sent, which a caller can tell apart from an array that was
    // sent empty.
    EXPECT_FALSE(parseSitesFromJson(json::parse(R"({"groups":[]})"), false));
    EXPECT_FALSE(parseSitesFromJson(json::parse(R"({"sites":{}})"), false));
    EXPECT_FALSE(parseSiteGroupsFromJson(json::parse(R"([])"), false));
    // An object in the array gets no such leniency: without its display name the whole call
    // throws.
    EXPECT_THROW(parseSiteGroups(json::parse(R"([{"group":"g"}])"), true), VELJsonException);
}

TEST(VELSiteListJson, DisplayPositionPrefersTheUiCoordinateUnlessZero)
{
    struct Case {
        double lat, lon, uiLat, uiLon, wantLat, wantLon;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Latitude and longitude are chosen separately. In the first row the zero interface latitude
    // falls back to 60.2 while the longitude 24.9 is used. Negative zero compares equal to zero,
    // so it falls back as well.
    for (const Case& c : std::vector<Case>{{60.2, 25.0, 0.0, 24.9, 60.2, 24.9},
                                           {60.2, 25.0, 0.0, 0.0, 60.2, 25.0},
                                           {60.2, 25.0, -0.0, 10.0, 60.2, 10.0},
                                           {1.0, 2.0, 3.0, 4.0, 3.0, 4.0}}) {
        VELSiteConfigPriv site;
        site.latitude = c.lat;
        site.longitude = c.lon;
        site.uiLatitude = c.uiLat;
        site.uiLongitude = c.uiLon;
        EXPECT_EQ(getDisplayLatitude(site), c.wantLat);
        EXPECT_EQ(getDisplayLongitude(site), c.wantLon);
    }
    VELSiteConfigPriv site;
    site.latitude = 5.0;
    site.uiLatitude = nan;
    // NaN compares unequal to zero, so it counts as a set coordinate and wins over 5.0. A writer
    // must therefore cope with it.
    EXPECT_TRUE(std::isnan(getDisplayLatitude(site)));
    json object;
    writeSiteListJson(object, {site}, {});
    // The library writes NaN as null.
    EXPECT_NE(object.dump().find(R"("latitude":null)"), std::string::npos) << object.dump();
}

TEST(VELSiteListJson, WriterCarriesTheClientMembersOnlyAndReadsBack)
{
    std::vector<VELSiteConfigPriv> sites(3);
    for (int i = 0; i < 3; ++i) {
        auto& s = sites[i];
        s.id = "site" + std::to_string(i);
        s.groupId = "g";
        // The middle site has no flag, to show that an empty text is still written as a member
        // instead of being left out.
        s.flagId = i == 1 ? "" : "f";
        s.revId = "r";
        s.displayNameShort = "short";
        s.displayNameLong = "long";
        s.displayNameLine1 = "l1";
        s.displayNameLine2 = "l2";
        s.latitude = 10.5;
        s.longitude = 20.25;
        // Only the interface longitude is set, so the written position mixes both sources:
        // latitude 10.5 from the site, longitude 21.0 from the interface.
        s.uiLongitude = 21.0;
        s.name = "secret gateway name";
        s.dns = "gw.test";
        s.openVpnPorts = {{1194, 0, 1300}};
        s.openVpnExtraConfig = kVELSiteOpenVpnExtraConfig;
    }
    // The writer replaces the text under "sites" and leaves the unrelated "status" alone, so it
    // can fill an object that already carries other members.
    json object = {{"status", "updated"}, {"sites", "old"}};
    writeSiteListJson(object, sites, {{"g", "Group"}});
    EXPECT_EQ(object["status"], "updated");
    EXPECT_EQ(object["sites"].size(), 3u);
    EXPECT_EQ(object["sites"][2]["id"], "site2");
    EXPECT_EQ(object["sites"][1]["flag-id"], "");
    // Ten members: id, group, flag and revision, the four display names, and the two coordinates.
    // A new member in the client layout must be counted here too.
    EXPECT_EQ(object["sites"][0].size(), 10u);
    EXPECT_FALSE(object["sites"][0].contains("dns"));
    EXPECT_FALSE(object["sites"][0].contains("vset"));
    EXPECT_EQ(object["groups"], json::parse(R"([{"display-name":"Group","group":"g"}])"));

    // Reading must be lenient, since the client layout leaves out the gateway name and other
    // members that the flag would demand.
    const auto back = parseSitesFromJson(object, false);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    const auto& s = (*back)[0];
    EXPECT_EQ(s.id, "site0");
    EXPECT_EQ(s.groupId, "g");
    EXPECT_EQ(s.flagId, "f");
    EXPECT_EQ(s.revId, "r");
    EXPECT_EQ(s.displayNameLine2, "l2");
    EXPECT_EQ(s.latitude, 10.5);
    EXPECT_EQ(s.longitude, 21.0); // the display position replaces the position
    // The interface position is not written separately. With it at zero, the display position
    // falls back to the longitude and is again 21.0, so the position shown survives the trip.
    EXPECT_EQ(s.uiLongitude, 0.0);
    EXPECT_EQ(s.name, "");
    EXPECT_TRUE(s.openVpnPorts.empty());

    json fresh; // null becomes an object
    writeSiteListJson(fresh, {}, {});
    // Both arrays are present even when empty, and the library's default object sorts its keys,
    // hence groups before sites.
    EXPECT_EQ(fresh.dump(), R"({"groups":[],"sites":[]})");
}

} // namespace
