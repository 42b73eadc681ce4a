// The listener of the protection-log document (the tracker graph): told when
// a merge starts and handed each accepted chunk's new entries. It is owned
// elsewhere and held weakly by the data; it has no virtual destructor, so it
// is never deleted through this interface (hence the protected one).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

class VELTrackingData;

// The counters of one merge.
struct TrackingMergeStats {
    // Event arrays stored under a key the document did not have yet.
    uint64_t added = 0;
    // Event arrays added into one the document had.
    uint64_t updated = 0;
    // The latest event time of the chunk; 0 when it had none.
    int64_t latestEventTime = 0;
};

class VELTrackingDataListener {
public:
    // At the start of every merge, with the data's lock held; the result is
    // not used.
    virtual bool trackingDataWillMerge(VELTrackingData& data) = 0;
    // At the end of every accepted merge, with the data's lock held.
    virtual void trackingDataMerged(VELTrackingData& data, const nlohmann::json& newEntries,
                                    const TrackingMergeStats& stats) = 0;

protected:
    ~VELTrackingDataListener() = default;
};
