/*
 * Builds list items that own both forms of a file name and frees whole chains of them, counting as
 * it goes.
 */
#include "clib/kora2/FileItem.h"

#include "om/omsysutil.h"

#include <new>

namespace OMKora2 {

FileItem* FileItemCreate(const wchar_t* wideName, const char* name)
{
    if (!wideName && !name)
        return nullptr;
    auto* item = new (std::nothrow) FileItem;
    if (!item)
        return nullptr;
    item->wideName = wideName ? OMsysutil::om_omtrdup(wideName) : OMsysutil::om_atof_copy(name);
    item->name = name ? OMsysutil::omsysutil_strdup(name) : OMsysutil::om_ftoa_copy(wideName);
    // Either copy may have failed; the item's next is still null, so deleting the chain frees just
    // this item.
    if (!item->wideName || !item->name) {
        FileItemDelete(item);
        return nullptr;
    }
    return item;
}

int FileItemDelete(FileItem* head)
{
    int count = 0;
    while (head) {
        // Read before the item is deleted, since the link goes with it.
        FileItem* next = head->next;
        delete[] head->wideName;
        delete[] head->name;
        delete head;
        head = next;
        ++count;
    }
    return count;
}

} // namespace OMKora2
