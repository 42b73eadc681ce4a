// The table's layout, shared with the string-keyed wrapper and the tests,
// which look at the slot arrays to see a growth happen.
#pragma once

#include "om/omhash.h"

struct om_hash_slot {
    void* first;
    void* last;
};

struct om_hash_array {
    size_t slotcount;
    om_hash_slot* slots;
    size_t entries;
};

struct om_hash {
    size_t minslots;
    om_hash_array* mainarray;
    // The larger array the items are moving into; null when settled.
    om_hash_array* biggerarray;
    // During a growth no item enters the main array, so its first non-empty
    // slot only moves up: the search for the next item to move starts here
    // instead of at slot 0, which would make a growth quadratic.
    size_t movecursor;
    size_t entries;
    om_hash_calchash_callback calchash;
    om_hash_compare_callback compare;
    om_hash_destroy_callback destroy;
    void* context;
    size_t linkoffset;
};
