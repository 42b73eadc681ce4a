/*
 * Turns a parsed protection-log document into flat reports in three stages: the top-level members
 * are type-checked, pointers to the lists inside the document are taken, then the lists are walked
 * and reports appended. The helpers share one convention: false means the whole document is
 * refused and `error` says why, while a null list pointer means there is nothing to read. The
 * pointers borrow from the document, so nothing is copied until a report is built.
 */
#include "gui/views/VELTrackingDocument.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

using json = nlohmann::json;

// Stands in as the site when an index leads to no string in "referers", so the count is still
// reported.
const char* const kUnknownSite = "Unknown";

// A list member: absent or null is empty, anything but an object is wrong.
bool listOf(const json& document, const char* key, const json*& list, std::string& error)
{
    list = nullptr;
    const auto found = document.find(key);
    if (found == document.end() || found->is_null())
        return true;
    if (!found->is_object()) {
        error = std::string("\"") + key + "\" is not an object";
        return false;
    }
    list = &*found;
    return true;
}

// The count at the head of a site entry: a whole number as it is, true as
// 1, a fraction cut off. Anything else, or a value outside 0..2^64, is wrong.
bool countOf(const json& value, uint64_t& count)
{
    // Must come before the signed test, which also holds for unsigned numbers: a count of 2^63 or
    // more would turn negative there and be refused.
    if (value.is_number_unsigned()) {
        count = value.get<uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        count = static_cast<uint64_t>(n);
        return n >= 0;
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Written as a negation so that NaN is refused too. The upper bound is 2^64, past which
        // the cast is undefined. 2.9 gives 2, and -0.5 truncates to zero and passes.
        if (!(d >= 0.0) || d >= 18446744073709551616.0)
            return false;
        count = static_cast<uint64_t>(d);
        return true;
    }
    if (value.is_boolean()) {
        count = value.get<bool>() ? 1 : 0;
        return true;
    }
    return false;
}

// The referer index a member name gives, as strtol reads it.
bool indexOf(const std::string& name, long& index)
{
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good index.
    errno = 0;
    char* end = nullptr;
    index = std::strtol(name.c_str(), &end, 10);
    // Only a name with no leading number fails: "12abc" gives 12, "abc" is refused.
    return end != name.c_str() && errno != ERANGE;
}

// Each tracker and index pair adds its own report with one of the two counts set; a tracker found
// in both lists gets separate reports, not merged here.
bool readTrackerList(const json* list, const json* referers, bool cookies, VELTrackingReports& out,
                     std::string& error)
{
    if (!list)
        return true;
    for (const auto& tracker : list->items()) {
        if (!tracker.value().is_object()) {
            error = "tracker \"" + tracker.key() + "\" is not an object";
            return false;
        }
        for (const auto& entry : tracker.value().items()) {
            long index = 0;
            if (!indexOf(entry.key(), index) || !entry.value().is_array())
                continue;
            uint64_t count = 0;
            // The emptiness test guards front(), which is undefined on an empty array.
            if (entry.value().empty() || !countOf(entry.value().front(), count)) {
                error = "tracker \"" + tracker.key() + "\" has no count for \"" + entry.key() + "\"";
                return false;
            }
            std::string site = kUnknownSite;
            // With three referers, indexes 0 to 2 can name a site; 3 or -1 keeps the fallback.
            if (referers && index >= 0 && static_cast<unsigned long>(index) < referers->size()) {
                const json& referer = (*referers)[static_cast<size_t>(index)];
                if (referer.is_string())
                    site = referer.get<std::string>();
            }
            VELTrackerReport report;
            report.site = std::move(site);
            report.tracker = tracker.key();
            (cookies ? report.cookies : report.blocks) = count;
            out.trackers.push_back(std::move(report));
        }
    }
    return true;
}

bool readUnsafeList(const json* list, VELTrackingReports& out, std::string& error)
{
    if (!list)
        return true;
    for (const auto& site : list->items()) {
        if (!site.value().is_object()) {
            error = "unsafe site \"" + site.key() + "\" is not an object";
            return false;
        }
        // Only the "-1" member is read, and more strictly than countOf: true or 2.0 skips the site
        // instead of counting.
        const auto entry = site.value().find("-1");
        if (entry == site.value().end() || !entry->is_array() || entry->empty() ||
            !entry->front().is_number_unsigned())
            continue;
        out.unsafeSites.push_back({site.key(), entry->front().get<uint64_t>()});
    }
    return true;
}

} // namespace

bool readTrackingDocument(const json& document, VELTrackingReports& out, std::string& error)
{
    out = VELTrackingReports();
    if (!document.is_object()) {
        error = "the document is not an object";
        return false;
    }
    const json* referers = nullptr;
    const auto found = document.find("referers");
    if (found != document.end() && !found->is_null()) {
        if (!found->is_array()) {
            error = "\"referers\" is not an array";
            return false;
        }
        referers = &*found;
    }
    const json* blocks = nullptr;
    const json* cookies = nullptr;
    const json* unsafe = nullptr;
    // The && chain checks all three list types before reading any entry, and stops at the first
    // failure, so `error` keeps that reason.
    const bool read = listOf(document, "trackingBlocks", blocks, error) &&
                      listOf(document, "trackingCookies", cookies, error) &&
                      listOf(document, "unsafeBlocks", unsafe, error) &&
                      readTrackerList(blocks, referers, false, out, error) &&
                      readTrackerList(cookies, referers, true, out, error) && readUnsafeList(unsafe, out, error);
    // A late failure may leave reports from earlier entries, so they are dropped here.
    if (!read)
        out = VELTrackingReports();
    return read;
}
