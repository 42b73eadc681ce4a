// Response headers by lower-cased name. Header names are case-insensitive
// on the wire, so the store lowers them once on the way in and on every
// lookup; repeated headers overwrite each other, so the last one counts.
#define OM_ASSERT_SOURCE "net/omhttpheaders"
#define OM_LOG_SOURCE "net/omhttpheaders"
#include "clib/net/omhttp_impl.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omhash.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

struct om_httpheaders {
    // Owned by this structure. The keys are lower-cased names, the values heap copies or NULL.
    om_stringhash* hash;
};

namespace {

void freeValue(void* value, void*)
{
    om_free(value);
}

} // namespace

extern "C" {

om_httpheaders* om_httpheaders_create(void)
{
    auto* headers = static_cast<om_httpheaders*>(om_cmalloc(sizeof(om_httpheaders)));
    if (!headers) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omhttpheaders structure");
        return nullptr;
    }
    // The table is given freeValue to release the values; the name strings passed to it stay with
    // the caller.
    headers->hash = om_stringhash_create(freeValue, nullptr);
    if (!headers->hash) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the response header hashtable");
        om_free(headers);
        return nullptr;
    }
    return headers;
}

void om_httpheaders_destroy(om_httpheaders* headers)
{
    OM_ASSERT(headers != NULL);
    // The table goes first, as its pointer lives in the structure freed next.
    om_stringhash_destroy(headers->hash);
    om_free(headers);
}

void om_httpheaders_clear(om_httpheaders* headers)
{
    OM_ASSERT(headers != NULL);
    om_stringhash_clear(headers->hash);
}

// Stores copies, so the caller keeps its strings. "Content-Length" and "content-length" end up
// under the same key.
int om_httpheaders_add(om_httpheaders* headers, const char* name, const char* value)
{
    OM_ASSERT(headers != NULL);
    OM_ASSERT(name != NULL);
    char* lowered = om_strdup_lowercase(name);
    if (!lowered) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for duplicating header name '%s'", name);
        return OM_ERROR_NO_MEMORY;
    }
    // Stays NULL for a header without a value, which is stored all the same.
    char* copy = nullptr;
    if (value) {
        copy = om_strdup(value);
        if (!copy) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for duplicating value '%s'", value);
            om_free(lowered);
            return OM_ERROR_NO_MEMORY;
        }
    }
    // On success the table takes over the value copy, whereas the lowered name is freed here
    // either way.
    const int added = om_stringhash_add(headers->hash, lowered, copy);
    om_free(lowered);
    if (added != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to store the header '%s' value '%s'", name, value ? value : "<NULL>");
        // The table did not take the copy, so it is still ours to release.
        om_free(copy);
        return OM_ERROR_NO_MEMORY;
    }
    return OM_ERROR_NONE;
}

// Returns the store's own string, not a copy: do not free it, and do not use it after the header
// is overwritten or the store is cleared or destroyed. NULL can mean a missing header, one stored
// without a value, or no memory for the lowered name.
const char* om_httpheaders_get(om_httpheaders* headers, const char* name)
{
    OM_ASSERT(headers != NULL);
    OM_ASSERT(name != NULL);
    char* lowered = om_strdup_lowercase(name);
    if (!lowered) {
        OM_LOG(OM_LOG_WARNING, "unable to convert the header name to lowercase");
        return nullptr;
    }
    const char* value = static_cast<const char*>(om_stringhash_lookup(headers->hash, lowered));
    om_free(lowered);
    return value;
}

} // extern "C"
