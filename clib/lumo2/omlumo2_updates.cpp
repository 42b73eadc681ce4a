// The local updates list. Every change happens under the list's mutex; the
// clock is read, the folders walked, headers loaded and log lines written
// outside it.
#define OM_ASSERT_SOURCE "lumo2/omlumo2_updates"
// Keeps, for each channel, the highest version known to lie on this machine and the moment a
// try-later wait began. The list and its mutex hang on the om_lumo2 context: list_create has to
// succeed before the other context calls, and list_destroy ends their use. Setting the data folder
// empties the list and refills it through the same setter that records a finished download, so one
// rule decides which version stays. The two fetch helpers take no lock themselves and hand out
// pointers into the list, so callers sharing the list hold the mutex around them.
#define OM_LOG_SOURCE "lumo2/omlumo2_updates"
#include "clib/lumo2/omlumo2_updates.h"

#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cstring>

namespace {

// Empties the list but keeps the om_list itself, so it can be filled again. It takes no lock:
// set_datadir holds the mutex around it, and list_destroy calls it during teardown.
void freeEntries(om_list* list)
{
    // The head is read anew each round and unlinked before it is freed, so the list never points
    // at freed memory.
    while (list->first) {
        auto* entry = reinterpret_cast<om_lumo2_local_update*>(list->first);
        om_list_remove(list, list->first);
        om_free(entry->channel);
        om_free(entry);
    }
}

} // namespace

// Leaves either both the mutex and the list or neither. If the list cannot be allocated, the mutex
// is destroyed and its pointer cleared, so a later destroy finds nothing to release twice.
int om_lumo2_local_updates_list_create(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    lumo2->localupdatesmutex = om_mutex_create();
    if (!lumo2->localupdatesmutex) {
        OM_LOG(OM_LOG_WARNING, "unable to create local_updates list mutex");
        return OM_ERROR_NO_MEMORY;
    }
    lumo2->localupdates = static_cast<om_list*>(om_cmalloc(sizeof(om_list)));
    if (!lumo2->localupdates) {
        OM_LOG(OM_LOG_WARNING, "unable to create local_updates list");
        om_mutex_destroy(lumo2->localupdatesmutex);
        lumo2->localupdatesmutex = nullptr;
        return OM_ERROR_NO_MEMORY;
    }
    om_list_init(lumo2->localupdates);
    return OM_ERROR_NONE;
}

// Copes with a half-built or already destroyed context, because each pointer is tested and then
// cleared. It does not lock, so no other thread may still be using the list.
void om_lumo2_local_updates_list_destroy(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    if (lumo2->localupdates) {
        freeEntries(lumo2->localupdates);
        om_free(lumo2->localupdates);
        lumo2->localupdates = nullptr;
    }
    if (lumo2->localupdatesmutex) {
        om_mutex_destroy(lumo2->localupdatesmutex);
        lumo2->localupdatesmutex = nullptr;
    }
}

// The name is compared byte by byte, so upper and lower case differ. The entry returned still
// belongs to the list and dies when set_datadir rebuilds it.
om_lumo2_local_update* om_lumo2_local_updates_fetch_channel(om_list* list, const char* channel)
{
    OM_ASSERT(channel != NULL);
    if (!list)
        return nullptr;
    for (auto* entry = reinterpret_cast<om_lumo2_local_update*>(list->first); entry; entry = entry->next)
        if (std::strcmp(entry->channel, channel) == 0)
            return entry;
    return nullptr;
}

om_lumo2_local_update* om_lumo2_local_updates_fetch_or_append_channel(om_list* list, const char* channel)
{
    OM_ASSERT(list != NULL);
    OM_ASSERT(channel != NULL);
    om_lumo2_local_update* entry = om_lumo2_local_updates_fetch_channel(list, channel);
    if (entry)
        return entry;
    entry = static_cast<om_lumo2_local_update*>(om_cmalloc(sizeof(om_lumo2_local_update)));
    // The entry keeps its own copy of the name, as set_datadir passes a string of a header it
    // destroys right after. Without a copy the entry is dropped, so no null name reaches the
    // strcmp of the search.
    if (entry && !(entry->channel = om_strdup(channel))) {
        om_free(entry);
        entry = nullptr;
    }
    if (!entry) {
        OM_LOG(OM_LOG_WARNING, "memory allocation failed");
        return nullptr;
    }
    om_list_append(list, reinterpret_cast<om_list_entry*>(entry));
    return entry;
}

void om_lumo2_local_updates_set_downloaded_version(om_lumo2* lumo2, const char* channel, int64_t version)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    bool stored = false;
    om_mutex_lock(lumo2->localupdatesmutex);
    om_lumo2_local_update* entry = om_lumo2_local_updates_fetch_or_append_channel(lumo2->localupdates, channel);
    // An equal version counts too: with 5 recorded, another 5 ends the wait, while 4 changes
    // neither the version nor the wait.
    if (entry && version > 0 && version >= entry->version) {
        entry->version = version;
        entry->trylaterstart = 0;
        stored = true;
    }
    om_mutex_unlock(lumo2->localupdatesmutex);
    if (stored)
        OM_LOG(OM_LOG_DEBUG, "channel '%s' latest version:'%lld'", channel, static_cast<long long>(version));
}

int om_lumo2_local_updates_handle_lanecho_trylater_response(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    const int64_t now = static_cast<int64_t>(lumo2->now());
    int result = OM_ERROR_NOT_FOUND;
    int64_t left = 0;
    om_mutex_lock(lumo2->localupdatesmutex);
    om_lumo2_local_update* entry = om_lumo2_local_updates_fetch_or_append_channel(lumo2->localupdates, channel);
    if (entry) {
        // A start of 0 means that no wait runs. With a start of 1000 and a clock set back to 900,
        // the wait begins again at 900; otherwise the time left would exceed the limit.
        if (entry->trylaterstart == 0 || now < entry->trylaterstart) {
            entry->trylaterstart = now;
            result = OM_ERROR_IN_PROGRESS;
            // With a limit of 600 and a start of 1000, a call at 1300 has 300 seconds left, logged
            // as 5 minutes. At 1600 the wait still runs with 0 left, and at 1601 the result is
            // 207. The start is kept then, so later calls also give 207 until a version is
            // recorded or the list rebuilt.
            left = lumo2->trylaterlimit;
        } else if (now - entry->trylaterstart <= lumo2->trylaterlimit) {
            result = OM_ERROR_IN_PROGRESS;
            left = lumo2->trylaterlimit + entry->trylaterstart - now;
        }
    }
    om_mutex_unlock(lumo2->localupdatesmutex);
    OM_LOG(10, "Handled lanecho 'trylater' response: result:%d, timeout ends in %u min.", result,
           static_cast<unsigned>(left / 60));
    return result;
}

int om_lumo2_local_updates_set_datadir(om_lumo2* lumo2, const char* datadir)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(datadir != NULL);
    om_mutex_lock(lumo2->localupdatesmutex);
    freeEntries(lumo2->localupdates);
    // Released before the walk, since set_downloaded_version takes this mutex for each header.
    // Other threads may therefore see a list that is only partly filled.
    om_mutex_unlock(lumo2->localupdatesmutex);
    om_utf8dir* dir = om_utf8dir_open(datadir);
    // A folder that cannot be opened leaves the list empty and is no error.
    if (!dir)
        return OM_ERROR_NONE;
    const char separator = om_utf8dir_separator()[0];
    while (om_utf8dir_next(dir) == 0) {
        const char* name = om_utf8dir_fetch_name(dir);
        if (!name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || om_utf8dir_is_directory(dir) != 1)
            continue;
        char* path = om_strdupf("%s%c%s%cheader.json", datadir, separator, name, separator);
        if (!path)
            continue;
        const bool exists = om_utf8file_exists(path) == 1;
        om_free(path);
        if (!exists || om_lumo2_check_channel_name(name) != 0)
            continue;
        om_lumo2_header* header = om_lumo2_header_load(lumo2, name);
        if (header) {
            // The header says which channel it is, whatever its folder.
            om_lumo2_local_updates_set_downloaded_version(lumo2, header->type, header->version);
            om_lumo2_header_destroy(header);
        }
    }
    om_utf8dir_destroy(dir);
    return OM_ERROR_NONE;
}
