// Resolves a host name on first use and hands out its addresses one at a time. The object moves
// from unresolved to a cursor over the resolver's list, and stays at the end once the list is used
// up. A failed lookup leaves it unresolved, so the next request for an address tries again.
// Resolver errors are translated through one table, which also decides what is logged.
#define OM_ASSERT_SOURCE "net/omaddrinfo"
#define OM_LOG_SOURCE "net/omaddrinfo"
#include "om/omaddrinfo.h"

#include "clib/net/omerrmap.h"
#include "clib/net/omnetsys.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>

// glibc names these two only for _GNU_SOURCE builds; without them two rows of
// the map below would be missing.
#if !defined(EAI_ADDRFAMILY) || !defined(EAI_NODATA)
#error "build with _GNU_SOURCE: the resolver map needs EAI_ADDRFAMILY and EAI_NODATA"
#endif

// A null result means not resolved yet; a null current beside a result means that all addresses
// were handed out. The object owns hostname and result, while current points into the list of
// result.
struct om_addrinfo {
    char* hostname;
    int udp;
    struct addrinfo* result;
    struct addrinfo* current;
};

namespace {

// Resolver code → code; the message is written before the common record,
// the detail is the text that record carries.
const om_errmap_row kResolverMap[] = {
    {EAI_ADDRFAMILY, OM_ERROR_NO_ADDRESS_IN_FAMILY, OM_LOG_ERROR, nullptr,
     "EAI_ADDRFAMILY; no network addresses in requested family"},
    {EAI_AGAIN, OM_ERROR_TEMPORARY_FAILURE, OM_LOG_ERROR, nullptr, "EAI_AGAIN; temporary failure in name resolution"},
    {EAI_BADFLAGS, OM_ERROR_INVALID_ARGUMENT, OM_LOG_ERROR, nullptr, "EAI_BADFLAGS; invalid value for ai_flags provided"},
    {EAI_FAIL, OM_ERROR_PERMANENT_FAILURE, OM_LOG_ERROR, nullptr, "EAI_FAIL; permanent failure in name resolution"},
    {EAI_FAMILY, OM_ERROR_UNSUPPORTED, OM_LOG_ERROR, nullptr, "EAI_FAMILY; unsupported ai_family"},
    {EAI_MEMORY, OM_ERROR_NO_MEMORY, OM_LOG_ERROR, nullptr, "EAI_MEMORY; not enough memory"},
    {EAI_NODATA, OM_ERROR_NOT_FOUND, OM_LOG_ERROR, nullptr, "EAI_NODATA; no network addresses defined"},
    {EAI_NONAME, OM_ERROR_UNRESOLVED_HOST, OM_LOG_ERROR, nullptr, "EAI_NONAME; name does not resolve"},
    {EAI_SERVICE, OM_ERROR_UNSUPPORTED, OM_LOG_ERROR, nullptr, "EAI_SERVICE; service is not supported for ai_socktype"},
    {EAI_SOCKTYPE, OM_ERROR_UNSUPPORTED, OM_LOG_ERROR, nullptr, "EAI_SOCKTYPE; specified ai_socktype is not supported"},
    // Takes errno, not the resolver code.
    {EAI_SYSTEM, OM_ERROR_GENERIC, OM_LOG_ERROR, "system error occurred in getaddrinfo(), errno %d",
     "EAI_SYSTEM; other system error occurred"},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_ERROR, "unsupported error code %d from getaddrinfo() call",
     "unknown error"},
};

int resolve(om_addrinfo* omaddrinfo)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // With a fixed socket type and protocol the resolver does not list an address once for each
    // type it supports.
    hints.ai_socktype = omaddrinfo->udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = omaddrinfo->udp ? IPPROTO_UDP : IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
    // No service is passed, so the port in the addresses is not filled in and is left to the
    // caller.
    const int rc = om_netsys_get()->getaddrinfo(omaddrinfo->hostname, nullptr, &hints, &omaddrinfo->result);
    if (rc == 0) {
        omaddrinfo->current = omaddrinfo->result;
        return OM_ERROR_NONE;
    }
    // Saved before the log calls, which may change errno; it is the real cause when rc is
    // EAI_SYSTEM.
    const int savederrno = errno;
    // Keeps the object in the unresolved state, so destroy does not free a list that never came.
    omaddrinfo->result = nullptr;
    // A code without a row of its own gets the OM_ERRMAP_OTHER row, which is why row is used
    // without a null check.
    const om_errmap_row* row = om_errmap_find(kResolverMap, rc);
    if (row->message)
        om_errmap_log(row->level, OM_LOG_SOURCE, __LINE__, row->message, rc == EAI_SYSTEM ? savederrno : rc);
    OM_LOG(OM_LOG_WARNING, "getaddrinfo() returned error %d (%s)", rc, row->detail);
    return row->code;
}

} // namespace

extern "C" {

om_addrinfo* om_addrinfo_create(const char* hostname)
{
    OM_ASSERT(hostname != NULL);
    // udp, result and current are not set in this function, and the first om_addrinfo_get_next()
    // depends on a null result, so the memory has to come zeroed.
    auto* omaddrinfo = static_cast<om_addrinfo*>(om_cmalloc(sizeof(om_addrinfo)));
    if (!omaddrinfo) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omaddrinfo structure");
        return nullptr;
    }
    omaddrinfo->hostname = om_strdup(hostname);
    if (!omaddrinfo->hostname) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for host name");
        om_free(omaddrinfo);
        return nullptr;
    }
    return omaddrinfo;
}

// Has to come before the first successful om_addrinfo_get_next(): the flag is read during the
// lookup, and a list already fetched is not fetched again.
void om_addrinfo_set_udp(om_addrinfo* omaddrinfo)
{
    OM_ASSERT(omaddrinfo != NULL);
    omaddrinfo->udp = 1;
}

int om_addrinfo_get_next(om_addrinfo* omaddrinfo, struct sockaddr** address, size_t* length)
{
    OM_ASSERT(omaddrinfo != NULL);
    OM_ASSERT(address != NULL);
    OM_ASSERT(length != NULL);
    *address = nullptr;
    *length = 0;
    // The first call therefore waits for the resolver, while later ones just step through the
    // list.
    if (!omaddrinfo->result) {
        const int result = resolve(omaddrinfo);
        if (result != OM_ERROR_NONE)
            return result;
    }
    // Nothing sets the cursor back, so further calls keep giving this code.
    if (!omaddrinfo->current)
        return OM_ERROR_END_OF_FILE;
    *address = omaddrinfo->current->ai_addr;
    *length = omaddrinfo->current->ai_addrlen;
    // The address given out still lies in the list and is valid until om_addrinfo_destroy().
    omaddrinfo->current = omaddrinfo->current->ai_next;
    return OM_ERROR_NONE;
}

void om_addrinfo_destroy(om_addrinfo* omaddrinfo)
{
    OM_ASSERT(omaddrinfo != NULL);
    // Null when no lookup was made or none succeeded; freeaddrinfo() need not accept a null list.
    if (omaddrinfo->result)
        om_netsys_get()->freeaddrinfo(omaddrinfo->result);
    om_free(omaddrinfo->hostname);
    om_free(omaddrinfo);
}

} // extern "C"
