/*
 * Checks and splits a protection-log reply in one forward pass over its bytes, without copying
 * strings: names and sites stay pointers into the caller's text. A cursor consumes the tokens,
 * `read` walks the top-level object, and the nested readers append to flat vectors in which an
 * item refers to its entries by index range. The first refusal ends the whole pass and leaves what
 * was already appended, so the vectors mean something only after a true result. Repeated item
 * names and entry indices are looked for once their object is read, with a sort only when they are
 * not already ascending.
 */
#include "engine/provisioning/ProtectionLogReplyScan.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool same(const ProtectionLogReplyScan::Text& text, const char* literal)
{
    // `text` has no terminating null, so the sizes are compared first; this also keeps "next" from
    // matching a longer name that starts with it.
    const size_t size = std::strlen(literal);
    return text.size == size && std::memcmp(text.data, literal, size) == 0;
}

// Byte order, as the document's object members are ordered.
int compare(const ProtectionLogReplyScan::Text& a, const ProtectionLogReplyScan::Text& b)
{
    // Only the common length is compared, and memcmp orders bytes as unsigned.
    const int order = std::memcmp(a.data, b.data, std::min(a.size, b.size));
    if (order != 0)
        return order;
    // With an equal common part the shorter text comes first: "ab" before "abc".
    return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
}

} // namespace

// JSON as RFC 8259 writes it, restricted to what the scan accepts. Every
// reader answers false, without promising where the cursor stands, on
// anything outside that subset.
class ProtectionLogReplyScan::Cursor {
public:
    Cursor(const char* at, const char* end)
        : m_at(at)
        , m_end(end)
    {
    }

    bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }

    bool take(char c)
    {
        // On a mismatch only white space has been consumed, so callers can use this as a probe:
        // `take(']')` for an empty array, `take(',')` as a loop condition.
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool takeLiteral(const char* literal)
    {
        skipSpace();
        const size_t size = std::strlen(literal);
        // The remaining length is checked before the bytes are read. What follows the literal is
        // not looked at: "nullx" passes here and fails at the caller's next `take`.
        if (static_cast<size_t>(m_end - m_at) < size || std::memcmp(m_at, literal, size) != 0)
            return false;
        m_at += size;
        return true;
    }

    char peek()
    {
        skipSpace();
        // '\0' stands for the end of the text; it matches no case in the switches below, so they
        // end in their refusing default.
        return m_at == m_end ? '\0' : *m_at;
    }

    // A string of printable ASCII without escapes.
    bool string(Text& text)
    {
        if (!take('"'))
            return false;
        const char* const begin = m_at;
        while (m_at != m_end) {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte == '"') {
                text = Text{begin, static_cast<size_t>(m_at - begin)};
                ++m_at;
                return true;
            }
            // Without escapes the first quote ends the string and the raw bytes are its value, so
            // names can be compared without decoding.
            if (byte < 0x20 || byte >= 0x7f || byte == '\\')
                return false;
            ++m_at;
        }
        return false;
    }

    // An integer within 64 signed bits, without fraction or exponent.
    bool integer(int64_t& value)
    {
        skipSpace();
        const bool negative = m_at != m_end && *m_at == '-';
        if (negative)
            ++m_at;
        const char* const digits = m_at;
        uint64_t magnitude = 0;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9') {
            // The largest 64-bit signed value has 19 digits, and any 19 digits still fit in
            // `magnitude`, so the multiplication below cannot wrap.
            if (m_at - digits == 19) // beyond 64 bits either way
                return false;
            magnitude = magnitude * 10 + static_cast<uint64_t>(*m_at - '0');
            ++m_at;
        }
        const size_t count = static_cast<size_t>(m_at - digits);
        // Refuses a lone "-" and leading zeros such as "007"; "0" and "-0" both give 0.
        if (count == 0 || (count > 1 && *digits == '0'))
            return false;
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        const auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // The negative range reaches one further: 9223372036854775808 is accepted only with a
        // minus sign.
        if (magnitude > limit + (negative ? 1 : 0))
            return false;
        // The negation is done unsigned because the magnitude of the smallest value, 2^63, has no
        // positive signed counterpart.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    // null, [] or {}: a category or item without content.
    bool emptyValue()
    {
        switch (peek()) {
        case 'n':
            return takeLiteral("null");
        case '[':
            // `take` skips white space, so "[ ]" is empty too, while "[1]" is refused.
            return take('[') && take(']');
        case '{':
            return take('{') && take('}');
        default:
            return false;
        }
    }

    // A member the merge does not read: any plain value, nothing nested.
    bool skipPlainValue()
    {
        // The value is parsed only to find its end. An array, an object or a fraction reaches the
        // default case, where `integer` refuses it.
        Text text{};
        int64_t number = 0;
        switch (peek()) {
        case '"':
            return string(text);
        case 't':
            return takeLiteral("true");
        case 'f':
            return takeLiteral("false");
        case 'n':
            return takeLiteral("null");
        default:
            return integer(number);
        }
    }

private:
    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    const char* m_at;
    const char* const m_end;
};

bool ProtectionLogReplyScan::read(const char* text, size_t size)
{
    // Clearing first lets one object read many replies; the vectors keep their capacity.
    next = 0;
    referers.clear();
    items.clear();
    entries.clear();

    Cursor cursor(text, text + size);
    if (!cursor.take('{') || cursor.peek() == '}')
        return false;
    // Members read so far: a second one of a name would replace the first
    // in a document; such replies go that way.
    enum : unsigned { Next = 1, Result = 2, Referers = 4, Categories = 8 };
    // One bit per known member: the categories take 8, 16 and 32, clear of the three bits below
    // them.
    unsigned seen = 0;
    do {
        Text name{};
        if (!cursor.string(name) || !cursor.take(':'))
            return false;
        unsigned member = 0;
        int category = -1;
        if (same(name, "next")) {
            member = Next;
        } else if (same(name, "result")) {
            member = Result;
        } else if (same(name, "referers")) {
            member = Referers;
        } else {
            for (int c = 0; c < kProtectionLogCategoryCount; ++c) {
                if (same(name, kProtectionLogCategories[c]))
                    category = c;
            }
            if (category >= 0)
                member = Categories << category;
        }
        // Unknown names have no bit, so a repeated one is let through; its value is not used.
        if (member != 0 && (seen & member) != 0)
            return false;
        seen |= member;

        bool read = false;
        Text result{};
        if (member == Next)
            read = cursor.integer(next) && next != 0;
        else if (member == Result)
            read = cursor.string(result) && !same(result, "fail");
        else if (member == Referers)
            read = readReferers(cursor);
        else if (category >= 0)
            read = readCategory(cursor, category);
        else
            read = cursor.skipPlainValue();
        if (!read)
            return false;
    } while (cursor.take(','));
    // The loop also ends on a malformed separator, which the closing brace check catches. Text
    // after the object is refused.
    return cursor.take('}') && cursor.atEnd() && (seen & Next) != 0;
}

bool ProtectionLogReplyScan::readReferers(Cursor& cursor)
{
    if (cursor.peek() != '[')
        return cursor.emptyValue();
    cursor.take('[');
    if (cursor.take(']'))
        return true;
    do {
        Text site{};
        if (!cursor.string(site))
            return false;
        // Sites are kept in reply order, duplicates included, because an entry's key is a position
        // in this list. The list may come after the categories, so no key is compared with its
        // size during the scan.
        referers.push_back(site);
    } while (cursor.take(','));
    return cursor.take(']');
}

bool ProtectionLogReplyScan::readCategory(Cursor& cursor, int category)
{
    if (cursor.peek() != '{')
        return cursor.emptyValue();
    cursor.take('{');
    if (cursor.take('}'))
        return true;
    // Names need to differ only within one category, so the check starts at this category's first
    // item.
    const size_t firstItem = items.size();
    do {
        Item item{category, {}, 0, 0};
        if (!cursor.string(item.name) || !cursor.take(':'))
            return false;
        // An item with an empty value gets equal begin and end, and is still recorded.
        item.entryBegin = static_cast<uint32_t>(entries.size());
        if (cursor.peek() == '{') {
            if (!readEntries(cursor))
                return false;
        } else if (!cursor.emptyValue()) {
            return false;
        }
        item.entryEnd = static_cast<uint32_t>(entries.size());
        if (!indicesAreDistinct(item.entryBegin, item.entryEnd))
            return false;
        items.push_back(item);
    } while (cursor.take(','));
    return cursor.take('}') && namesAreDistinct(firstItem);
}

bool ProtectionLogReplyScan::readEntries(Cursor& cursor)
{
    cursor.take('{');
    if (cursor.take('}'))
        return true;
    do {
        Text key{};
        if (!cursor.string(key) || !cursor.take(':'))
            return false;
        // Keys are plain decimal indices here; any other key text is read
        // by the general conversion on the document path.
        if (key.size == 0 || key.size > 9)
            return false;
        // Nine digits give at most 999999999, which fits. "05" gives 5, so repeated keys have to
        // be found by value, not by text.
        uint32_t index = 0;
        for (size_t i = 0; i < key.size; ++i) {
            const char c = key.data[i];
            if (c < '0' || c > '9')
                return false;
            index = index * 10 + static_cast<uint32_t>(c - '0');
        }
        // Three integers, the count not negative: merging such entries
        // gives the same in any order.
        Entry entry{index, 0, 0, 0};
        // The closing bracket right after the third integer refuses longer arrays. `first` and
        // `last` may be negative and are not compared with each other.
        if (!cursor.take('[') || !cursor.integer(entry.count) || entry.count < 0 || !cursor.take(',')
            || !cursor.integer(entry.first) || !cursor.take(',') || !cursor.integer(entry.last) || !cursor.take(']'))
            return false;
        entries.push_back(entry);
    } while (cursor.take(','));
    return cursor.take('}');
}

// Item names of one category, from `firstItem` to the end of `items`.
bool ProtectionLogReplyScan::namesAreDistinct(size_t firstItem) const
{
    // Ascending neighbours prove all names distinct without extra memory. An equal pair also
    // clears the flag, and the sort below then finds it.
    bool ascending = true;
    for (size_t i = firstItem + 1; i < items.size() && ascending; ++i)
        ascending = compare(items[i - 1].name, items[i].name) < 0;
    if (ascending)
        return true;
    // Pointers and sizes are sorted in a copy, so `items` keeps its order. Names b, a, b become a,
    // b, b, and the equal neighbours give false.
    std::vector<Text> names;
    names.reserve(items.size() - firstItem);
    for (size_t i = firstItem; i < items.size(); ++i)
        names.push_back(items[i].name);
    std::sort(names.begin(), names.end(), [](const Text& a, const Text& b) { return compare(a, b) < 0; });
    return std::adjacent_find(names.begin(), names.end(), [](const Text& a, const Text& b) {
               return compare(a, b) == 0;
           }) == names.end();
}

// Two keys of one item with the same index ("5" twice, or "5" and "05")
// go the document's way, where the last of equal keys wins.
bool ProtectionLogReplyScan::indicesAreDistinct(uint32_t begin, uint32_t end)
{
    bool ascending = true;
    for (uint32_t i = begin + 1; i < end && ascending; ++i)
        ascending = entries[i - 1].replyIndex < entries[i].replyIndex;
    if (ascending)
        return true;
    // Only the indices are sorted, in a buffer reused between items: 7, 3, 7 becomes 3, 7, 7 and
    // is refused.
    m_sortBuffer.clear();
    for (uint32_t i = begin; i < end; ++i)
        m_sortBuffer.push_back(entries[i].replyIndex);
    std::sort(m_sortBuffer.begin(), m_sortBuffer.end());
    return std::adjacent_find(m_sortBuffer.begin(), m_sortBuffer.end()) == m_sortBuffer.end();
}
