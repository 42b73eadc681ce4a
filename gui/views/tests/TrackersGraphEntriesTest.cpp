// The tracker graph's bookkeeping: a link's counts and its tracker's total
// under incremental and replacing reports, node masses, and the statistics
// and share text read from the same entries.
#include "gui/views/VELTrackersGraphEntries.h"

#include <gtest/gtest.h>

#include <utility>

namespace VELTrackersGraph {
namespace {

// A few sites and trackers linked as the scene links them.
struct Graph {
    // Creates the site, the tracker and the link between them as needed, then adds the counts to
    // the link and the tracker's total. Calling it again for the same pair accumulates, and
    // leaving both counts at zero gives a link without attempts.
    LinkEntry& link(const std::string& site, const std::string& tracker, uint64_t blocks = 0, uint64_t cookies = 0)
    {
        auto& s = sites[site];
        if (!s) {
            s = std::make_shared<SiteEntry>();
            s->name = site;
        }
        auto& t = trackers[tracker];
        if (!t) {
            t = std::make_shared<TrackerEntry>();
            t->name = tracker;
        }
        auto& l = t->links[site];
        // The site lists the tracker only when the link is new, so a repeated pair does not enter
        // it twice.
        if (!l) {
            l = std::make_shared<LinkEntry>();
            s->trackers.push_back(t);
        }
        applyLinkCounts(*t, *l, blocks, cookies, true);
        return *l;
    }
    // Unlike link(), this replaces the entry: a second call with the same name overwrites the
    // count instead of adding to it.
    void unsafe(const std::string& name, uint64_t count)
    {
        auto& u = unsafeSites[name];
        u = std::make_shared<UnsafeSiteEntry>();
        u->name = name;
        u->count = count;
    }
    // Copied into a vector so that a comparison covers the order of the entries as well as their
    // contents.
    std::vector<std::pair<uint64_t, std::string>> ranked(const RankedNames& names) const
    {
        return {names.begin(), names.end()};
    }
    SiteMap sites;
    TrackerMap trackers;
    UnsafeSiteMap unsafeSites;
};

TEST(TrackersGraphCounts, ReportsKeepTheTrackerTotalEqualToItsLinks)
{
    struct Report {
        uint64_t blocks;
        uint64_t cookies;
        bool incremental;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        uint64_t blocks;
        uint64_t cookies;
    };
    const Case cases[] = {
        {"incremental reports add", {{2, 1, true}, {3, 4, true}}, 5, 5},
        {"a replacing 0 keeps the stored field", {{5, 3, true}, {0, 2, false}}, 5, 2},
        {"a replacing report overwrites what it gives", {{5, 3, true}, {1, 0, false}}, 1, 3},
        // The total would wrap below zero if a kept field dropped out of it.
        {"kept fields never make the total wrap", {{5, 3, true}, {1, 0, false}, {0, 1, false}}, 1, 1},
        {"a first replacing report", {{4, 0, false}}, 4, 0},
    };
    // The wrapping case, traced: 5 and 3 on top of the other link's 10 make 18; replacing with 1
    // and 0 keeps the 3 cookies, giving 14; replacing with 0 and 1 keeps the 1 block, giving 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerEntry tracker;
        LinkEntry link;
        // Never passed to applyLinkCounts: its 10 blocks must survive every report in the
        // tracker's total, even a replacing one.
        LinkEntry other{nullptr, 10, 0};
        tracker.total = 10; // another site's link
        for (const Report& r : c.reports)
            applyLinkCounts(tracker, link, r.blocks, r.cookies, r.incremental);
        EXPECT_EQ(link.blocks, c.blocks);
        EXPECT_EQ(link.cookies, c.cookies);
        EXPECT_EQ(tracker.total, other.blocks + c.blocks + c.cookies);
    }
}

TEST(TrackersGraphCounts, MassesAreCappedAndALinkWithoutAttemptsWeighsOne)
{
    Graph g;
    // None of these links has an attempt, so the tracker's total stays 0 and the mass has to come
    // from the links themselves: 150 of them, capped at 100.
    for (int i = 0; i < 150; ++i)
        g.link("site" + std::to_string(i), "wide");
    EXPECT_EQ(trackerMass(*g.trackers["wide"]), 100.0f);

    // Two links without attempts weigh 1 each and the third weighs 2 + 1, so the sum is 5.
    g.link("quiet", "t1");
    g.link("quiet", "t2");
    g.link("quiet", "t3", 2, 1);
    EXPECT_EQ(siteSum(*g.sites["quiet"]), 5u);
    EXPECT_EQ(siteMass(*g.sites["quiet"]), 5.0f);

    g.link("busy", "t1", 500, 0);
    EXPECT_EQ(siteMass(*g.sites["busy"]), 100.0f);
    g.unsafe("bad", 10);
    EXPECT_EQ(unsafeSiteMass(*g.unsafeSites["bad"]), 5.0f);
}

TEST(TrackersGraphStatistics, RanksLargestFirstWithTiesInNameOrder)
{
    Graph g;
    g.link("a", "x", 5);
    g.link("b", "x", 4, 5);
    g.link("c", "y", 0, 5);
    g.link("d", "z", 2);
    g.link("e", "z"); // blocked nothing: 0 in the statistics
    // Only the map's entry is removed; d and e still list the tracker, yet d's 2 attempts must no
    // longer count.
    g.trackers.erase("z");
    g.link("f", "w", 2);
    g.unsafe("m1", 3);
    g.unsafe("m2", 7);
    g.unsafe("m3", 3);

    TrackingStatistics stats;
    // With a key of 99 this entry would rank first if filling did not clear what was there before.
    stats.trackers.emplace(99, "stale");
    fillTrackingStatistics(g.sites, g.unsafeSites, stats);

    using Ranked = std::vector<std::pair<uint64_t, std::string>>;
    // z is gone: its sites keep no attempts.
    EXPECT_EQ(g.ranked(stats.sites), (Ranked{{9, "b"}, {5, "a"}, {5, "c"}, {2, "f"}, {0, "d"}, {0, "e"}}));
    // x adds up over its two sites: 5 from a and 4 + 5 from b make 14.
    EXPECT_EQ(g.ranked(stats.trackers), (Ranked{{14, "x"}, {5, "y"}, {2, "w"}}));
    EXPECT_EQ(g.ranked(stats.unsafeSites), (Ranked{{7, "m2"}, {3, "m1"}, {3, "m3"}}));
}

TEST(TrackersGraphStatistics, ShareText)
{
    const std::string title = "Snoopsight results from Ombrix Tavelo\n";
    Graph empty;
    EXPECT_EQ(humanReadableTextStats(empty.sites, empty.unsafeSites), title);

    Graph unsafeOnly;
    // Added first and with the larger count, yet expected second: the text lists malicious sites
    // by name, not by count.
    unsafeOnly.unsafe("evil.example", 2);
    unsafeOnly.unsafe("bad.example", 1);
    EXPECT_EQ(humanReadableTextStats(unsafeOnly.sites, unsafeOnly.unsafeSites),
              title + "\nMalicious sites blocked:\nbad.example\nevil.example\n");

    Graph g;
    g.link("news.example", "ads.example", 3, 1);
    g.link("news.example", "quiet.example");
    // A name is written as it is, never read as a pattern.
    g.link("a%1.example", "b%2.example", 2);
    g.unsafe("evil.example", 4);
    TrackingStatistics stats;
    fillTrackingStatistics(g.sites, g.unsafeSites, stats);
    // The statistics keep the bare 0 of a link without attempts, while the text below reports the
    // same link as 1 attempt.
    EXPECT_EQ(stats.trackers.find(0)->second, "quiet.example");
    EXPECT_EQ(humanReadableTextStats(g.sites, g.unsafeSites),
              title +
                  "\nMalicious sites blocked:\nevil.example\n"
                  "\nTracking attempts blocked:"
                  "\n\nSite 'a%1.example' was trying to track you with tracking services:"
                  "\n'b%2.example': 2 attempt(s)"
                  "\n\nSite 'news.example' was trying to track you with tracking services:"
                  "\n'ads.example': 4 attempt(s)"
                  "\n'quiet.example': 1 attempt(s)");
}

} // namespace
} // namespace VELTrackersGraph
