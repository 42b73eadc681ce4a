// How one protection-log document becomes graph reports: each tracker's
// blocked requests ("trackingBlocks") and cookies ("trackingCookies") per
// visited site, named by index into "referers", then the blocked malicious
// sites ("unsafeBlocks"), in the order the graph applies them.
//
// The document comes from outside the GUI, so it is read whole before the
// graph sees any of it: a member of the wrong JSON type (a list that is no
// object, a count that is no number or is negative, "referers" that is no
// array) refuses the whole document, and the graph stays as it was. Entries
// the format itself lets go (an index without digits, a site entry that is
// no array, an unsafe entry without an unsigned count) are skipped.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct VELTrackerReport {
    std::string site;
    std::string tracker;
    uint64_t blocks = 0;
    uint64_t cookies = 0;
};

struct VELUnsafeSiteReport {
    std::string site;
    uint64_t count = 0;
};

struct VELTrackingReports {
    std::vector<VELTrackerReport> trackers;
    std::vector<VELUnsafeSiteReport> unsafeSites;
    size_t size() const { return trackers.size() + unsafeSites.size(); }
};

// Fills `out` (emptied first) and returns true; false with a reason in
// `error` and `out` empty when the document is refused.
bool readTrackingDocument(const nlohmann::json& document, VELTrackingReports& out, std::string& error);
