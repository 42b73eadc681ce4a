// What the tracker graph knows about each node, apart from how it is drawn:
// the sites, the trackers seen on them with the attempts blocked per link,
// and the malicious sites, each keyed by display name. The counting rules
// that keep a tracker's total, a node's mass and a site's sum consistent
// with its links live here, and so do the statistics and the share text,
// which are read from the same entries. Plain data: the scene's lock guards
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OM3DLineEntity;
class VELSiteNodeEntity;
class VELTrackerNodeEntity;
struct PDGraphNode;

namespace VELTrackersGraph {

struct LinkEntry {
    std::shared_ptr<OM3DLineEntity> line;
    uint64_t blocks = 0;
    uint64_t cookies = 0;
};

struct TrackerEntry {
    std::string name;
    std::shared_ptr<VELTrackerNodeEntity> sprite;
    // Site name -> the link to that site.
    std::map<std::string, std::shared_ptr<LinkEntry>> links;
    PDGraphNode* node = nullptr;
    // Attempts of this tracker over all its sites.
    uint64_t total = 0;
};

struct SiteEntry {
    std::string name;
    std::shared_ptr<VELSiteNodeEntity> sprite;
    // In the order they were first linked.
    std::vector<std::weak_ptr<TrackerEntry>> trackers;
    PDGraphNode* node = nullptr;
};

struct UnsafeSiteEntry {
    std::string name;
    std::shared_ptr<VELSiteNodeEntity> sprite;
    PDGraphNode* node = nullptr;
    uint64_t count = 0;
};

using SiteMap = std::map<std::string, std::shared_ptr<SiteEntry>>;
using TrackerMap = std::map<std::string, std::shared_ptr<TrackerEntry>>;
using UnsafeSiteMap = std::map<std::string, std::shared_ptr<UnsafeSiteEntry>>;

// The heaviest a node gets in the layout.
constexpr uint64_t kMaxMass = 100;

// Records a report of `blocks` and `cookies` on the link. Incremental
// reports add to the link; a replacing report overwrites each field it
// gives (a 0 keeps the stored value). The tracker's total follows the link:
// it loses the link's old sum and gains its new one, so a kept field stays
// counted and the total never wraps below zero.
void applyLinkCounts(TrackerEntry& tracker, LinkEntry& link, uint64_t blocks, uint64_t cookies, bool incremental);

// The attempts on one link as the nodes show them: a link that blocked
// nothing still counts 1.
uint64_t shownAttempts(const LinkEntry& link);
// Σ over the site's live trackers of the shown attempts of their link to it.
uint64_t siteSum(const SiteEntry& site);
// Layout masses: the number of a tracker's sites, a site's sum, both capped.
float trackerMass(const TrackerEntry& tracker);
float siteMass(const SiteEntry& site);
float unsafeSiteMass(const UnsafeSiteEntry& site);

// Largest first; equal numbers keep their insertion (name) order.
using RankedNames = std::multimap<uint64_t, std::string, std::greater<uint64_t>>;

struct TrackingStatistics {
    RankedNames trackers;
    RankedNames sites;
    RankedNames unsafeSites;
    int64_t next = 0;
};

// Clears and fills `out` (all but next): attempts as they are, a link that
// blocked nothing adds 0, a site without trackers has 0.
void fillTrackingStatistics(const SiteMap& sites, const UnsafeSiteMap& unsafeSites, TrackingStatistics& out);

// The plain-text report the user can share.
std::string humanReadableTextStats(const SiteMap& sites, const UnsafeSiteMap& unsafeSites);

} // namespace VELTrackersGraph
