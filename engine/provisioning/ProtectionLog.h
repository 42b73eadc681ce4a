// ProtectionLog: the engine's in-memory copy of one user's protection log.
//
// - `data` is the data document (ProtectionLogData): the sites, the three
//   categories, "next", "now" and, after a restore, "logExp" and "logEnd".
// - `config` is the last configuration reply (or the restored one).
// - `updateData` merges one backend reply: its sites are remapped onto the
//   stored list, counts are added and the time range widened. A reply of an
//   unexpected shape is refused whole and the store is left as it was, so a
//   half-merged reply can never be shown.
// - Between clears the store only grows. `clear` installs new documents, so
//   a document handed out before a clear stays intact.
// Scheduler thread only; no lock.
#pragma once

#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/ProtectionLogData.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

class ProtectionLog {
public:
    ProtectionLog();

    void clear();
    bool hasData() const;
    // True unless the data document's "logExp" lies at least one second
    // after `systemNowMicros` (wall clock, microseconds since the epoch).
    bool canBeQueried(int64_t systemNowMicros) const;
    // Merges a data reply; `backendNow` stamps "now". False (store
    // unchanged) when "next" is missing or 0 or the reply's shape is wrong.
    bool updateData(const nlohmann::json& reply, int64_t backendNow);
    // Merges a data reply of the usual shape straight from its text (see
    // ProtectionLogReplyScan). False, with nothing changed, for any other
    // text: the caller then reads it as a document and calls `updateData`.
    bool updateDataFromText(const char* text, size_t size, int64_t backendNow);

    bool restoreFromSettings = false;
    bool enabled = false;
    ProtLogClientInfo clientInfo;
    std::shared_ptr<ProtectionLogData> data;
    std::shared_ptr<nlohmann::json> config;

private:
    ProtectionLogReplyScan m_scan; // kept to reuse its memory
};
