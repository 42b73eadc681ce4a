// The SDK's value classes: the site-list change rule, display coordinates,
// lookups out of range, the bypass list's editing rules, the telemetry
// event's null texts, and deep copies.
#include "sdk/OmVpnValueAccess.h"

#include "cruntime/sdk/VELBypassAppInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace OmVpnSDK;

namespace {

// Fills the SDK's value objects through OmVpnValueAccess and reads them back through their
// getters. The update calls return whether they changed the object, and the tests check that
// answer together with the contents left behind. Site records come from the two builders here,
// where the short name follows from the id, so "ch" gets "ch-short". Each test makes its own
// objects, so none depends on another having run.
VELSiteConfigPriv site(const std::string& id, const std::string& rev, const std::string& longName)
{
    VELSiteConfigPriv record;
    record.id = id;
    record.revId = rev;
    record.displayNameLong = longName;
    record.displayNameShort = id + "-short";
    return record;
}

// The tests edit and read these records by position, so their order matters. Each call returns a
// fresh vector, which keeps one row's edit out of the others.
std::vector<VELSiteConfigPriv> baseSites()
{
    return {site("ch", "r1", "Switzerland"), site("de", "r1", "Germany"), site("jp", "r3", "Japan")};
}

TEST(SiteList, ChangeRules)
{
    struct Row {
        const char* name;
        std::vector<VELSiteConfigPriv> update;
        bool changed;
    };
    auto secondLongName = baseSites();
    secondLongName[1].displayNameLong = "Deutschland";
    auto firstLongName = baseSites();
    firstLongName[0].displayNameLong = "Schweiz";
    auto newRevision = baseSites();
    newRevision[2].revId = "r4";
    auto reordered = baseSites();
    std::swap(reordered[0], reordered[1]);
    auto shorter = baseSites();
    shorter.pop_back();
    auto otherShortName = baseSites();
    otherShortName[0].displayNameShort = "CH!";
    // The rows pin down what counts as a change: the number of sites, their order, a revision id,
    // or the long name of the first site. A new long name further down, or a new short name, is
    // ignored when nothing else differs.
    const Row rows[] = {
        {"identical", baseSites(), false},
        {"second site's long name alone", secondLongName, false},
        {"short name alone", otherShortName, false},
        {"first site's long name", firstLongName, true},
        {"new revision id", newRevision, true},
        {"other order", reordered, true},
        {"one fewer", shorter, true},
        {"empty", {}, true},
    };
    for (const Row& row : rows) {
        SiteList list;
        // Every row starts from a new list, and filling an empty one with three sites is itself a
        // change.
        ASSERT_TRUE(OmVpnValueAccess::updateSiteList(list, baseSites()));
        EXPECT_EQ(OmVpnValueAccess::updateSiteList(list, row.update), row.changed) << row.name;
        // A rejected update must leave the three old sites, while an accepted one takes over the
        // new size: 2 for "one fewer", 0 for "empty".
        ASSERT_EQ(list.numSites(), row.changed ? row.update.size() : baseSites().size()) << row.name;
        // The empty row has no first site, so reading its name would go through a null pointer.
        if (row.changed && !row.update.empty()) {
            EXPECT_EQ(std::string(list.getSiteAt(0)->getDisplayNameLong()), row.update[0].displayNameLong);
        }
    }
}

TEST(SiteList, LookupsAndOutOfRange)
{
    SiteList list;
    OmVpnValueAccess::updateSiteList(list, baseSites());
    // The index equal to the count is the first one out of range, and it gives null.
    EXPECT_EQ(list.getSiteAt(list.numSites()), nullptr);
    EXPECT_EQ(list.getSite(nullptr), nullptr);
    EXPECT_EQ(list.getSite("fr"), nullptr);
    ASSERT_NE(list.getSite("de"), nullptr);
    EXPECT_STREQ(list.getSite("de")->getDisplayNameShort(), "de-short");
    // The builder sets no flag id, and the getter still returns an empty text; a null would fail
    // this comparison.
    EXPECT_STREQ(list.getSite("de")->getFlagId(), "");
}

TEST(SiteList, CopiesAreDeepAndFollowTheRule)
{
    SiteList cached;
    OmVpnValueAccess::updateSiteList(cached, baseSites());
    SiteList handedOut(cached);
    // Different addresses show that the copy holds its own Site objects.
    EXPECT_NE(handedOut.getSiteAt(0), cached.getSiteAt(0));
    SiteList assigned;
    assigned = cached;
    // The source shrinks to one site after both copies were made, so a copy sharing its storage
    // would no longer show three.
    OmVpnValueAccess::updateSiteList(cached, {site("fr", "r1", "France")});
    EXPECT_EQ(handedOut.numSites(), 3u);
    EXPECT_STREQ(assigned.getSiteAt(2)->getId(), "jp");

    SiteList target;
    EXPECT_TRUE(OmVpnValueAccess::copySiteList(target, assigned));
    // The second copy finds the same sites already in the target and reports no change.
    EXPECT_FALSE(OmVpnValueAccess::copySiteList(target, assigned));
    EXPECT_EQ(target.numSites(), 3u);
}

TEST(Site, UiLocationWinsPerAxisUnlessZero)
{
    struct Row {
        double latitude, longitude, uiLatitude, uiLongitude, shownLatitude, shownLongitude;
    };
    // Each axis is decided alone: a UI position of 46.5 and 0.0 over 47.0 and 8.0 shows 46.5 and
    // 8.0. Zero means not set, so a UI coordinate of exactly 0 cannot be shown over a different
    // base value. The negative row shows that the test is for zero, not for being positive.
    for (const Row& row : {Row{47.0, 8.0, 0.0, 0.0, 47.0, 8.0}, Row{47.0, 8.0, 46.5, 0.0, 46.5, 8.0},
                           Row{47.0, 8.0, 0.0, 7.5, 47.0, 7.5}, Row{47.0, 8.0, -1.0, -2.0, -1.0, -2.0}}) {
        VELSiteConfigPriv record = site("ch", "r1", "Switzerland");
        record.latitude = row.latitude;
        record.longitude = row.longitude;
        record.uiLatitude = row.uiLatitude;
        record.uiLongitude = row.uiLongitude;
        SiteList list;
        OmVpnValueAccess::updateSiteList(list, {record});
        EXPECT_DOUBLE_EQ(list.getSiteAt(0)->getLatitude(), row.shownLatitude);
        EXPECT_DOUBLE_EQ(list.getSiteAt(0)->getLongitude(), row.shownLongitude);
    }
}

TEST(SiteGroupList, ReplacedOnlyWhenAPairDiffers)
{
    SiteGroupList groups;
    EXPECT_TRUE(OmVpnValueAccess::updateSiteGroupList(groups, {{"eu", "Europe"}, {"as", "Asia"}}));
    EXPECT_FALSE(OmVpnValueAccess::updateSiteGroupList(groups, {{"eu", "Europe"}, {"as", "Asia"}}));
    // The ids and the count stay the same here, so the display name alone makes the difference.
    EXPECT_TRUE(OmVpnValueAccess::updateSiteGroupList(groups, {{"eu", "Europa"}, {"as", "Asia"}}));
    EXPECT_STREQ(groups.getSiteGroup("eu")->getDisplayName(), "Europa");
    EXPECT_EQ(groups.getGroupAt(2), nullptr);
    EXPECT_EQ(groups.getSiteGroup(nullptr), nullptr);
}

TEST(NetworkInfoList, AppendAndLookUp)
{
    NetworkInfoList networks;
    OmVpnValueAccess::appendNetwork(networks, "home-wlan0", "Home", "wpa2", true, true, true);
    OmVpnValueAccess::appendNetwork(networks, "eth-eth0", "Wired", "", false, false, false);
    ASSERT_EQ(networks.numNetworks(), 2u);
    // The lookup goes by the first text given to appendNetwork, not by the display name "Home".
    const NetworkInfo* home = networks.getNetwork("home-wlan0");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isTrusted() && home->isWifiNetwork() && home->isConnected());
    EXPECT_FALSE(networks.getNetworkAt(1)->isWifiNetwork());
    EXPECT_EQ(networks.getNetworkAt(2), nullptr);
    EXPECT_EQ(networks.getNetwork(nullptr), nullptr);
}

TEST(VpnBypassAppsList, AddingAndRemoving)
{
    VpnBypassAppsList list;
    EXPECT_FALSE(list.addVpnBypassAppWithPath(nullptr));
    EXPECT_TRUE(list.addVpnBypassAppWithPath("/usr/bin/mail"));
    // A repeated path is refused and leaves the list as it was.
    EXPECT_FALSE(list.addVpnBypassAppWithPath("/usr/bin/mail"));
    // A path and an id of the same text are two entries.
    EXPECT_TRUE(list.addVpnBypassAppWithContainerAppId("/usr/bin/mail"));
    EXPECT_FALSE(list.addVpnBypassAppWithContainerAppId("/usr/bin/mail"));
    ASSERT_EQ(list.numBypassApps(), 2u);
    EXPECT_FALSE(list.getBypassAppAt(0)->isContainerApp());
    EXPECT_TRUE(list.getBypassAppAt(1)->isContainerApp());
    EXPECT_EQ(list.getBypassAppAt(2), nullptr);

    // An equal entry of another list is not this list's entry.
    VpnBypassAppsList other(list);
    // Removal by pointer goes by which object it is: the copy's entry has the same path but is a
    // different object.
    EXPECT_FALSE(list.removeVpnBypassApp(other.getBypassAppAt(0)));
    EXPECT_FALSE(list.removeVpnBypassApp(nullptr));
    EXPECT_EQ(list.numBypassApps(), 2u);

    EXPECT_FALSE(list.removeVpnBypassAppWithPath("/usr/bin/other"));
    // Only the path entry goes. The container entry with the same text stays and moves up to index
    // 0.
    EXPECT_TRUE(list.removeVpnBypassAppWithPath("/usr/bin/mail"));
    ASSERT_EQ(list.numBypassApps(), 1u);
    EXPECT_TRUE(list.getBypassAppAt(0)->isContainerApp());
    EXPECT_TRUE(list.removeVpnBypassApp(list.getBypassAppAt(0)));
    EXPECT_EQ(list.numBypassApps(), 0u);
    // This copy was taken while both entries existed, so emptying the first list does not touch
    // it.
    EXPECT_EQ(other.numBypassApps(), 2u);
    EXPECT_TRUE(other.removeVpnBypassAppWithContainerAppId("/usr/bin/mail"));
    EXPECT_FALSE(other.removeVpnBypassAppWithContainerAppId("/usr/bin/mail"));
}

TEST(VpnBypassAppsList, FilledFromTheEnginesIdentifiers)
{
    VpnBypassAppsList list;
    // The prefix gives the kind, t1_ for a path and t2_ for an app id. "bogus" has no prefix, the
    // bare "t1_" has no text and the last entry repeats the first, so two of the five remain, in
    // order of first appearance.
    const std::vector<std::string> identifiers = {"t1_/usr/bin/zsh", "bogus", "t2_com.example.mail", "t1_",
                                                  "t1_/usr/bin/zsh"};
    EXPECT_TRUE(OmVpnValueAccess::updateBypassAppsList(list, identifiers));
    ASSERT_EQ(list.numBypassApps(), 2u);
    EXPECT_STREQ(list.getBypassAppAt(0)->getAppPath(), "/usr/bin/zsh");
    EXPECT_STREQ(list.getBypassAppAt(1)->getAppId(), "com.example.mail");
    // Writing the list back restores the prefixes, so the result can be fed in again, and the next
    // update then finds no change.
    EXPECT_EQ(OmVpnValueAccess::bypassIdentifiers(list),
              (std::vector<std::string>{"t1_/usr/bin/zsh", "t2_com.example.mail"}));
    EXPECT_FALSE(OmVpnValueAccess::updateBypassAppsList(list, {"t1_/usr/bin/zsh", "t2_com.example.mail"}));
    // The same text as the other kind is a change.
    EXPECT_TRUE(OmVpnValueAccess::updateBypassAppsList(list, {"t2_/usr/bin/zsh", "t2_com.example.mail"}));
    EXPECT_TRUE(list.getBypassAppAt(0)->isContainerApp());

    const auto zsh = VELBypassAppInfo::createFromIpcFormattedIdentifier("t1_/usr/bin/zsh");
    const auto mail = VELBypassAppInfo::createFromIpcFormattedIdentifier("t2_com.example.mail");
    // Entry 0 is by now a container entry while this identifier is a path, and they still match:
    // the text decides here, not the kind. The update above does tell the kinds apart.
    EXPECT_TRUE(OmVpnValueAccess::matchesIdentifier(*list.getBypassAppAt(0), *zsh));
    EXPECT_FALSE(OmVpnValueAccess::matchesIdentifier(*list.getBypassAppAt(0), *mail));
    EXPECT_TRUE(OmVpnValueAccess::matchesIdentifier(*list.getBypassAppAt(1), *mail));
    // An entry with neither a path nor an id matches nothing.
    EXPECT_FALSE(OmVpnValueAccess::matchesIdentifier(VpnBypassAppInfo(), *zsh));
}

TEST(TelemetryEventData, EmptyTextsReadAsNull)
{
    TelemetryEventData error;
    OmVpnValueAccess::setTelemetryEvent(error, "vpnsdk_error_occurred_event", "", "disk full", 2);
    EXPECT_STREQ(error.eventId(), "vpnsdk_error_occurred_event");
    // The empty context set above comes back as null, so callers must check before reading it. The
    // second event shows the same for the error text.
    EXPECT_EQ(error.contextData(), nullptr);
    EXPECT_STREQ(error.errorText(), "disk full");
    EXPECT_EQ(error.errorCategory(), 2);
    TelemetryEventData event;
    OmVpnValueAccess::setTelemetryEvent(event, "opened", "{\"screen\":1}", "", 0);
    EXPECT_EQ(event.errorText(), nullptr);
    EXPECT_STREQ(event.contextData(), "{\"screen\":1}");
}

TEST(EventValues, StatisticsAndMessagesCopyWhole)
{
    ProtectionFeatureStatistics statistics;
    EXPECT_EQ(statistics.getTrackingProtectionBlockedCount(), 0);
    // The first count does not fit in 32 bits: cut down to that width, 5000000000 would come back
    // as 705032704.
    OmVpnValueAccess::setStatistics(statistics, 5000000000LL, 7);
    ProtectionFeatureStatistics copy;
    copy = statistics;
    EXPECT_EQ(copy.getTrackingProtectionBlockedCount(), 5000000000LL);
    EXPECT_EQ(copy.getBrowsingProtectionBlockedCount(), 7);

    ClientMessage message;
    OmVpnValueAccess::setClientMessage(message, "motd-1", "Title", "Text", "More", "https://example.invalid", true);
    ClientMessage copied(message);
    // Overwriting the source after the copy shows that the copy owns its texts and its flag;
    // shared storage would give "motd-2" below.
    OmVpnValueAccess::setClientMessage(message, "motd-2", "", "", "", "", false);
    EXPECT_EQ(OmVpnValueAccess::motdId(copied), "motd-1");
    EXPECT_STREQ(copied.getLinkURL(), "https://example.invalid");
    EXPECT_TRUE(copied.isUpgradeRequired());
}

} // namespace
