/*
 * Keeps a doubly linked list whose links live inside the caller's own entries, so append and
 * remove allocate nothing.
 */
#include "om/omlist.h"

#include <cstdlib>

extern "C" {

om_list* om_list_create(void)
{
    return static_cast<om_list*>(std::calloc(1, sizeof(om_list)));
}

om_list* om_list_init(om_list* list)
{
    list->first = nullptr;
    list->last = nullptr;
    return list;
}

// Frees the head alone; the entries belong to the caller, who must release them first or keep them
// elsewhere.
void om_list_destroy(om_list* list)
{
    std::free(list);
}

void om_list_append(om_list* list, om_list_entry* entry)
{
    entry->prev = list->last;
    entry->next = nullptr;
    if (list->last)
        list->last->next = entry;
    else
        list->first = entry;
    list->last = entry;
}

void om_list_remove(om_list* list, om_list_entry* entry)
{
    // A missing neighbour means the entry sits at that end, so the head's own pointer moves
    // instead.
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        list->first = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        list->last = entry->prev;
    entry->next = nullptr;
    entry->prev = nullptr;
}

} // extern "C"
