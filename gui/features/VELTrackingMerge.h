// The steps of merging one protection-log chunk into the document, for
// VELTrackingData: the chunk's checks, the merge into staged copies of the
// entries it touches, and the commit of those into the document, which
// cannot fail. A chunk refused at any point before the commit leaves the
// document as it was. Private to the feature models (it includes the JSON
// library).
#pragma once

#include "gui/features/VELTrackingDataListener.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace veltracking {

// What a chunk changes in the document.
struct StagedMerge {
    uint64_t next = 0;
    // Referers (decoded) the document does not have yet, in order.
    std::vector<std::string> newReferers;
    // Per list, in the order "trackingCookies", "trackingBlocks",
    // "unsafeBlocks": tracker (decoded) -> referer key -> its new event
    // array, for the pairs the chunk sets.
    nlohmann::json lists[3];
};

// Why `chunk` must be refused as a whole, or an empty text when its form is
// sound. A "next" of 0 is refused with the text "invalid data" itself.
std::string checkChunk(const nlohmann::json& chunk);

// Merges a checked chunk against `data` without changing it; counts into
// `stats`. Returns why the chunk must be refused after all (an empty event
// array that would have to be added up), or an empty text.
std::string stageChunk(const nlohmann::json& chunk, const nlohmann::json& data, StagedMerge& staged,
                       TrackingMergeStats& stats);

// Writes what was staged into `data`.
void commitChunk(StagedMerge& staged, nlohmann::json& data);

// The chunk's lists as they came, with its referers (a list that is missing
// or no object as {}, referers that are no array as []): moved out of the
// chunk, or copied.
nlohmann::json takeNewEntries(nlohmann::json& chunk);
nlohmann::json copyNewEntries(const nlohmann::json& chunk);

} // namespace veltracking
