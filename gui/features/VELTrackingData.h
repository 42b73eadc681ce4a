// The protection log behind the tracker graph: chunks of tracking-protection
// data, as the backend returns them, merged into one growing JSON document.
//
// The document: {"next": the last accepted chunk's "next", "referers": the
// visited sites in order of first sight (names decoded from punycode, no
// duplicates), "trackingCookies" and "trackingBlocks": tracker (decoded) ->
// referer index (decimal text) -> event array [count, first time, last time],
// "unsafeBlocks": domain (decoded) -> {"-1": event array}}. Chunks have the
// same lists, with referer indexes into their own "referers" and names that
// may still be punycode. A pair seen again adds its count and widens its time
// range.
//
// A chunk is merged whole or not at all: one that is not JSON, not an
// object, nested more than 64 levels deep, has a "next" that is not a positive integer, a referer that is not
// a string, an event array that is not made of 64-bit integers (a count not
// below 0), a referer index beyond 64 bits, or an empty event array where one
// must be added up is refused (null result, logged) and leaves the document
// as it was. Entries the format merely skips (a tracker whose value is not an
// object, events that are not an array, an index without a referer) are
// logged and skipped, and a referer key that is no integer ends the merge of
// its list, while the chunk is still accepted. Nothing here throws.
//
// The owner (the tracker graph) holds it by shared pointer and serialises its
// calls; the merge holds the data's own mutex for its whole run, the
// listener's calls included.
#pragma once

#include "gui/features/VELTrackingDataListener.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

class VELTrackingData {
public:
    VELTrackingData();
    ~VELTrackingData();
    VELTrackingData(const VELTrackingData&) = delete;
    VELTrackingData& operator=(const VELTrackingData&) = delete;

    void setListener(std::weak_ptr<VELTrackingDataListener> listener);

    // Merges one chunk (a JSON text is parsed first) and returns its new
    // entries: {"referers", "trackingBlocks", "trackingCookies",
    // "unsafeBlocks"} as the chunk had them (a list that was missing or no
    // object as {}, referers that were no array as []); null when the chunk
    // was refused.
    nlohmann::json mergeTrackingLog(const nlohmann::json& input, TrackingMergeStats& stats);

    // Whether any list of the document holds something. Not locked.
    bool hasData() const;
    // The document's "next" (0 before the first merge). Not locked.
    uint64_t getNext() const;
    // The accumulated document. Not locked.
    const nlohmann::json& data() const;
    // The latest event time any merge has seen.
    int64_t latestEventTime() const { return m_latestEventTime; }

private:
    std::mutex m_mutex;
    std::weak_ptr<VELTrackingDataListener> m_listener;
    int64_t m_latestEventTime = 0;
    std::unique_ptr<nlohmann::json> m_data;
};
