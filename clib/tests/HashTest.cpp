// Hash tables: growth one item at a time (seen in the slot arrays), equal
// keys replacing and destroying, clear, enumeration order, the string hash's
// known answers and the string-keyed wrapper.
#include "clib/adt/omhash_internal.h"
#include "clib/tests/LogCapture.h"
#include "om/omhash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace {

using clibtest::LogCapture;

// The hash of an item is its key, so its slot is key modulo the slot count.
struct Item {
    size_t key;
    // Tells a replacement from the item it replaced. The hash and the comparison ignore it, so two
    // generations of a key count as equal.
    int generation;
    // The table chains items through this member and finds it by the offset given to
    // om_hash_create.
    om_hash_link link;
};

struct Destroyed {
    std::vector<std::pair<size_t, int>> items; // key, generation
};

size_t keyHash(const void* item, void*)
{
    return static_cast<const Item*>(item)->key;
}

// Zero means equal, as with strcmp. No order is needed, so different keys simply give 1.
int keyCompare(const void* stored, const void* search, void*)
{
    return static_cast<const Item*>(stored)->key == static_cast<const Item*>(search)->key ? 0 : 1;
}

// Notes the item before deleting it. The table owns its items and calls this for them, so an item
// added to it must come from new.
void recordDestroy(void* item, void* context)
{
    auto* it = static_cast<Item*>(item);
    static_cast<Destroyed*>(context)->items.emplace_back(it->key, it->generation);
    delete it;
}

class ClibHashTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        hash = om_hash_create(offsetof(Item, link), keyHash, keyCompare, recordDestroy, &destroyed);
        ASSERT_NE(hash, nullptr);
    }
    void TearDown() override
    {
        // Destroying the table calls recordDestroy, which writes to the destroyed member; doing it
        // here ensures that the member still exists.
        if (hash)
            om_hash_destroy(hash);
    }

    // Ownership passes to the table. The returned pointer is good until the item is replaced or
    // the table is cleared or destroyed.
    Item* add(size_t key, int generation = 0)
    {
        auto* item = new Item{key, generation, {}};
        om_hash_add(hash, item);
        return item;
    }
    // Searches with a temporary item of which only the key is read. During a growth a lookup may
    // move the item it finds, so calling this can change the counts a test checks next.
    Item* lookup(size_t key)
    {
        Item search{key, 0, {}};
        return static_cast<Item*>(om_hash_lookup(hash, &search));
    }
    size_t mainSlots() const { return hash->mainarray->slotcount; }
    size_t mainEntries() const { return hash->mainarray->entries; }
    // Returns 0 when no growth is under way, which is how the tests detect one.
    size_t biggerSlots() const { return hash->biggerarray ? hash->biggerarray->slotcount : 0; }
    // Each step passes the current item back to the table, so the walk relies on that item still
    // being stored. An empty table gives null at once.
    std::vector<size_t> enumerated()
    {
        std::vector<size_t> keys;
        for (void* item = om_hash_enumerate_start(hash); item; item = om_hash_enumerate_next(hash, item))
            keys.push_back(static_cast<Item*>(item)->key);
        return keys;
    }

    Destroyed destroyed;
    om_hash* hash = nullptr;
};

// Each size is four times the last plus one: 5, 21, 85. A growth starts when the entries reach the
// slot count less a tenth in whole numbers, so 5 slots grow at 5 - 0 = 5 entries.
TEST_F(ClibHashTable, GrowsFrom5To21To85MovingOneItemPerAddAndPerLookup)
{
    LogCapture log;
    EXPECT_EQ(mainSlots(), 5u);
    for (size_t key = 0; key < 4; ++key)
        add(key);
    EXPECT_EQ(biggerSlots(), 0u) << "4 of 5 slots used is below the threshold";

    add(4);
    EXPECT_TRUE(log.has("start growing hashtable to 21 slots")) << log.all();
    EXPECT_EQ(log.levelOf("start growing hashtable to 21 slots"), 13);
    EXPECT_EQ(mainSlots(), 5u);
    EXPECT_EQ(biggerSlots(), 21u);
    EXPECT_EQ(mainEntries(), 5u) << "starting a growth moves nothing yet";

    // A later add lands in the bigger array and moves the main array's first
    // item in slot order (key 0, slot 0).
    add(5);
    EXPECT_EQ(mainEntries(), 4u);
    // These two are key 5, just added, and key 0, moved by that add.
    EXPECT_EQ(hash->biggerarray->entries, 2u);
    EXPECT_EQ(hash->biggerarray->slots[0].first, lookup(0));

    // A lookup that finds an item still in the main array moves it.
    Item* three = lookup(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->key, 3u);
    EXPECT_EQ(mainEntries(), 3u);
    EXPECT_EQ(hash->biggerarray->slots[3].first, three);
    EXPECT_EQ(lookup(3), three) << "found again in the bigger array";
    EXPECT_EQ(mainEntries(), 3u);

    // Items 1, 2 and 4 remain: three more adds empty the main array.
    add(6);
    add(7);
    EXPECT_EQ(mainSlots(), 5u);
    // Moves key 4, the last item left in the main array, after the adds of 6 and 7 moved keys 1
    // and 2. The bigger array then takes over as the main one.
    add(8);
    EXPECT_TRUE(log.has("replacing the main hash array with the bigger one")) << log.all();
    EXPECT_EQ(mainSlots(), 21u);
    EXPECT_EQ(biggerSlots(), 0u);
    EXPECT_EQ(hash->entries, 9u);

    // 21 slots grow at 19 entries (21 - 21 / 10).
    for (size_t key = 9; key < 18; ++key)
        add(key);
    EXPECT_EQ(biggerSlots(), 0u);
    add(18);
    EXPECT_TRUE(log.has("start growing hashtable to 85 slots")) << log.all();
    EXPECT_EQ(biggerSlots(), 85u);
    // The main array holds 19 items and each add moves one, so the nineteenth add empties it and
    // completes the growth.
    for (size_t key = 19; key < 19 + 19; ++key)
        add(key);
    EXPECT_EQ(mainSlots(), 85u);
    EXPECT_EQ(biggerSlots(), 0u);
    EXPECT_EQ(hash->entries, 38u);
    for (size_t key = 0; key < 38; ++key) {
        Item* found = lookup(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->key, key);
    }
    EXPECT_EQ(lookup(38), nullptr);
    // Moving items between arrays must not count as removing them.
    EXPECT_TRUE(destroyed.items.empty());
}

TEST_F(ClibHashTable, AnEqualKeyReplacesAndDestroysTheOldItemInEitherArray)
{
    struct Row {
        const char* name;
        size_t items;    // added before the replacement
        size_t replaced; // key replaced
        bool growing;    // whether a growth is under way when it is replaced
    } rows[] = {
        {"settled table", 3, 1, false},
        {"item still in the main array during a growth", 5, 4, true},
        {"item already in the bigger array during a growth", 6, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Returns the table to 5 slots so the rows start alike. The record is emptied afterwards
        // because clearing destroys the items of the row before.
        om_hash_clear(hash);
        destroyed.items.clear();
        for (size_t key = 0; key < row.items; ++key)
            add(key, 1);
        // Confirms that the row really sets up the state it names. The fifth add starts a growth
        // without moving anything, and the sixth moves key 0.
        ASSERT_EQ(biggerSlots() != 0, row.growing);
        const size_t entries = hash->entries;
        add(row.replaced, 2);
        ASSERT_EQ(destroyed.items.size(), 1u);
        EXPECT_EQ(destroyed.items[0], std::make_pair(row.replaced, 1));
        EXPECT_EQ(hash->entries, entries);
        ASSERT_NE(lookup(row.replaced), nullptr);
        EXPECT_EQ(lookup(row.replaced)->generation, 2);
        std::vector<size_t> keys = enumerated();
        EXPECT_EQ(keys.size(), entries);
        // The set drops duplicates, so an equal size proves that the old item is gone from both
        // arrays.
        EXPECT_EQ(std::set<size_t>(keys.begin(), keys.end()).size(), entries) << "no key twice";
    }
}

TEST_F(ClibHashTable, ClearDestroysEveryItemAndReturnsTo5Slots)
{
    for (size_t key = 0; key < 60; ++key)
        add(key);
    ASSERT_EQ(mainSlots(), 85u);
    for (size_t key = 60; key < 80; ++key)
        add(key);
    // The 85-slot array grows at 85 - 8 = 77 entries, so with 80 items the growth has begun and
    // three have been moved. Clearing must therefore empty two arrays.
    ASSERT_EQ(biggerSlots(), 341u) << "cleared during a growth";
    om_hash_clear(hash);
    EXPECT_EQ(mainSlots(), 5u);
    EXPECT_EQ(biggerSlots(), 0u);
    EXPECT_EQ(hash->entries, 0u);
    EXPECT_EQ(destroyed.items.size(), 80u);
    EXPECT_EQ(om_hash_enumerate_start(hash), nullptr);
    EXPECT_EQ(lookup(7), nullptr);
    add(7);
    EXPECT_NE(lookup(7), nullptr);
}

TEST_F(ClibHashTable, EnumerationWalksTheBiggerArrayFirstThenTheMainArrayInSlotOrder)
{
    EXPECT_TRUE(enumerated().empty());
    // Keys 10 and 5 share slot 0 of the 5-slot array, in insertion order.
    for (size_t key : {10, 5, 3, 1, 2})
        add(key);
    // The fifth add has started a growth but moved nothing, so the first enumeration below finds
    // the bigger array empty and shows the main array's order alone.
    ASSERT_EQ(biggerSlots(), 21u);
    EXPECT_EQ(enumerated(), (std::vector<size_t>{10, 5, 1, 2, 3}));
    add(25); // moves 10 to slot 10 of the bigger array; 25 is in slot 4
    EXPECT_EQ(enumerated(), (std::vector<size_t>{25, 10, 5, 1, 2, 3}));
}

TEST(ClibHashTableDeathTest, EnumeratingFromAnItemNotInTheTableAborts)
{
    Destroyed destroyed;
    om_hash* hash = om_hash_create(offsetof(Item, link), keyHash, keyCompare, recordDestroy, &destroyed);
    ASSERT_NE(hash, nullptr);
    // Lives on the stack and is not added, so recordDestroy is not called on it.
    Item stranger{3, 0, {}};
    EXPECT_DEATH(om_hash_enumerate_next(hash, &stranger), "adt/omhash:[0-9]+: Assertion failed.");
    om_hash_destroy(hash);
}

// Rotates left by 5: the top five bits, shifted down by 64 - 5 = 59, return at the bottom.
uint64_t rotl5(uint64_t h)
{
    return (h << 5) | (h >> 59);
}

// Bytes enter with the first one highest, so "ab" gives 0x6162. After eight bytes the value is
// rotated by 5 and the next chunk is combined by exclusive or, which is how 'i' (0x69) enters in
// the nine-letter row. The 0xff row shows that bytes count as unsigned; a sign-extended char would
// set all the higher bits too.
TEST(ClibHashFunction, KnownAnswers)
{
    struct Row {
        const char* text;
        uint64_t expected;
    } rows[] = {
        {"", 0},
        {"a", 0x61},
        {"ab", 0x6162},
        // Eight bytes fill a chunk; the empty pass after it rotates once more.
        {"abcdefgh", rotl5(0x6162636465666768ull)},
        {"abcdefghi", 0x69 ^ rotl5(0x6162636465666768ull)},
        {"\xff", 0xff},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(om_hashfunc_string(row.text), row.expected);
    }
}

struct StringHashData {
    std::vector<std::string> destroyed;
};

// Copies the text into the record before freeing it. The values handed to the table must therefore
// be strings made with new.
void destroyText(void* data, void* context)
{
    auto* text = static_cast<std::string*>(data);
    static_cast<StringHashData*>(context)->destroyed.push_back(*text);
    delete text;
}

TEST(ClibStringHash, StoresCopiesOfKeysAndReplacesPairsWithTheSameKey)
{
    StringHashData context;
    om_stringhash* table = om_stringhash_create(destroyText, &context);
    ASSERT_NE(table, nullptr);

    // Non-null start values, not dereferenced, so the checks below prove that the call on an empty
    // table wrote null to both outputs.
    const char* key = reinterpret_cast<const char*>(1);
    void* data = reinterpret_cast<void*>(1);
    EXPECT_EQ(om_stringhash_enumerate_start(table, &key, &data), nullptr);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(data, nullptr);

    std::string name = "Name";
    ASSERT_EQ(om_stringhash_add(table, name.c_str(), new std::string("first")), 0);
    name[0] = 'X'; // the table holds its own copy
    ASSERT_EQ(om_stringhash_add(table, "name", new std::string("lower")), 0);
    // Matches the first key by its content. "name" differs in case and stays a pair of its own, so
    // only "first" is destroyed.
    ASSERT_EQ(om_stringhash_add(table, "Name", new std::string("second")), 0);
    EXPECT_EQ(context.destroyed, std::vector<std::string>{"first"});
    ASSERT_NE(om_stringhash_lookup(table, "Name"), nullptr);
    EXPECT_EQ(*static_cast<std::string*>(om_stringhash_lookup(table, "Name")), "second");
    EXPECT_EQ(*static_cast<std::string*>(om_stringhash_lookup(table, "name")), "lower");
    EXPECT_EQ(om_stringhash_lookup(table, "Xame"), nullptr);

    // Collected in a set because the order depends on the hash values and is not what this test
    // checks.
    std::set<std::string> seen;
    om_stringhash_item* item = om_stringhash_enumerate_start(table, &key, &data);
    while (item) {
        seen.insert(std::string(key) + "=" + *static_cast<std::string*>(data));
        item = om_stringhash_enumerate_next(table, item, &key, &data);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"Name=second", "name=lower"}));
    EXPECT_EQ(key, nullptr) << "the end clears both outputs";
    EXPECT_EQ(data, nullptr);

    om_stringhash_clear(table);
    // The replaced "first" plus the two values that were still stored.
    EXPECT_EQ(context.destroyed.size(), 3u);
    EXPECT_EQ(om_stringhash_lookup(table, "name"), nullptr);
    ASSERT_EQ(om_stringhash_add(table, "kept", new std::string("until destroy")), 0);
    om_stringhash_destroy(table);
    // Destroying the table also destroys what it still holds. The context is read after that, so
    // it has to outlive the table.
    EXPECT_EQ(context.destroyed.back(), "until destroy");
}

} // namespace
