/*
 * Does the counting behind the tracker graph and turns it into masses, statistics and a text
 * report. The links held by the trackers are the source of the numbers: a site only has weak
 * references to its trackers and finds each link under its own name. Two readings of a link exist,
 * the raw sum and the shown one, which is at least 1.
 */
#include "gui/views/VELTrackersGraphEntries.h"

#include <algorithm>

namespace VELTrackersGraph {

namespace {

uint64_t linkSum(const LinkEntry& link)
{
    return link.blocks + link.cookies;
}

// Calls `visit` with each live tracker of the site that has a link to it,
// in the order the trackers were linked.
template <class Visit>
void forEachLink(const SiteEntry& site, Visit visit)
{
    for (const auto& weak : site.trackers) {
        const auto tracker = weak.lock();
        if (!tracker)
            continue;
        // Uses find, as indexing the map would add an empty link for a tracker that has none to
        // this site.
        const auto found = tracker->links.find(site.name);
        if (found != tracker->links.end() && found->second)
            visit(*tracker, *found->second);
    }
}

} // namespace

void applyLinkCounts(TrackerEntry& tracker, LinkEntry& link, uint64_t blocks, uint64_t cookies, bool incremental)
{
    // Taken before the link changes, since the total below has to lose exactly what the link used
    // to add.
    const uint64_t before = linkSum(link);
    if (incremental) {
        link.blocks += blocks;
        link.cookies += cookies;
    } else {
        if (blocks != 0)
            link.blocks = blocks;
        if (cookies != 0)
            link.cookies = cookies;
    }
    // With a total of 20 and a link of 5 blocks and 2 cookies, a replacing report of 10 and 0
    // leaves 10 + 2, and the total becomes 20 - 7 + 12 = 25.
    tracker.total = tracker.total - before + linkSum(link);
}

uint64_t shownAttempts(const LinkEntry& link)
{
    return std::max<uint64_t>(1, linkSum(link));
}

uint64_t siteSum(const SiteEntry& site)
{
    uint64_t sum = 0;
    // Links with sums 0 and 7 give 1 + 7 = 8.
    forEachLink(site, [&sum](const TrackerEntry&, const LinkEntry& link) { sum += shownAttempts(link); });
    return sum;
}

float trackerMass(const TrackerEntry& tracker)
{
    return static_cast<float>(std::min<uint64_t>(tracker.links.size(), kMaxMass));
}

float siteMass(const SiteEntry& site)
{
    return static_cast<float>(std::min(siteSum(site), kMaxMass));
}

float unsafeSiteMass(const UnsafeSiteEntry& site)
{
    // A count of 10 weighs 5 and a count of 0 weighs 3; kMaxMass is not applied here.
    return static_cast<float>(site.count) * 0.2f + 3.0f;
}

void fillTrackingStatistics(const SiteMap& sites, const UnsafeSiteMap& unsafeSites, TrackingStatistics& out)
{
    // Totals are gathered by name first, because a tracker appears under several sites and a
    // ranking keyed by number could not be added to in place.
    std::map<std::string, uint64_t> perTracker;
    std::map<std::string, uint64_t> perSite;
    for (const auto& entry : sites) {
        // Creates the site's 0 before any link is visited, so a site without trackers is ranked
        // too.
        uint64_t& siteTotal = perSite[entry.first];
        forEachLink(*entry.second, [&](const TrackerEntry& tracker, const LinkEntry& link) {
            perTracker[tracker.name] += linkSum(link);
            siteTotal += linkSum(link);
        });
    }
    out.trackers.clear();
    out.sites.clear();
    out.unsafeSites.clear();
    for (const auto& entry : unsafeSites)
        out.unsafeSites.emplace(entry.second->count, entry.first);
    for (const auto& entry : perTracker)
        out.trackers.emplace(entry.second, entry.first);
    for (const auto& entry : perSite)
        out.sites.emplace(entry.second, entry.first);
}

std::string humanReadableTextStats(const SiteMap& sites, const UnsafeSiteMap& unsafeSites)
{
    std::string text = "Snoopsight results from Ombrix Tavelo\n";
    if (!unsafeSites.empty()) {
        text += "\nMalicious sites blocked:\n";
        for (const auto& entry : unsafeSites)
            text += entry.first + "\n";
    }
    if (!sites.empty()) {
        text += "\nTracking attempts blocked:";
        for (const auto& entry : sites) {
            text += "\n\n";
            // Names are joined as they are: a pattern filled argument by
            // argument would also fill a "%2" that a name carries.
            text += "Site '" + entry.first + "' was trying to track you with tracking services:";
            forEachLink(*entry.second, [&text](const TrackerEntry& tracker, const LinkEntry& link) {
                text += "\n";
                // Uses the shown number, so a link with nothing blocked reads as 1 here but adds 0
                // to the statistics.
                text += "'" + tracker.name + "': " + std::to_string(shownAttempts(link)) + " attempt(s)";
            });
        }
    }
    return text;
}

} // namespace VELTrackersGraph
