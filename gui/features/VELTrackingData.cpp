/*
 * Takes one protection-log chunk from raw input to the listener's notice. Text is parsed before
 * the lock is taken; under the lock the chunk is checked, staged beside the document and
 * committed, and then its new entries go to the listener and the caller. The check has to come
 * before staging, which reads fields without testing their types again, and staging before the
 * commit, which has no way to refuse.
 */
#include "gui/features/VELTrackingData.h"

#include "gui/features/VELTrackingMerge.h"
#include "gui/render3d/OM3DLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace {

using nlohmann::json;

const char* const kTag = "VELTrackingData";

void logRefusal(const std::string& reason)
{
    // A "next" of 0 is refused with exactly this text, so it is logged bare instead of as "invalid
    // data: invalid data".
    if (reason == "invalid data")
        OM3DLogWarning(kTag, "invalid data");
    else
        OM3DLogWarning(kTag, "invalid data: %s", reason.c_str());
}

} // namespace

// The lists start as null, which counts as no data; the first commit turns them into an array or
// objects.
VELTrackingData::VELTrackingData()
    : m_data(std::make_unique<json>(json{{"next", 0},
                                         {"referers", nullptr},
                                         {"trackingBlocks", nullptr},
                                         {"trackingCookies", nullptr},
                                         {"unsafeBlocks", nullptr}}))
{
}

VELTrackingData::~VELTrackingData() = default;

void VELTrackingData::setListener(std::weak_ptr<VELTrackingDataListener> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

json VELTrackingData::mergeTrackingLog(const json& input, TrackingMergeStats& stats)
{
    stats = TrackingMergeStats();
    json parsed;
    const json* chunk = &input;
    if (input.is_string()) {
        try {
            // With exceptions switched off, a syntax error comes back as a discarded value, the
            // same state the handler below sets.
            parsed = json::parse(input.get_ref<const std::string&>(), nullptr, false);
        } catch (const std::exception&) {
            parsed = json(json::value_t::discarded);
        }
        if (parsed.is_discarded()) {
            logRefusal("the chunk is not JSON");
            return nullptr;
        }
        chunk = &parsed;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // The shared pointer keeps the listener alive until the second call. Both calls run under this
    // non-recursive mutex, so a listener must not call setListener or mergeTrackingLog from them.
    const std::shared_ptr<VELTrackingDataListener> listener = m_listener.lock();
    if (listener)
        listener->trackingDataWillMerge(*this);

    // Staged apart and committed whole, so a chunk refused halfway leaves the
    // document as it was.
    veltracking::StagedMerge staged;
    // Counted apart from the caller's stats, which therefore stay zero when staging refuses the
    // chunk after counting some entries.
    TrackingMergeStats counted;
    std::string refusal;
    try {
        refusal = veltracking::checkChunk(*chunk);
        if (refusal.empty())
            refusal = veltracking::stageChunk(*chunk, *m_data, staged, counted);
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    if (!refusal.empty()) {
        logRefusal(refusal);
        return nullptr;
    }
    veltracking::commitChunk(staged, *m_data);
    stats = counted;
    // A chunk parsed here is ours to take apart; one handed in is copied.
    json newEntries = chunk == &parsed ? veltracking::takeNewEntries(parsed) : veltracking::copyNewEntries(input);

    OM3DLogDebugString(kTag, "Added: " + std::to_string(stats.added) + ", updated: " + std::to_string(stats.updated) +
                                 ", total: " + std::to_string(stats.added + stats.updated) +
                                 ", latest event time:" + std::to_string(stats.latestEventTime));
    // Chunks may bring older events: after 500, a chunk whose latest is 300 leaves 500.
    m_latestEventTime = std::max(m_latestEventTime, stats.latestEventTime);
    if (listener)
        listener->trackingDataMerged(*this, newEntries, stats);
    return newEntries;
}

bool VELTrackingData::hasData() const
{
    for (const char* key : {"referers", "trackingBlocks", "trackingCookies", "unsafeBlocks"}) {
        const auto found = m_data->find(key);
        if (found == m_data->end() || found->is_null())
            continue;
        // An empty array or object holds nothing, so a merge that brought no entries still leaves
        // this false.
        if (!(found->is_array() || found->is_object()) || !found->empty())
            return true;
    }
    return false;
}

uint64_t VELTrackingData::getNext() const
{
    const auto found = m_data->find("next");
    return found != m_data->end() && found->is_number_integer() ? found->get<uint64_t>() : 0;
}

const json& VELTrackingData::data() const
{
    return *m_data;
}
