// ProtectionLog: the engine's in-memory copy of one user's protection log,
// kept in exactly the JSON form that clients receive.
//
// - `data` is the data document: "referers" (sites in first-seen order; a
//   site's index is its id in the categories), the categories
//   "trackingBlocks", "trackingCookies" and "unsafeBlocks" (item name ->
//   site id -> [count, first, last]), "next", "now" and, after a restore,
//   "logExp" and "logEnd".
// - `config` is the last configuration reply (or the restored one).
// - `updateData` merges one backend reply: its sites are remapped onto the
//   stored list, counts are added and the time range widened. A reply of an
//   unexpected shape is refused whole and the store is left as it was, so a
//   half-merged reply can never be shown.
// - Counts are added in 64 bits and saturate instead of wrapping: a
//   long-running log must never show a negative or shrunken count.
// - Between clears the store only grows. `clear` installs new documents, so
//   a document handed out before a clear stays intact.
// Scheduler thread only; no lock.
#pragma once

#include "engine/provisioning/IProvisioningManagerObserver.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    bool updateData(nlohmann::json reply, int64_t backendNow);

    // The empty data document that `clear` installs.
    static nlohmann::json emptyData();

    bool restoreFromSettings = false;
    bool enabled = false;
    ProtLogClientInfo clientInfo;
    std::shared_ptr<nlohmann::json> data;
    std::shared_ptr<nlohmann::json> config;

private:
    // The data document whose categories were last checked whole. The store
    // only changes through checked merges, so it is checked again only when
    // another document has been installed.
    std::weak_ptr<const nlohmann::json> m_checkedData;
    // Stored index of each site of that document's "referers".
    std::unordered_map<std::string, size_t> m_siteIndex;

    // Throws std::invalid_argument or nlohmann::json::exception when a
    // category, entry or triple has the wrong shape.
    static void validateCategory(const nlohmann::json& category);
    // Merges a validated `incoming` into `store`; `siteIdOfReplyIndex` maps
    // the reply's site indices onto stored site ids.
    static void mergeCategory(const std::vector<std::string>& siteIdOfReplyIndex, nlohmann::json& store,
                              nlohmann::json& incoming);
};
