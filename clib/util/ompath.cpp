// A relative path kept as its components; the text is rendered on demand
// and kept until the next append.
#define OM_ASSERT_SOURCE "util/ompath"
#define OM_LOG_SOURCE "util/ompath"
#include "cruntime/util/omassert.h"
#include "om/omdir.h"
#include "om/omlist.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/ompath.h"
#include "om/omstring.h"

#include <cstring>

namespace {

// links has to stay the first member: entries coming back from the list are cast straight to
// PathItem and freed as the whole item.
struct PathItem {
    om_list_entry links;
    char* name;
};

} // namespace

struct om_path {
    om_list* items;
    // Text built by om_path_peek; NULL means it has to be built again.
    char* rendered;
};

extern "C" {

om_path* om_path_create(void)
{
    // Only items is assigned below, so rendered depends on om_cmalloc returning zeroed memory.
    auto* path = static_cast<om_path*>(om_cmalloc(sizeof(om_path)));
    if (!path) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for ompath context");
        return nullptr;
    }
    path->items = om_list_create();
    if (!path->items) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for ompath list");
        om_free(path);
        return nullptr;
    }
    return path;
}

// Adds a copy of name at the end. A refusal or failed allocation returns -1 and leaves the list
// and the rendered text as they were.
int om_path_append(om_path* path, const char* name)
{
    OM_ASSERT(path != NULL);
    OM_ASSERT(name != NULL);
    // An empty first component would defeat the test in om_path_peek that decides whether a
    // separator is due.
    if (*name == '\0') {
        OM_LOG(OM_LOG_ERROR, "path component cannot be empty");
        return -1;
    }
    if (std::strchr(name, '/')) {
        OM_LOG(OM_LOG_ERROR, "path component '%s' must not contain a slash", name);
        return -1;
    }
    auto* item = static_cast<PathItem*>(om_cmalloc(sizeof(PathItem)));
    if (!item) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for path item");
        return -1;
    }
    item->name = om_strdup(name);
    if (!item->name) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for path item name");
        om_free(item);
        return -1;
    }
    om_list_append(path->items, &item->links);
    // The old text lacks the new component. A pointer handed out earlier by om_path_peek is
    // invalid from here on.
    om_free(path->rendered);
    path->rendered = nullptr;
    return 0;
}

const char* om_path_peek(om_path* path)
{
    OM_ASSERT(path != NULL);
    if (path->rendered)
        return path->rendered;
    // One byte for the NUL, then each name plus a separator: "a" and "bc" reserve 6 bytes and use
    // 5, as no separator precedes the first name.
    size_t size = 1;
    for (om_list_entry* e = path->items->first; e; e = e->next)
        size += std::strlen(reinterpret_cast<PathItem*>(e)->name) + 1;
    auto* text = static_cast<char*>(om_malloc(size));
    if (!text) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for rendering the path");
        return nullptr;
    }
    char* at = text;
    for (om_list_entry* e = path->items->first; e; e = e->next) {
        if (at != text)
            *at++ = om_dir_separator();
        const char* name = reinterpret_cast<PathItem*>(e)->name;
        const size_t n = std::strlen(name);
        std::memcpy(at, name, n);
        at += n;
    }
    *at = '\0';
    path->rendered = text;
    return text;
}

void om_path_destroy(om_path* path)
{
    OM_ASSERT(path != NULL);
    while (om_list_entry* e = path->items->first) {
        // Unlink before freeing, since the loop reads the first entry from the list again on each
        // turn.
        om_list_remove(path->items, e);
        om_free(reinterpret_cast<PathItem*>(e)->name);
        om_free(e);
    }
    om_list_destroy(path->items);
    om_free(path->rendered);
    om_free(path);
}

} // extern "C"
