// Intrusive hash table that grows without a rehash burst: a full main array
// gets a four times larger array beside it, and every later add, and every
// lookup that finds an item still in the main array, moves one item over.
#define OM_ASSERT_SOURCE "adt/omhash"
#define OM_LOG_SOURCE "adt/omhash"
#include "clib/adt/omhash_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Both the starting size and the size om_hash_clear goes back to; growth takes it through 5, 21,
// 85, 341 slots.
const size_t kMinSlots = 5;

// The link lives inside the caller's item, linkoffset bytes from its start, so the table allocates
// nothing per item. One link holds one position only: an item can't be in two tables through the
// same link.
om_hash_link* linkOf(const om_hash* hash, void* item)
{
    return reinterpret_cast<om_hash_link*>(static_cast<char*>(item) + hash->linkoffset);
}

om_hash_array* createArray(size_t slotcount)
{
    // The entries count isn't set below, so it relies on om_cmalloc handing back zeroed memory.
    auto* array = static_cast<om_hash_array*>(om_cmalloc(sizeof(om_hash_array)));
    if (!array) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for hash array structure");
        return nullptr;
    }
    array->slotcount = slotcount;
    array->slots = static_cast<om_hash_slot*>(om_calloc(slotcount, sizeof(om_hash_slot)));
    if (!array->slots) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for hash array slots (%lu bytes)",
               static_cast<unsigned long>(slotcount * sizeof(om_hash_slot)));
        om_free(array);
        return nullptr;
    }
    return array;
}

// Frees the slots only. Items must have been moved out or destroyed before, as nothing else leads
// to them.
void freeArray(om_hash_array* array)
{
    om_free(array->slots);
    om_free(array);
}

// The slot depends on the array's size: a hash value of 23 is slot 3 of 5 but slot 2 of 21. Items
// that compare equal must hash alike, and an item's hash must not change while it is in the table.
om_hash_slot* slotOf(const om_hash* hash, const om_hash_array* array, const void* item)
{
    return &array->slots[hash->calchash(item, hash->context) % array->slotcount];
}

// Counts the item in the array only; hash->entries is left to the caller, so that a move between
// arrays doesn't change the total.
void appendTo(om_hash* hash, om_hash_array* array, void* item)
{
    om_hash_slot* slot = slotOf(hash, array, item);
    om_hash_link* link = linkOf(hash, item);
    link->next = nullptr;
    link->prev = slot->last;
    if (slot->last)
        linkOf(hash, slot->last)->next = item;
    else
        slot->first = item;
    slot->last = item;
    ++array->entries;
}

// The slot must be the item's own in this array, since its first and last pointers are corrected
// when the item stands at either end of the chain.
void unlinkFrom(om_hash* hash, om_hash_array* array, om_hash_slot* slot, void* item)
{
    om_hash_link* link = linkOf(hash, item);
    if (link->prev)
        linkOf(hash, link->prev)->next = link->next;
    else
        slot->first = link->next;
    if (link->next)
        linkOf(hash, link->next)->prev = link->prev;
    else
        slot->last = link->prev;
    link->next = nullptr;
    link->prev = nullptr;
    --array->entries;
}

// The first item of the slot that compares equal to the search item.
void* findIn(om_hash* hash, om_hash_slot* slot, const void* searchitem)
{
    for (void* item = slot->first; item; item = linkOf(hash, item)->next)
        if (hash->compare(item, searchitem, hash->context) == 0)
            return item;
    return nullptr;
}

void removeEqual(om_hash* hash, om_hash_array* array, const void* item)
{
    om_hash_slot* slot = slotOf(hash, array, item);
    void* found = findIn(hash, slot, item);
    if (!found)
        return;
    // Unlinked before it is destroyed, because the callback may free the memory that holds the
    // link.
    unlinkFrom(hash, array, slot, found);
    --hash->entries;
    hash->destroy(found, hash->context);
}

// Once the main array has run empty the bigger one takes its place.
void finishGrowthWhenEmpty(om_hash* hash)
{
    // Call this only during growth: without a bigger array, an empty main array would be replaced
    // by null.
    if (hash->mainarray->entries != 0)
        return;
    OM_LOG(OM_LOG_DEBUG, "replacing the main hash array with the bigger one");
    freeArray(hash->mainarray);
    hash->mainarray = hash->biggerarray;
    hash->biggerarray = nullptr;
}

void moveToBigger(om_hash* hash, om_hash_slot* slot, void* item)
{
    unlinkFrom(hash, hash->mainarray, slot, item);
    appendTo(hash, hash->biggerarray, item);
}

// Moves the first item of the main array, in slot order, to the bigger one.
void moveOneItem(om_hash* hash)
{
    om_hash_array* main = hash->mainarray;
    // Slots before the cursor are known to be empty, since during growth the main array only loses
    // items. The cursor stays on the slot just served, which may hold more.
    for (size_t i = hash->movecursor; i < main->slotcount; ++i) {
        if (main->slots[i].first) {
            moveToBigger(hash, &main->slots[i], main->slots[i].first);
            hash->movecursor = i;
            break;
        }
    }
    // Also reached when no item was left to move, as when om_hash_add has just removed the last
    // one as a duplicate.
    finishGrowthWhenEmpty(hash);
}

void startGrowth(om_hash* hash)
{
    const size_t current = hash->mainarray->slotcount;
    // Keeps current * 4 + 1 within size_t; a table this large stays at its size and its chains get
    // longer.
    if (current > (static_cast<size_t>(-1) - 1) / 4)
        return;
    const size_t bigger = current * 4 + 1;
    OM_LOG(OM_LOG_DEBUG, "start growing hashtable to %lu slots", static_cast<unsigned long>(bigger));
    hash->biggerarray = createArray(bigger);
    hash->movecursor = 0;
    // Failure isn't fatal: biggerarray stays null, items keep going to the main array, and the
    // next add that finds it full tries again.
    if (!hash->biggerarray)
        OM_LOG(OM_LOG_WARNING, "not enough memory to grow the hashtable from %lu to %lu slots",
               static_cast<unsigned long>(current), static_cast<unsigned long>(bigger));
}

// The destroy callback must not use the table: until a slot is done, its first pointer still leads
// to items already destroyed.
void destroyItems(om_hash* hash, om_hash_array* array)
{
    for (size_t i = 0; i < array->slotcount; ++i) {
        void* item = array->slots[i].first;
        while (item) {
            // Read before the callback, which may free the item together with its link.
            void* next = linkOf(hash, item)->next;
            hash->destroy(item, hash->context);
            --hash->entries;
            item = next;
        }
        array->slots[i].first = nullptr;
        array->slots[i].last = nullptr;
    }
    array->entries = 0;
}

// The first item at or after `slot` in the array, or null.
void* firstFrom(om_hash_array* array, size_t slot)
{
    // A start equal to slotcount is allowed and gives null, so callers can pass slot + 1 after the
    // last slot.
    for (size_t i = slot; i < array->slotcount; ++i)
        if (array->slots[i].first)
            return array->slots[i].first;
    return nullptr;
}

// Reached when an item without a successor is not the last of its slot in either array: it isn't
// in the table, or its hash has changed since it was added.
[[noreturn]] void invalidItem()
{
    OM_LOG(OM_LOG_ERROR, "invalid hash item");
    std::fprintf(stderr, "%s:%d: Assertion failed.\n", OM_ASSERT_SOURCE, __LINE__);
    std::fflush(stderr);
    std::abort();
}

} // namespace

extern "C" {

om_hash* om_hash_create(size_t linkoffset, om_hash_calchash_callback calchashcallback,
                        om_hash_compare_callback comparecallback, om_hash_destroy_callback destroycallback,
                        void* context)
{
    OM_ASSERT(calchashcallback != NULL);
    OM_ASSERT(comparecallback != NULL);
    OM_ASSERT(destroycallback != NULL);
    auto* hash = static_cast<om_hash*>(om_cmalloc(sizeof(om_hash)));
    if (!hash) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omhash structure");
        return nullptr;
    }
    hash->minslots = kMinSlots;
    hash->calchash = calchashcallback;
    hash->compare = comparecallback;
    hash->destroy = destroycallback;
    hash->context = context;
    hash->linkoffset = linkoffset;
    OM_LOG(OM_LOG_DEBUG, "create an initial hash array of size %lu", static_cast<unsigned long>(kMinSlots));
    hash->mainarray = createArray(kMinSlots);
    if (!hash->mainarray) {
        // Works on the half-built table because om_hash_clear returns early when there is no main
        // array.
        om_hash_destroy(hash);
        return nullptr;
    }
    return hash;
}

// The table takes over the item and destroys an equal one already stored, so the item passed must
// not be that same object. During growth the equal one may be in either array, so both are
// searched.
void om_hash_add(om_hash* hash, void* item)
{
    OM_ASSERT(hash != NULL);
    OM_ASSERT(item != NULL);
    removeEqual(hash, hash->mainarray, item);
    om_hash_array* target = hash->biggerarray ? hash->biggerarray : hash->mainarray;
    if (target == hash->biggerarray)
        removeEqual(hash, target, item);
    appendTo(hash, target, item);
    ++hash->entries;
    if (target == hash->mainarray) {
        // Full means 5 of 5 entries, 19 of 21 or 77 of 85. Growth begun by the fifth add ends by
        // the tenth: each of the five adds between puts one item in the bigger array and moves one
        // over, leaving 10 in 21 slots.
        if (target->entries >= target->slotcount - target->slotcount / 10)
            startGrowth(hash);
    } else {
        moveOneItem(hash);
    }
}

// Not a read-only call: during growth it can relink the found item and free the main array, so
// threads sharing a table need a lock for lookups too. The item returned still belongs to the
// table.
void* om_hash_lookup(om_hash* hash, const void* searchitem)
{
    OM_ASSERT(hash != NULL);
    OM_ASSERT(searchitem != NULL);
    if (hash->biggerarray) {
        if (void* found = findIn(hash, slotOf(hash, hash->biggerarray, searchitem), searchitem))
            return found;
    }
    om_hash_slot* slot = slotOf(hash, hash->mainarray, searchitem);
    void* found = findIn(hash, slot, searchitem);
    if (found && hash->biggerarray) {
        moveToBigger(hash, slot, found);
        finishGrowthWhenEmpty(hash);
    }
    return found;
}

// Enumeration goes through the bigger array first, then the main one, in slot order and not in
// order of adding.
void* om_hash_enumerate_start(om_hash* hash)
{
    OM_ASSERT(hash != NULL);
    if (hash->biggerarray) {
        if (void* item = firstFrom(hash->biggerarray, 0))
            return item;
    }
    return firstFrom(hash->mainarray, 0);
}

// Finds its place from the item alone, so the item must still be in the table. Don't add or look
// up between steps: during growth, a lookup that moves the current item to the bigger array makes
// the main array start over and repeat items.
void* om_hash_enumerate_next(om_hash* hash, void* item)
{
    OM_ASSERT(hash != NULL);
    OM_ASSERT(item != NULL);
    if (void* next = linkOf(hash, item)->next)
        return next;
    const size_t value = hash->calchash(item, hash->context);
    if (om_hash_array* bigger = hash->biggerarray) {
        const size_t slot = value % bigger->slotcount;
        // A null next means the item ends its chain, so being the last of its slot here proves it
        // is in the bigger array.
        if (bigger->slots[slot].last == item) {
            if (void* following = firstFrom(bigger, slot + 1))
                return following;
            return firstFrom(hash->mainarray, 0);
        }
    }
    om_hash_array* main = hash->mainarray;
    const size_t slot = value % main->slotcount;
    if (main->slots[slot].last != item)
        invalidItem();
    return firstFrom(main, slot + 1);
}

// Destroys every item and abandons a growth under way; the table can be used again afterwards.
void om_hash_clear(om_hash* hash)
{
    OM_ASSERT(hash != NULL);
    if (hash->biggerarray) {
        destroyItems(hash, hash->biggerarray);
        freeArray(hash->biggerarray);
        hash->biggerarray = nullptr;
    }
    if (!hash->mainarray)
        return;
    destroyItems(hash, hash->mainarray);
    if (hash->mainarray->slotcount > kMinSlots) {
        // The small array is made before the large one is freed, so a failure leaves an empty
        // table that still works.
        om_hash_array* smallest = createArray(kMinSlots);
        if (!smallest) {
            OM_LOG(OM_LOG_WARNING,
                   "not enough memory to return the hash array to the minimum size, keeping the current size");
            return;
        }
        freeArray(hash->mainarray);
        hash->mainarray = smallest;
    }
}

void om_hash_destroy(om_hash* hash)
{
    OM_ASSERT(hash != NULL);
    om_hash_clear(hash);
    // Holds only if each add, removal and replacement kept the total in step with the items linked
    // in the arrays.
    OM_ASSERT(hash->entries == 0);
    if (hash->mainarray)
        freeArray(hash->mainarray);
    om_free(hash);
}

} // extern "C"
