/* Intrusive doubly linked lists. An entry begins with the two links, next
 * and previous, followed by its payload; the list owns no entries. Lists
 * carry no lock: their users serialise access. */
#ifndef OM_OMLIST_H
#define OM_OMLIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_list_entry {
    struct om_list_entry* next;
    struct om_list_entry* prev;
} om_list_entry;

typedef struct om_list {
    om_list_entry* first;
    om_list_entry* last;
} om_list;

/* A new zeroed header, or null. */
om_list* om_list_create(void);
/* Sets both links to null; returns the header. */
om_list* om_list_init(om_list* list);
/* Frees the header only: the entries are the caller's. */
void om_list_destroy(om_list* list);
/* Links the entry (cast of the caller's record) in at the end. */
void om_list_append(om_list* list, om_list_entry* entry);
/* Links the entry's neighbours past it and clears its links. */
void om_list_remove(om_list* list, om_list_entry* entry);

#ifdef __cplusplus
}
#endif

#endif
