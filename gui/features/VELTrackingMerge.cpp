#include "gui/features/VELTrackingMerge.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/views/VELPunycode.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltracking {
namespace {

using nlohmann::json;

const char* const kTag = "VELTrackingData";
const char* const kUnattributed = "-1";

// The lists of a chunk, in the order they are merged, and whether their
// inner keys are indexes into the chunk's referers.
const struct {
    const char* name;
    bool remap;
} kLists[] = {
    {"trackingCookies", true},
    {"trackingBlocks", true},
    {"unsafeBlocks", false},
};

std::string decoded(const std::string& name)
{
    std::string out;
    VELPunycode::toUnicode(name, out);
    return out;
}

bool fitsInt64(const json& value)
{
    return value.is_number_integer() &&
           (!value.is_number_unsigned() ||
            value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

bool isNonNegativeInteger(const json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

// An event array: integers only; the count (element 0) not below 0 and the
// two times (elements 1 and 2) signed 64-bit values.
bool isEventArray(const json& events)
{
    for (size_t i = 0; i < events.size(); ++i) {
        const json& element = events[i];
        if (!element.is_number_integer())
            return false;
        if (i == 0 && !isNonNegativeInteger(element))
            return false;
        if ((i == 1 || i == 2) && !fitsInt64(element))
            return false;
    }
    return true;
}

// The format nests five deep (chunk, list, tracker, referer, event); values
// it skips may nest further, but not past this. Copying a JSON value, as the
// new entries handed to the graph are, recurses once a level, so a chunk
// nested deep enough would overflow the stack.
const size_t kMaxDepth = 64;

// Whether any array or object of `value` lies deeper than `limit` levels
// (`value` itself being level 1). Walked without recursion.
bool nestedDeeperThan(const json& value, size_t limit)
{
    std::vector<std::pair<const json*, size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (const json& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

enum class KeyParse { Index, NotInteger, OutOfRange };

// A referer key: an optional sign and decimal digits, nothing else.
KeyParse parseRefererKey(const std::string& key, int64_t& index)
{
    size_t digits = key.size();
    if (!key.empty() && (key[0] == '-' || key[0] == '+'))
        --digits;
    if (digits == 0 || !std::all_of(key.end() - static_cast<std::ptrdiff_t>(digits), key.end(),
                                    [](char c) { return c >= '0' && c <= '9'; }))
        return KeyParse::NotInteger;
    errno = 0;
    const long long value = std::strtoll(key.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return KeyParse::OutOfRange;
    index = value;
    return KeyParse::Index;
}

const json& listOf(const json& object, const char* name)
{
    static const json empty = json::object();
    const auto found = object.find(name);
    return found != object.end() && found->is_object() ? *found : empty;
}

int64_t firstTime(const json& events)
{
    return events.size() > 1 ? events[1].get<int64_t>() : 0;
}

int64_t lastTime(const json& events)
{
    return events.size() > 2 ? events[2].get<int64_t>() : firstTime(events);
}

// Merges one list of the chunk into `staged`: tracker (decoded) -> the
// referer entries this chunk sets, each added up from the one staged before
// in this chunk or else the document's. Only the pairs the chunk touches are
// copied, not whole trackers. A tracker's entries are staged once all of
// them are merged, so the one whose key stops the list keeps none.
// `refererIndex` maps the chunk's referer indexes to the document's.
std::string mergeEntries(const std::vector<size_t>& refererIndex, const json& accumulated, json& staged,
                         const json& chunkList, bool remap, TrackingMergeStats& stats)
{
    static const json noEntries = json::object();
    for (const auto& [tracker, value] : chunkList.items()) {
        if (!value.is_object())
            continue;
        const std::string name = decoded(tracker);
        json entries = json::object();
        const auto stagedFound = staged.find(name);
        const json& stagedBefore = stagedFound != staged.end() ? *stagedFound : noEntries;
        const auto existing = accumulated.find(name);
        const json& before = existing != accumulated.end() && existing->is_object() ? *existing : noEntries;

        for (const auto& [refererKey, events] : value.items()) {
            if (!events.is_array()) {
                OM3DLogError(kTag, "Expecting array");
                continue;
            }
            std::string target = kUnattributed;
            if (remap) {
                int64_t index = 0;
                if (parseRefererKey(refererKey, index) != KeyParse::Index) {
                    // Out-of-range keys were refused with the chunk already.
                    OM3DLogError(kTag, "referer not valid integer: %s", refererKey.c_str());
                    return std::string();
                }
                if (index >= 0) {
                    if (static_cast<uint64_t>(index) >= refererIndex.size()) {
                        OM3DLogWarning(kTag, "invalid data, no referer found for index %lld",
                                       static_cast<long long>(index));
                        continue;
                    }
                    target = std::to_string(refererIndex[static_cast<size_t>(index)]);
                }
            }

            int64_t candidate = 0;
            const json* old = nullptr;
            if (const auto merged = entries.find(target); merged != entries.end())
                old = &*merged;
            else if (const auto staging = stagedBefore.find(target); staging != stagedBefore.end())
                old = &*staging;
            else if (const auto stored = before.find(target); stored != before.end())
                old = &*stored;
            if (!old) {
                entries[target] = events;
                stats.added += 1;
                candidate = events.size() >= 3 ? events[2].get<int64_t>()
                                               : (events.size() == 2 ? events[1].get<int64_t>() : 0);
            } else {
                if (old->empty() || events.empty())
                    return "an empty event array cannot be added up";
                const uint64_t count = (*old)[0].get<uint64_t>() + events[0].get<uint64_t>();
                const int64_t first = std::min(firstTime(events), firstTime(*old));
                const int64_t last = std::max(lastTime(*old), lastTime(events));
                entries[target] = json::array({count, first, last});
                stats.updated += 1;
                candidate = last;
            }
            stats.latestEventTime = std::max(stats.latestEventTime, candidate);
        }
        json& stagedEntries = staged[name];
        if (!stagedEntries.is_object())
            stagedEntries = json::object();
        for (auto& [target, events] : entries.items())
            stagedEntries[target] = std::move(events);
    }
    return std::string();
}

} // namespace

std::string checkChunk(const json& chunk)
{
    if (!chunk.is_object())
        return "the chunk is not an object";
    if (nestedDeeperThan(chunk, kMaxDepth))
        return "the chunk is nested deeper than " + std::to_string(kMaxDepth) + " levels";
    const auto next = chunk.find("next");
    if (next == chunk.end() || !isNonNegativeInteger(*next))
        return "\"next\" is not a number";
    if (next->get<uint64_t>() == 0)
        return "invalid data";
    const auto referers = chunk.find("referers");
    if (referers != chunk.end() && referers->is_array()) {
        for (const json& referer : *referers) {
            if (!referer.is_string())
                return "a referer is not a string";
        }
    }
    for (const auto& list : kLists) {
        for (const auto& [tracker, value] : listOf(chunk, list.name).items()) {
            if (!value.is_object())
                continue;
            for (const auto& [refererKey, events] : value.items()) {
                if (!events.is_array())
                    continue;
                if (!isEventArray(events))
                    return "an event array of \"" + tracker + "\" is not made of integers";
                int64_t index = 0;
                if (list.remap && parseRefererKey(refererKey, index) == KeyParse::OutOfRange)
                    return "the referer index " + refererKey + " is beyond 64 bits";
            }
        }
    }
    return std::string();
}

std::string stageChunk(const json& chunk, const json& data, StagedMerge& staged, TrackingMergeStats& stats)
{
    static const json noReferers = json::array();
    const auto chunkReferersFound = chunk.find("referers");
    const json& chunkReferers =
        chunkReferersFound != chunk.end() && chunkReferersFound->is_array() ? *chunkReferersFound : noReferers;
    const auto accumulatedFound = data.find("referers");
    const json& referers =
        accumulatedFound != data.end() && accumulatedFound->is_array() ? *accumulatedFound : noReferers;

    // Every chunk referer, decoded, gets its place among the document's.
    std::unordered_map<std::string, size_t> known;
    for (size_t i = 0; i < referers.size(); ++i)
        known.emplace(referers[i].get<std::string>(), i);
    std::vector<size_t> refererIndex;
    for (const json& referer : chunkReferers) {
        std::string name = decoded(referer.get<std::string>());
        const auto [place, added] = known.emplace(name, referers.size() + staged.newReferers.size());
        if (added)
            staged.newReferers.push_back(std::move(name));
        refererIndex.push_back(place->second);
    }

    staged.next = chunk.at("next").get<uint64_t>();
    for (size_t i = 0; i < std::size(kLists); ++i) {
        staged.lists[i] = json::object();
        const json& chunkList = listOf(chunk, kLists[i].name);
        const std::string refusal =
            mergeEntries(refererIndex, listOf(data, kLists[i].name), staged.lists[i], chunkList, kLists[i].remap, stats);
        if (!refusal.empty())
            return refusal;
    }
    return std::string();
}

namespace {

// Moves the lists out of a chunk held by non-const reference, copies them out
// of a const one.
template <typename Chunk>
json newEntriesOf(Chunk& chunk)
{
    json entries = json::object();
    for (const auto& list : kLists) {
        const auto found = chunk.find(list.name);
        entries[list.name] = found != chunk.end() && found->is_object() ? std::move(*found) : json::object();
    }
    const auto referers = chunk.find("referers");
    entries["referers"] = referers != chunk.end() && referers->is_array() ? std::move(*referers) : json::array();
    return entries;
}

} // namespace

json takeNewEntries(json& chunk)
{
    return newEntriesOf(chunk);
}

json copyNewEntries(const json& chunk)
{
    return newEntriesOf(chunk);
}

void commitChunk(StagedMerge& staged, json& data)
{
    data["next"] = staged.next;
    json& referers = data["referers"];
    if (!referers.is_array())
        referers = json::array();
    for (std::string& name : staged.newReferers)
        referers.push_back(std::move(name));
    for (size_t i = 0; i < std::size(kLists); ++i) {
        json& list = data[kLists[i].name];
        if (!list.is_object())
            list = json::object();
        for (auto& [tracker, entries] : staged.lists[i].items()) {
            json& stored = list[tracker];
            if (!stored.is_object())
                stored = json::object();
            for (auto& [target, events] : entries.items())
                stored[target] = std::move(events);
        }
    }
}

} // namespace veltracking
