// ProtectionLogData: the data document of one user's protection log, held in
// a form made for merging and written out as the compact JSON text that
// clients receive:
//
//   {"logEnd":.., "logExp":.., "next":.., "now":.., "referers":[sites],
//    "trackingBlocks":{item:{site id:[count,first,last]}},
//    "trackingCookies":{..}, "unsafeBlocks":{..}}
//
// with object members in byte order and "logEnd", "logExp" and "now" only
// once set. A site's id is its index in "referers" (sites in first-seen
// order); "-1" collects entries whose site is unknown.
//
// - `merge` reads a backend reply once, checking it whole before anything
//   changes, so a reply is merged entirely or not at all. A reply of the
//   usual shape can also be merged from its scanned text
//   (ProtectionLogReplyScan), with the same result.
// - Counts are added in 64 bits and saturate; the time range only widens.
// - An entry the backend sent in another shape than three integers (fewer or
//   more elements, an empty value) is kept as it came until it is merged
//   with another; the merge gives [count, first, last].
// - Merging costs time for the reply's own sites and entries, never for the
//   whole stored log, and stored entries never move: a long log is not
//   copied as it grows. Writing it out sorts each item's sites once.
// Scheduler thread only; no lock.
#pragma once

#include "engine/provisioning/ProtectionLogReplyScan.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class ProtectionLogData {
public:
    ProtectionLogData();
    ~ProtectionLogData();
    ProtectionLogData(const ProtectionLogData&) = delete;
    ProtectionLogData& operator=(const ProtectionLogData&) = delete;

    int64_t next = 0;
    std::optional<int64_t> now;
    std::optional<int64_t> logExp;
    std::optional<int64_t> logEnd;

    const std::vector<std::string>& referers() const { return m_referers; }
    // A site or a category item counts as data.
    bool hasData() const;

    // Merges a reply: its sites are added to "referers" and its entries
    // remapped onto the stored site ids. Throws std::invalid_argument or
    // nlohmann::json::exception, with nothing changed, when the reply's
    // "referers" or a category, item or entry has the wrong shape.
    void merge(const nlohmann::json& reply);
    // Merges a reply the scan accepted; cannot fail.
    void merge(const ProtectionLogReplyScan& reply);

    // The compact JSON text of the document.
    std::string dump() const;
    nlohmann::json toJson() const;

private:
    // [count, first, last] of one item and site; its site id is in the
    // item's index.
    struct Entry {
        int64_t count;
        int64_t first;
        int64_t last;
    };
    // One item's entries: an open-addressing index from site id to the
    // entry's place in the store (place + 1; 0 for a free slot). The slot
    // holds the site id too, so a search reads the index alone.
    struct Slot {
        int32_t siteId;
        uint32_t place;
    };
    struct Item {
        uint32_t size = 0;
        std::vector<Slot> index;
    };
    // How the backend sent an entry that is not written as [count, first, last].
    struct Unusual {
        bool emptyValue = false; // null, [] or {}: merging replaces it
        std::string text;        // written as it came
    };
    // One entry of a checked reply, waiting to be merged.
    struct Staged;

    static constexpr int kCategoryCount = kProtectionLogCategoryCount;
    // Entries live in blocks that are never moved or copied.
    static constexpr uint32_t kBlockBits = 12;

    void stage(const nlohmann::json& reply);
    // `triple` is the entry as the reply wrote it when it is not a plain
    // [count, first, last]; null for a plain one.
    void mergeEntry(Item& item, int32_t siteId, int64_t count, int64_t first, int64_t last, const nlohmann::json* triple);
    int32_t siteIdOf(const std::string& site);
    Entry& entryAt(uint32_t place) { return m_blocks[place >> kBlockBits][place & ((1u << kBlockBits) - 1)]; }
    const Entry& entryAt(uint32_t place) const
    {
        return m_blocks[place >> kBlockBits][place & ((1u << kBlockBits) - 1)];
    }
    uint32_t newEntry();
    void writeCategory(std::string& out, int category, const std::vector<uint32_t>& siteRank) const;

    std::vector<std::string> m_referers;
    std::unordered_map<std::string, int32_t> m_siteIndex;
    // Item name -> item, per category; written out in byte order of the names.
    std::unordered_map<std::string, Item> m_items[kCategoryCount];
    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    uint32_t m_entryCount = 0;
    // Entries kept as the backend sent them, by place; rare.
    std::unordered_map<uint32_t, Unusual> m_unusual;
    // The reply being merged, checked whole; kept to reuse its memory.
    std::vector<Staged> m_staged;
    std::vector<int32_t> m_siteIdOfReplyIndex;
    std::string m_key; // look-up key, reused
};
