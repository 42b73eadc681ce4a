// ProtectionLogReplyScan: reads a protection-log data reply of the usual
// shape straight from its text, without building a document:
//
//   {"next":N, "referers":["site", ..], "trackingBlocks":{"item":{"3":[c,f,l], ..}, ..},
//    "trackingCookies":.., "unsafeBlocks":.., other members with plain values}
//
// Replies are large and arrive often, and most of a document's cost would
// go into nodes the merge reads once. The scan accepts only texts whose
// meaning it fully knows: strings of printable ASCII without escapes,
// integers within 64 bits, counts that are not negative, no name given
// twice in one object, categories and items that are objects or empty
// values. `read` answers false for anything else (including a "result" of
// "fail" and a missing or zero "next"); the caller then reads the reply as
// a document, which gives the same result for the usual shape and handles
// every other one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The data document's categories, in their (byte) order.
inline constexpr int kProtectionLogCategoryCount = 3;
inline constexpr const char* kProtectionLogCategories[kProtectionLogCategoryCount] = {
    "trackingBlocks", "trackingCookies", "unsafeBlocks"};

class ProtectionLogReplyScan {
public:
    struct Text {
        const char* data;
        size_t size;
    };
    struct Entry {
        uint32_t replyIndex; // the entry's key: an index into the reply's "referers"
        int64_t count;
        int64_t first;
        int64_t last;
    };
    // An item and its entries [entryBegin, entryEnd) in `entries`.
    struct Item {
        int category; // index in kProtectionLogCategories
        Text name;
        uint32_t entryBegin;
        uint32_t entryEnd;
    };

    // True when `text` is a reply of the usual shape; the members below then
    // describe it and point into `text`, which must outlive their use.
    bool read(const char* text, size_t size);

    int64_t next = 0;
    std::vector<Text> referers;
    std::vector<Item> items;
    std::vector<Entry> entries;

private:
    class Cursor;
    bool readReferers(Cursor& cursor);
    bool readCategory(Cursor& cursor, int category);
    bool readEntries(Cursor& cursor);
    bool namesAreDistinct(size_t firstItem) const;
    bool indicesAreDistinct(uint32_t begin, uint32_t end);

    std::vector<uint32_t> m_sortBuffer;
};
