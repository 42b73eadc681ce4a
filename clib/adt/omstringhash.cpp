// String-keyed pairs over the intrusive table: one item and one key copy per
// pair, hashed with om_hashfunc_string and compared with strcmp.
#define OM_ASSERT_SOURCE "adt/omstringhash"
#include "cruntime/util/omassert.h"
#include "om/omhash.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cstddef>
#include <cstring>

// One allocation per pair. The table works on pointers to this struct and reaches the embedded
// link through the offset given to om_hash_create, so a pair needs no separate node.
struct om_stringhash_item {
    char* key;
    void* data;
    om_hash_link link;
};

// Doubles as the context handed to the table's callbacks, which is how destroyItem finds the
// caller's destroy function and the caller's own context.
struct om_stringhash {
    om_hash* hash;
    om_stringhash_destroy_callback destroy;
    void* context;
};

namespace {

// Reads only the key, so the half-filled search item built by om_stringhash_lookup hashes like a
// stored pair.
size_t hashItem(const void* item, void*)
{
    return static_cast<size_t>(om_hashfunc_string(static_cast<const om_stringhash_item*>(item)->key));
}

int compareItems(const void* stored, const void* search, void*)
{
    return std::strcmp(static_cast<const om_stringhash_item*>(stored)->key,
                       static_cast<const om_stringhash_item*>(search)->key);
}

// The context here is the om_stringhash itself; the caller's context is taken from it. The data
// goes to the caller's callback first, if one was given, then the key copy and the item are freed.
void destroyItem(void* item, void* context)
{
    auto* pair = static_cast<om_stringhash_item*>(item);
    auto* stringhash = static_cast<om_stringhash*>(context);
    if (stringhash->destroy)
        stringhash->destroy(pair->data, stringhash->context);
    om_free(pair->key);
    om_free(pair);
}

// Shared tail of both enumeration calls. At the end of the enumeration item is null, and the
// requested outputs are set to null instead of keeping the previous pair's values. The key handed
// out is the pair's own copy, not a new one.
om_stringhash_item* report(om_stringhash_item* item, const char** keyptr, void** dataptr)
{
    if (keyptr)
        *keyptr = item ? item->key : nullptr;
    if (dataptr)
        *dataptr = item ? item->data : nullptr;
    return item;
}

} // namespace

extern "C" {

om_stringhash* om_stringhash_create(om_stringhash_destroy_callback destroycallback, void* context)
{
    auto* stringhash = static_cast<om_stringhash*>(om_cmalloc(sizeof(om_stringhash)));
    if (!stringhash)
        return nullptr;
    stringhash->destroy = destroycallback;
    stringhash->context = context;
    // The callback fields are filled in before this call because the new table is given this
    // struct as its callback context.
    stringhash->hash =
        om_hash_create(offsetof(om_stringhash_item, link), hashItem, compareItems, destroyItem, stringhash);
    if (!stringhash->hash) {
        om_free(stringhash);
        return nullptr;
    }
    return stringhash;
}

// Returns 0, or -1 when the item or the key copy cannot be allocated; in that case the table is
// untouched and data remains the caller's. It does no lookup for an equal key before inserting.
int om_stringhash_add(om_stringhash* stringhash, const char* key, void* data)
{
    OM_ASSERT(stringhash != NULL);
    OM_ASSERT(key != NULL);
    auto* item = static_cast<om_stringhash_item*>(om_cmalloc(sizeof(om_stringhash_item)));
    if (!item)
        return -1;
    item->key = om_strdup(key);
    if (!item->key) {
        om_free(item);
        return -1;
    }
    item->data = data;
    om_hash_add(stringhash->hash, item);
    return 0;
}

// A null result means either that the key is absent or that its data is null; enumeration can tell
// these apart, since it returns the item.
void* om_stringhash_lookup(om_stringhash* stringhash, const char* key)
{
    OM_ASSERT(stringhash != NULL);
    OM_ASSERT(key != NULL);
    // A stack item with only the key set is enough, as hashItem and compareItems look at nothing
    // else. The const_cast only fits the field's type; neither of them writes through it.
    om_stringhash_item search{};
    search.key = const_cast<char*>(key);
    auto* found = static_cast<om_stringhash_item*>(om_hash_lookup(stringhash->hash, &search));
    return found ? found->data : nullptr;
}

om_stringhash_item* om_stringhash_enumerate_start(om_stringhash* stringhash, const char** keyptr, void** dataptr)
{
    OM_ASSERT(stringhash != NULL);
    return report(static_cast<om_stringhash_item*>(om_hash_enumerate_start(stringhash->hash)), keyptr, dataptr);
}

om_stringhash_item* om_stringhash_enumerate_next(om_stringhash* stringhash, om_stringhash_item* prevstringhashitem,
                                                 const char** keyptr, void** dataptr)
{
    OM_ASSERT(stringhash != NULL);
    OM_ASSERT(prevstringhashitem != NULL);
    return report(static_cast<om_stringhash_item*>(om_hash_enumerate_next(stringhash->hash, prevstringhashitem)),
                  keyptr, dataptr);
}

void om_stringhash_clear(om_stringhash* stringhash)
{
    OM_ASSERT(stringhash != NULL);
    om_hash_clear(stringhash->hash);
}

void om_stringhash_destroy(om_stringhash* stringhash)
{
    OM_ASSERT(stringhash != NULL);
    // The table goes first: destroyItem reads the destroy callback and context from stringhash,
    // which must still be allocated then.
    om_hash_destroy(stringhash->hash);
    om_free(stringhash);
}

} // extern "C"
