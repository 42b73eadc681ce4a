/*
 * Stores a protection log compactly, merges replies into it and writes it out as JSON text. Sites
 * are numbered by their place in the referers list, and an item holds a small hash index from site
 * id to an entry's place in shared blocks. A parsed reply is staged first, which throws on a wrong
 * shape before stored data changes; then its sites are renumbered and its entries go through
 * mergeEntry. Replies from the scan take the same way without staging. dump sorts what the hashing
 * left unordered, and toJson parses that text.
 */
#include "engine/provisioning/ProtectionLogData.h"

#include "common/Log.h"
#include "common/VELStringUtil.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace {

using json = nlohmann::json;

const auto& kCategoryNames = kProtectionLogCategories;

// Null, [] and {} count as empty; "", 0 and false do not, so they are refused where an object or
// list is due.
bool isEmptyValue(const json& value)
{
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// A category or item: an object, or an empty value standing for one.
void requireObject(const json& value)
{
    if (!value.is_object() && !isEmptyValue(value))
        throw std::invalid_argument("category or entry is not an object");
}

// A JSON integer as a signed 64-bit value; an unsigned one beyond the range
// saturates. Anything else is a reply of the wrong shape.
int64_t readInteger(const json& value)
{
    // Unsigned is tested first because is_number_integer is true for it as well, and get<int64_t>
    // would not saturate a value above the signed limit.
    if (value.is_number_unsigned()) {
        const uint64_t raw = value.get<uint64_t>();
        return raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                : static_cast<int64_t>(raw);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    throw std::invalid_argument("triple element is not an integer");
}

bool fitsSigned(const json& value)
{
    return !value.is_number_unsigned()
        || value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return a > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// The reply's index of an entry key: plain decimals directly, anything else
// as the general conversion reads it.
int64_t replyIndexOf(const std::string& key)
{
    // Nine digits reach at most 999999999, so the loop cannot overflow; longer keys, an empty one
    // and signed ones such as "-1" go to the general conversion.
    if (key.empty() || key.size() > 9)
        return stringToInt(key);
    int64_t value = 0;
    for (const char c : key) {
        if (c < '0' || c > '9')
            return stringToInt(key);
        value = value * 10 + (c - '0');
    }
    return value;
}

// Writes a number at `at` (room for 20 characters: any 64-bit integer) and
// returns the end.
char* putInteger(char* at, int64_t value)
{
    return std::to_chars(at, at + 20, value).ptr;
}

void appendInteger(std::string& out, int64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    out.append(text, end);
}

// A JSON string as the library writes it (UTF-8 kept, control characters
// escaped); plain printable ASCII is written directly.
void appendString(std::string& out, const std::string& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
        // throw and lose the whole dump.
        out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Rank of each site id (-1, 0, 1, ... n - 1, at rank[id + 1]) in the byte
// order of their decimal texts: "-1", "0", "1", "10", "100", ..., "2", ...
// The texts are enumerated in that order directly, without sorting them.
std::vector<uint32_t> siteRanks(size_t n)
{
    std::vector<uint32_t> rank(n + 1);
    uint32_t next = 0;
    rank[0] = next++; // "-1"
    if (n == 0)
        return rank;
    rank[1] = next++; // "0"
    // With n = 12 the walk visits 1, 10, 11, 2, 3 and so on up to 9, so id 10 gets rank 3, id 11
    // rank 4 and id 2 rank 5.
    const uint64_t last = n - 1;
    uint64_t current = 1;
    for (uint64_t i = 0; i < last; ++i) {
        rank[current + 1] = next++;
        // One digit deeper comes first, because a text sorts directly before its own extensions:
        // "1", then "10".
        if (current * 10 <= last) {
            current *= 10;
        } else {
            // After the largest id the walk goes on from its parent: with last = 25, 25 falls to 2
            // and then becomes 3.
            if (current >= last)
                current /= 10;
            current += 1;
            // A carry leaves zeros that belong to a deeper level: 19 + 1 = 20 must give 2 first,
            // and 20 follows from it.
            while (current % 10 == 0)
                current /= 10;
        }
    }
    return rank;
}

// Where a site id starts its search in an item's index.
size_t siteHash(int32_t siteId)
{
    // The id goes through uint32_t so that -1 becomes 4294967295 without sign extension. The shift
    // brings down product bits that depend on all of the id; the lowest ones, which the caller's
    // mask would otherwise pick, depend on few.
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(siteId)) * 0x9E3779B97F4A7C15ull) >> 32);
}

} // namespace

// One entry of a checked reply. A record without a triple stands for an
// item without entries, which is still listed.
struct ProtectionLogData::Staged {
    int category;
    // This pointer and the next lead into the reply, so a record is usable only while that
    // document lives unchanged.
    const std::string* itemName; // in the reply
    const json* triple;          // in the reply; null for an item alone
    int64_t replyIndex;
    int64_t count;
    int64_t first;
    int64_t last;
    bool plain; // three integers within the signed range
};

ProtectionLogData::ProtectionLogData() = default;
ProtectionLogData::~ProtectionLogData() = default;

bool ProtectionLogData::hasData() const
{
    if (!m_referers.empty())
        return true;
    return std::any_of(std::begin(m_items), std::end(m_items), [](const auto& items) { return !items.empty(); });
}

void ProtectionLogData::stage(const json& reply)
{
    // Only m_staged is written here, so a throw leaves sites, items and entries untouched.
    // Starting empty also drops records an earlier throw left behind, whose pointers may be stale.
    m_staged.clear();
    const auto referers = reply.find("referers");
    if (referers != reply.end() && !isEmptyValue(*referers) && !referers->is_array())
        throw std::invalid_argument("reply referers are not a list");
    for (int c = 0; c < kCategoryCount; ++c) {
        const auto category = reply.find(kCategoryNames[c]);
        if (category == reply.end())
            continue;
        requireObject(*category);
        if (!category->is_object())
            continue;
        for (auto item = category->begin(); item != category->end(); ++item) {
            const json& entries = item.value();
            requireObject(entries);
            const std::string* name = &item.key();
            if (!entries.is_object() || entries.empty()) {
                m_staged.push_back(Staged{c, name, nullptr, 0, 0, 0, 0, false});
                continue;
            }
            for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
                const json& triple = entry.value();
                const bool empty = isEmptyValue(triple);
                if (!empty && !triple.is_array())
                    throw std::invalid_argument("triple is not a list");
                // An empty value reads as [0, 0, 0]; a short list's missing
                // last time is its first. Every element read must be an integer.
                const size_t size = empty ? 0 : triple.size();
                // Elements past the third are not read but make the entry not plain. Example: [3,
                // 10] gives count 3, first 10, last 10.
                const int64_t count = size >= 1 ? readInteger(triple[0]) : 0;
                const int64_t first = size >= 2 ? readInteger(triple[1]) : 0;
                const int64_t last = size >= 3 ? readInteger(triple[2]) : first;
                const bool plain = size == 3 && fitsSigned(triple[0]) && fitsSigned(triple[1]) && fitsSigned(triple[2]);
                m_staged.push_back(Staged{c, name, &triple, replyIndexOf(entry.key()), count, first, last, plain});
            }
        }
    }
}

int32_t ProtectionLogData::siteIdOf(const std::string& site)
{
    // The candidate id is the current site count, which no stored id has. Getting it back means
    // the site was just inserted and must be appended, which keeps each id equal to its position
    // in m_referers.
    const auto next = static_cast<int32_t>(m_referers.size());
    const auto found = m_siteIndex.try_emplace(site, next).first;
    if (found->second == next)
        m_referers.push_back(site);
    return found->second;
}

void ProtectionLogData::merge(const json& reply)
{
    // The step that refuses a reply has to come before siteIdOf, which already adds sites.
    stage(reply);

    m_siteIdOfReplyIndex.clear();
    const auto sites = reply.find("referers");
    if (sites != reply.end() && sites->is_array()) {
        for (const auto& site : *sites) {
            if (!site.is_string()) {
                OM::Log(OM::LogWarning, "updateData") << "referer not string";
                // A placeholder keeps later sites at their own index; entries pointing here land
                // on site -1.
                m_siteIdOfReplyIndex.push_back(-1);
                continue;
            }
            // Example: with a and b stored, the reply list b, c gives the map 1, 2, so the reply's
            // entry key "0" is merged into site 1.
            m_siteIdOfReplyIndex.push_back(siteIdOf(site.get_ref<const std::string&>()));
        }
    }

    Item* item = nullptr;
    const std::string* itemName = nullptr;
    int itemCategory = -1;
    for (const Staged& staged : m_staged) {
        // A reply lists an item's entries together: one look-up for all.
        if (staged.itemName != itemName || staged.category != itemCategory) {
            itemName = staged.itemName;
            itemCategory = staged.category;
            item = &m_items[itemCategory][*itemName];
        }
        if (!staged.triple)
            continue;
        const int64_t replyIndex = staged.replyIndex;
        // An index without a site, negative or beyond the list, falls to -1, so all such entries
        // of one item merge into one.
        const int32_t siteId = replyIndex >= 0 && static_cast<size_t>(replyIndex) < m_siteIdOfReplyIndex.size()
                                   ? m_siteIdOfReplyIndex[static_cast<size_t>(replyIndex)]
                                   : -1;
        mergeEntry(*item, siteId, staged.count, staged.first, staged.last, staged.plain ? nullptr : staged.triple);
    }
    m_staged.clear();
}

void ProtectionLogData::merge(const ProtectionLogReplyScan& reply)
{
    m_siteIdOfReplyIndex.clear();
    for (const auto& site : reply.referers) {
        m_key.assign(site.data, site.size);
        const auto found = m_siteIndex.find(m_key);
        m_siteIdOfReplyIndex.push_back(found != m_siteIndex.end() ? found->second : siteIdOf(m_key));
    }
    for (const auto& replyItem : reply.items) {
        m_key.assign(replyItem.name.data, replyItem.name.size);
        // Looked up before the loop, so an item with an empty entry range is created as well.
        Item& item = m_items[replyItem.category][m_key];
        for (uint32_t i = replyItem.entryBegin; i < replyItem.entryEnd; ++i) {
            const auto& entry = reply.entries[i];
            const int32_t siteId = entry.replyIndex < m_siteIdOfReplyIndex.size()
                                       ? m_siteIdOfReplyIndex[entry.replyIndex]
                                       : -1;
            mergeEntry(item, siteId, entry.count, entry.first, entry.last, nullptr);
        }
    }
}

uint32_t ProtectionLogData::newEntry()
{
    const uint32_t place = m_entryCount++;
    // The place without its low kBlockBits is the block number; when that equals the block count,
    // a new block is due. Existing blocks are not moved, so references to entries survive growth.
    if ((place >> kBlockBits) == m_blocks.size())
        m_blocks.emplace_back(new Entry[size_t(1) << kBlockBits]);
    return place;
}

void ProtectionLogData::mergeEntry(Item& item, int32_t siteId, int64_t count, int64_t first, int64_t last,
                                   const json* triple)
{
    // Find the site in the item's index, growing it to stay at most three
    // quarters full.
    if ((item.size + 1) * 4 > item.index.size() * 3) {
        // Example: an empty index grows to 8 slots, which take 6 entries; the next call finds 28 >
        // 24 and doubles to 16. Sizes stay powers of two, which the mask needs, and a free slot
        // always remains, which ends the probing loops.
        std::vector<Slot> grown(std::max<size_t>(8, item.index.size() * 2), Slot{0, 0});
        const size_t mask = grown.size() - 1;
        for (const Slot& slot : item.index) {
            if (slot.place == 0)
                continue;
            size_t at = siteHash(slot.siteId) & mask;
            while (grown[at].place != 0)
                at = (at + 1) & mask;
            grown[at] = slot;
        }
        item.index.swap(grown);
    }
    const size_t mask = item.index.size() - 1;
    size_t at = siteHash(siteId) & mask;
    while (item.index[at].place != 0 && item.index[at].siteId != siteId)
        at = (at + 1) & mask;

    uint32_t place = 0;
    if (item.index[at].place == 0) {
        place = newEntry();
        // Places are stored plus one, because 0 marks a free slot.
        item.index[at] = Slot{siteId, place + 1};
        ++item.size;
        entryAt(place) = Entry{count, first, last};
    } else {
        place = item.index[at].place - 1;
        Entry& entry = entryAt(place);
        const auto unusual = m_unusual.empty() ? m_unusual.end() : m_unusual.find(place);
        if (unusual == m_unusual.end() || !unusual->second.emptyValue) {
            // A merge always gives [count, first, last].
            entry.count = saturatingAdd(entry.count, count);
            // Example: [3, 100, 200] merged with [2, 50, 150] becomes [5, 50, 200].
            entry.first = std::min(entry.first, first);
            entry.last = std::max(entry.last, last);
            // The kept text shows the value before this merge, so it has to go: a stored [3, 10]
            // merged with [1, 5, 8] must be written as [4, 5, 10].
            if (unusual != m_unusual.end())
                m_unusual.erase(unusual);
            return;
        }
        // An empty value stored before is replaced by what came now.
        m_unusual.erase(unusual);
        entry = Entry{count, first, last};
    }
    if (!triple)
        return;
    // The entry's numbers are already stored for the next merge; the text only decides what is
    // written until then. An empty value is marked so that the next merge replaces it, since its 0
    // would otherwise pull a later first time down to 0.
    if (isEmptyValue(*triple))
        m_unusual[place] = Unusual{true, triple->is_null() ? "null" : triple->is_array() ? "[]" : "{}"};
    else
        m_unusual[place] = Unusual{false, triple->dump(-1, ' ', false, json::error_handler_t::replace)};
}

void ProtectionLogData::writeCategory(std::string& out, int category, const std::vector<uint32_t>& siteRank) const
{
    std::vector<std::pair<const std::string*, const Item*>> items;
    items.reserve(m_items[category].size());
    for (const auto& [name, item] : m_items[category])
        items.emplace_back(&name, &item);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

    std::vector<uint64_t> order; // site rank << 32 | slot
    out += '{';
    bool firstItem = true;
    for (const auto& [name, item] : items) {
        if (!firstItem)
            out += ',';
        firstItem = false;
        appendString(out, *name);
        out += ":{";
        order.clear();
        for (size_t i = 0; i < item->index.size(); ++i) {
            const Slot& slot = item->index[i];
            // The rank in the upper half decides the order, and the slot in the lower half finds
            // the entry again. Site -1 reads rank 0, hence the + 1; siteRank must be built for the
            // current site count to cover every id.
            if (slot.place != 0)
                order.push_back(uint64_t(siteRank[static_cast<size_t>(slot.siteId + 1)]) << 32 | i);
        }
        std::sort(order.begin(), order.end());
        bool firstEntry = true;
        for (const uint64_t key : order) {
            const Slot& slot = item->index[static_cast<uint32_t>(key)];
            const uint32_t place = slot.place - 1;
            const Entry& entry = entryAt(place);
            // One entry is formatted whole, then appended at once.
            char text[128]; // at most 2 + 11 + 2 + 3 * 20 + 4 characters
            char* at = text;
            if (!firstEntry)
                *at++ = ',';
            firstEntry = false;
            *at++ = '"';
            at = putInteger(at, slot.siteId);
            *at++ = '"';
            *at++ = ':';
            const auto unusual = m_unusual.empty() ? m_unusual.end() : m_unusual.find(place);
            if (unusual != m_unusual.end()) {
                // The kept text can be of any length, so it bypasses the fixed buffer.
                out.append(text, at);
                out += unusual->second.text;
                continue;
            }
            *at++ = '[';
            at = putInteger(at, entry.count);
            *at++ = ',';
            at = putInteger(at, entry.first);
            *at++ = ',';
            at = putInteger(at, entry.last);
            *at++ = ']';
            out.append(text, at);
        }
        out += '}';
    }
    out += '}';
}

std::string ProtectionLogData::dump() const
{
    size_t estimate = 256;
    for (const auto& site : m_referers)
        estimate += site.size() + 3;
    for (const auto& items : m_items) {
        for (const auto& [name, item] : items)
            estimate += name.size() + 8 + size_t(item.size) * 40;
    }
    std::string out;
    out.reserve(estimate);
    out += '{';
    // These keys go out in byte order, logEnd, logExp, next, now, referers, as nlohmann::json's
    // default sorted objects would give them; an unset optional is left out.
    if (logEnd) {
        out += "\"logEnd\":";
        appendInteger(out, *logEnd);
        out += ',';
    }
    if (logExp) {
        out += "\"logExp\":";
        appendInteger(out, *logExp);
        out += ',';
    }
    out += "\"next\":";
    appendInteger(out, next);
    if (now) {
        out += ",\"now\":";
        appendInteger(out, *now);
    }
    out += ",\"referers\":[";
    for (size_t i = 0; i < m_referers.size(); ++i) {
        if (i > 0)
            out += ',';
        appendString(out, m_referers[i]);
    }
    out += ']';
    const std::vector<uint32_t> siteRank = siteRanks(m_referers.size());
    for (int c = 0; c < kCategoryCount; ++c) {
        out += ",\"";
        out += kCategoryNames[c];
        out += "\":";
        writeCategory(out, c, siteRank);
    }
    out += '}';
    return out;
}

json ProtectionLogData::toJson() const
{
    // Parsing the text keeps the two forms the same, at the cost of writing and reading the whole
    // log.
    return json::parse(dump());
}
