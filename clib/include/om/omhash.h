/* Hash tables of the C library.
 *
 * om_hash is intrusive: every item carries an om_hash_link at a fixed offset,
 * so adding never allocates. When the slot array fills up, a four times
 * larger one is made beside it and the items move over one at a time (one
 * per later add and one per lookup that finds an item still in the old
 * array), so no single call pays for a whole rehash. Items leave a table only
 * when an equal item replaces them, or by clear and destroy; the destroy
 * callback releases them.
 *
 * om_stringhash keys caller data by NUL-terminated strings (compared with
 * strcmp, so case matters) and keeps its own copy of every key.
 *
 * A table belongs to one thread at a time. Enumeration is only defined while
 * the table is left alone: adds and lookups may move items between arrays. */
#ifndef OM_OMHASH_H
#define OM_OMHASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Embedded in every item; both pointers point at items, not at links. */
typedef struct om_hash_link {
    void* next;
    void* prev;
} om_hash_link;

typedef struct om_hash om_hash;

typedef size_t (*om_hash_calchash_callback)(const void* item, void* context);
/* 0 when the two items have equal keys. */
typedef int (*om_hash_compare_callback)(const void* storeditem, const void* searchitem, void* context);
typedef void (*om_hash_destroy_callback)(void* item, void* context);

/* A table of 5 slots, or null. All three callbacks are required. */
om_hash* om_hash_create(size_t linkoffset, om_hash_calchash_callback calchashcallback,
                        om_hash_compare_callback comparecallback, om_hash_destroy_callback destroycallback,
                        void* context);
/* Inserts the item; an item with an equal key is unlinked and destroyed first. */
void om_hash_add(om_hash* hash, void* item);
/* The stored item equal to the search item (which needs only the fields the
 * callbacks read), or null. */
void* om_hash_lookup(om_hash* hash, const void* searchitem);
void* om_hash_enumerate_start(om_hash* hash);
void* om_hash_enumerate_next(om_hash* hash, void* item);
/* Destroys every item and returns the table to 5 slots. */
void om_hash_clear(om_hash* hash);
void om_hash_destroy(om_hash* hash);

typedef struct om_stringhash om_stringhash;
typedef struct om_stringhash_item om_stringhash_item;
/* Receives the data of a pair the table drops. */
typedef void (*om_stringhash_destroy_callback)(void* data, void* context);

/* The destroy callback may be null. Null when memory runs out. */
om_stringhash* om_stringhash_create(om_stringhash_destroy_callback destroycallback, void* context);
/* Copies the key; a pair with the same key is replaced (its data goes to the
 * destroy callback). 0, or -1 when memory runs out (the table unchanged). */
int om_stringhash_add(om_stringhash* stringhash, const char* key, void* data);
void* om_stringhash_lookup(om_stringhash* stringhash, const char* key);
/* Return an opaque handle of the pair (null at the end) and, through the
 * optional pointers, its key and data (both null at the end). */
om_stringhash_item* om_stringhash_enumerate_start(om_stringhash* stringhash, const char** keyptr, void** dataptr);
om_stringhash_item* om_stringhash_enumerate_next(om_stringhash* stringhash, om_stringhash_item* prevstringhashitem,
                                                 const char** keyptr, void** dataptr);
void om_stringhash_clear(om_stringhash* stringhash);
void om_stringhash_destroy(om_stringhash* stringhash);

/* 64-bit hash of a NUL-terminated string: 8-byte big-endian chunks folded in
 * with a 5-bit rotation. */
uint64_t om_hashfunc_string(const char* string);

#ifdef __cplusplus
}
#endif

#endif
