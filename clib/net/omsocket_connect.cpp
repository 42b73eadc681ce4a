// Connecting sockets. A TCP connect walks the resolved addresses one at a
// time on one socket object, re-opening its descriptor for each family; the
// first real failure is kept so that the caller hears why, not merely that
// the list ran out. A UDP "connect" only picks the destination.
#define OM_ASSERT_SOURCE "net/omsocket"
#define OM_LOG_SOURCE "net/omsocket"
#include "clib/net/omerrmap.h"
#include "clib/net/omnetsys.h"
#include "clib/net/omsocket_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omaddrinfo.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

// State of a TCP connect that has not finished. om_socket_tcp_connect_async makes it and hangs it
// on the socket while a connection is under way; om_socket_connect_wait carries on from it. It is
// freed when the wait ends for a reason other than time, or with the socket.
struct om_socket_connect {
    int recorded;     // the first failure other than 1, else 200
    bool hasrecorded; // whether one was recorded
    // The limit for one call of om_socket_connect_wait, shared by all addresses tried in that
    // call.
    om_timeout* timeout;
    int port;
    // Remembers its place in the list, so a wait goes on with the address after the one that
    // failed.
    om_addrinfo* addresses;
    // Set to 1 once a family turns out to be unusable; the rest of its addresses are then passed
    // over without another attempt.
    int skipipv4;
    int skipipv6;
};

namespace {

// connect errno → code.
const om_errmap_row kConnectMap[] = {
    {EPERM, OM_ERROR_NOT_PERMITTED, OM_LOG_WARNING, "connect() returned EPERM", nullptr},
    {EINTR, OM_ERROR_INTERRUPTED, OM_LOG_DEBUG, "connect() returned error %d", nullptr},
    {EBADF, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: connect() returned EBADF", nullptr},
    {EACCES, OM_ERROR_ACCESS_DENIED, OM_LOG_WARNING, "connect() returned EACCES", nullptr},
    {EFAULT, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: connect() returned EFAULT", nullptr},
    {EAGAIN, OM_ERROR_GENERIC, OM_LOG_WARNING, "connect() returned error %d", nullptr},
    {EINPROGRESS, OM_ERROR_IN_PROGRESS, OM_LOG_DEBUG, "connection in progress", nullptr},
    {EALREADY, OM_ERROR_GENERIC, OM_LOG_WARNING, "connect() returned error %d", nullptr},
    {EAFNOSUPPORT, OM_ERROR_GENERIC, OM_LOG_WARNING, "connect() returned error %d", nullptr},
    {EADDRINUSE, OM_ERROR_GENERIC, OM_LOG_WARNING, "connect() returned error %d", nullptr},
    {ENOTSOCK, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: connect() returned ENOTSOCK", nullptr},
    {ENETUNREACH, OM_ERROR_NETWORK_UNREACHABLE, OM_LOG_WARNING, "connect() returned network unreachable", nullptr},
    {EISCONN, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: connect() returned EISCONN", nullptr},
    {ETIMEDOUT, OM_ERROR_CONNECTION_TIMED_OUT, OM_LOG_WARNING, "connect() returned timeout", nullptr},
    {ECONNREFUSED, OM_ERROR_CONNECTION_REFUSED, OM_LOG_WARNING, "connection refused", nullptr},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_ERROR, "connect() returned an unhandled error %d", nullptr},
};

// Keeps the earliest failure: if the first address refuses and the second is unreachable, the
// refusal stays. OM_ERROR_NOT_PERMITTED is passed over, so a later failure can still take the
// place.
void record(om_socket_connect* connect, int code)
{
    if (code != OM_ERROR_NOT_PERMITTED && !connect->hasrecorded) {
        connect->recorded = code;
        connect->hasrecorded = true;
    }
}

// Writes the port into the address in network byte order, so 8080 (hex 1F90) is stored as the
// bytes 1F 90. Any family but AF_INET is treated as IPv6, so callers must have filtered out the
// others first.
void setPort(struct sockaddr* address, int port)
{
    if (address->sa_family == AF_INET)
        reinterpret_cast<struct sockaddr_in*>(address)->sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<struct sockaddr_in6*>(address)->sin6_port = htons(static_cast<uint16_t>(port));
}

// Makes the socket object on first use, else re-opens its descriptor: 0,
// 12 when the object cannot be made, 202 when the socket cannot be opened.
int openSocket(om_socket** omsocket, int family, int type, int protocol)
{
    // An object made here belongs to the caller even if opening the descriptor then fails, so the
    // caller has to destroy it or pass it in again.
    if (!*omsocket) {
        *omsocket = om_socket_alloc();
        if (!*omsocket)
            return OM_ERROR_NO_MEMORY;
    }
    // Each attempt gets a new descriptor: the next address may be of another family, and the state
    // of a socket after a failed connect is not specified.
    return om_socket_init(*omsocket, family, type, protocol);
}

// The address family's skip flag, or NULL (logged) for a family we do not
// speak.
int* skipFlag(om_socket_connect* connect, const struct sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return &connect->skipipv4;
    if (address->sa_family == AF_INET6)
        return &connect->skipipv6;
    OM_LOG(OM_LOG_ERROR, "unimplemented address family %d", address->sa_family);
    return nullptr;
}

// Tries the remaining addresses until one connects (0), one is under way
// (115), the list ends (204) or resolution fails.
int om_socket_tcp_connect_next(om_socket** omsocket, om_socket_connect* connect)
{
    for (;;) {
        struct sockaddr* address = nullptr;
        size_t length = 0;
        const int next = om_addrinfo_get_next(connect->addresses, &address, &length);
        // Not logged here, since running out of addresses is the normal end of the walk; the
        // callers decide what it means.
        if (next == OM_ERROR_END_OF_FILE)
            return next;
        if (next != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "name resolution failed, error %d (%s)", next, om_error_string(next));
            return next;
        }
        // Families that are unknown or already given up are dropped before a socket is opened for
        // them.
        int* skip = skipFlag(connect, address);
        if (!skip || *skip)
            continue;
        const bool ipv6 = address->sa_family == AF_INET6;
        const int opened = openSocket(omsocket, address->sa_family, SOCK_STREAM, IPPROTO_TCP);
        // Lack of memory for the object would hit the next address as well, so the walk stops.
        // Other failures to open count against this family alone.
        if (opened == OM_ERROR_NO_MEMORY)
            return opened;
        if (opened != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "unable to create a TCP socket for %s, error %d (%s)", ipv6 ? "IPv6" : "IPv4",
                   opened, om_error_string(opened));
            *skip = 1;
            continue;
        }
        setPort(address, connect->port);
        // The socket is non-blocking, so connect normally returns at once with EINPROGRESS; 0
        // means that the connection was made immediately.
        if (om_netsys_get()->connect((*omsocket)->fd, address, static_cast<socklen_t>(length)) == 0)
            return OM_ERROR_NONE;
        const int code = om_errmap_apply(kConnectMap, errno, OM_LOG_SOURCE, __LINE__);
        // The attempt goes on in the background. The socket must now be polled for writing, which
        // om_socket_connect_wait does.
        if (code == OM_ERROR_IN_PROGRESS)
            return code;
        // EPERM for one IPv6 address is taken to hold for the whole family, so the walk goes
        // straight to the IPv4 addresses that are left.
        if (code == OM_ERROR_NOT_PERMITTED && ipv6) {
            OM_LOG(9, "connect() was not permitted to an IPv6 address, skip trying any other IPv6 addresses");
            connect->skipipv6 = 1;
            continue;
        }
        record(connect, code);
    }
}

} // namespace

extern "C" {

// Also used on a context that is only partly built, hence the two tests. A socket that still
// points to the context must drop the pointer, as om_socket_connect_wait does.
void om_socket_connect_free(om_socket_connect* connect)
{
    if (connect->addresses)
        om_addrinfo_destroy(connect->addresses);
    if (connect->timeout)
        om_timeout_destroy(connect->timeout);
    om_free(connect);
}

// Starts a TCP connect without waiting for it to finish. *result is OM_ERROR_NONE for a socket
// already connected, or OM_ERROR_IN_PROGRESS for one that must go through om_socket_connect_wait
// before use; otherwise the return value is NULL and *result holds the code. The caller owns the
// returned socket.
om_socket* om_socket_tcp_connect_async(const char* hostname, int port, int* result)
{
    OM_ASSERT(hostname != NULL);
    OM_ASSERT(port > 0 && port < 65536);
    OM_ASSERT(result != NULL);
    // om_socket_connect_free below looks at addresses before it has been assigned, and the skip
    // flags are not set at all, so this memory has to start out zeroed.
    auto* connect = static_cast<om_socket_connect*>(om_cmalloc(sizeof(om_socket_connect)));
    if (!connect) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for socket connect context");
        OM_LOG(OM_LOG_WARNING, "unable to create socket connect context");
        *result = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    connect->recorded = OM_ERROR_CANNOT_CONNECT;
    // Only created here; the limit is set when om_socket_connect_wait is called.
    connect->timeout = om_timeout_create();
    if (!connect->timeout) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for socket connect timeout context");
        OM_LOG(OM_LOG_WARNING, "unable to create socket connect context");
        om_socket_connect_free(connect);
        *result = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    connect->port = port;
    connect->addresses = om_addrinfo_create(hostname);
    if (!connect->addresses) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omaddrinfo context");
        om_socket_connect_free(connect);
        *result = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    om_socket* omsocket = nullptr;
    const int code = om_socket_tcp_connect_next(&omsocket, connect);
    if (code == OM_ERROR_IN_PROGRESS) {
        // From here on the socket owns the context, and om_socket_destroy frees it if the caller
        // does not wait.
        omsocket->connect = connect;
        *result = code;
        return omsocket;
    }
    // Connected or failed, there are no more addresses to try, so the context goes. The socket's
    // own connect pointer was not set, so nothing is left pointing to it.
    om_socket_connect_free(connect);
    if (code == OM_ERROR_NONE) {
        *result = code;
        return omsocket;
    }
    OM_LOG(OM_LOG_WARNING, "om_socket_tcp_connect_next() returned %d (%s)", code, om_error_string(code));
    // There is no socket if the walk ended before an address got as far as opening one.
    if (omsocket)
        om_socket_destroy(omsocket);
    *result = code;
    return nullptr;
}

// Waits for the connect begun by om_socket_tcp_connect_async, moving to the next addresses when
// one fails. The socket object stays the same throughout, but its descriptor may be replaced, so a
// caller must not hold on to the old number.
int om_socket_connect_wait(om_socket* omsocket, int seconds, unsigned int microseconds)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(seconds >= -1);
    OM_ASSERT(microseconds < 1000000);
    om_socket_connect* connect = omsocket->connect;
    if (!connect) {
        OM_LOG(OM_LOG_ERROR, "invalid call, no connect context present");
        return OM_ERROR_BAD_HANDLE;
    }
    // Set once, before the loop. The first poll gets the full time and later ones what
    // om_timeout_check says is left, so a long list of dead addresses cannot stretch the wait.
    om_timeout_set(connect->timeout, seconds, microseconds);
    int pollseconds = seconds;
    unsigned int pollmicroseconds = microseconds;
    int result;
    for (;;) {
        // A connecting socket becomes writable both when the connection is made and when it fails.
        const int polled = om_socket_poll_write(omsocket, pollseconds, pollmicroseconds);
        if (polled != OM_ERROR_NONE) {
            OM_LOG(polled == OM_ERROR_INTERRUPTED || polled == OM_ERROR_TIMED_OUT ? OM_LOG_DEBUG : OM_LOG_WARNING,
                   "polling for connecting socket returned error %d (%s)", polled, om_error_string(polled));
            result = polled;
            break;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        // SO_ERROR tells the two apart: 0 means connected, otherwise it holds the errno of the
        // failed connect, which goes through the same map as an immediate failure. Reading it also
        // clears it on the socket.
        if (om_netsys_get()->getsockopt(omsocket->fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
            OM_LOG(OM_LOG_WARNING, "getsockopt() failed, error %d", errno);
            result = OM_ERROR_GENERIC;
            break;
        }
        if (pending == 0) {
            OM_LOG(OM_LOG_DEBUG, "connected");
            result = OM_ERROR_NONE;
            break;
        }
        // This address failed: on to the next, within the same time limit.
        record(connect, om_errmap_apply(kConnectMap, pending, OM_LOG_SOURCE, __LINE__));
        // The object already exists, so openSocket re-opens it in place and the local pointer
        // passed here does not change.
        const int next = om_socket_tcp_connect_next(&omsocket, connect);
        if (next == OM_ERROR_IN_PROGRESS) {
            // The new attempt is already under way when time runs out. It is left running, and
            // another wait can pick it up.
            if (om_timeout_check(connect->timeout, &pollseconds, &pollmicroseconds) == 1) {
                OM_LOG(OM_LOG_DEBUG, "connect timeout occurred");
                result = OM_ERROR_TIMED_OUT;
                break;
            }
            continue;
        }
        if (next == OM_ERROR_NONE) {
            result = OM_ERROR_NONE;
            break;
        }
        OM_LOG(OM_LOG_WARNING, "om_socket_tcp_connect_next() returned %d (%s)", next, om_error_string(next));
        // Has an effect only if nothing was recorded before. After a refused connection, the end
        // of the list (204) does not replace the refusal; if the earlier failures were all
        // OM_ERROR_NOT_PERMITTED, 204 is what the caller gets.
        record(connect, next);
        result = connect->recorded;
        break;
    }
    // A timeout keeps the context, so the caller can wait again on the same socket. After success
    // or another failure it is freed and the pointer cleared; a further call then returns
    // OM_ERROR_BAD_HANDLE, and om_socket_destroy does not free it twice.
    if (result != OM_ERROR_IN_PROGRESS && result != OM_ERROR_TIMED_OUT) {
        om_socket_connect_free(connect);
        omsocket->connect = nullptr;
    }
    return result;
}

// Takes the first address for which a socket can be opened and stores it as the destination for
// om_socket_write. Nothing is sent and the system's connect is not called, so success does not
// show that the peer exists. The caller owns the returned socket.
om_socket* om_socket_udp_connect(const char* hostname, int port, int* result)
{
    OM_ASSERT(hostname != NULL);
    OM_ASSERT(port > 0 && port < 65536);
    OM_ASSERT(result != NULL);
    om_addrinfo* addresses = om_addrinfo_create(hostname);
    if (!addresses) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omaddrinfo context");
        *result = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    om_addrinfo_set_udp(addresses);
    om_socket* omsocket = nullptr;
    // Local flags do the work of the TCP context's skip fields, since the walk is over when this
    // function returns.
    int skipipv4 = 0;
    int skipipv6 = 0;
    int code;
    for (;;) {
        struct sockaddr* address = nullptr;
        size_t length = 0;
        code = om_addrinfo_get_next(addresses, &address, &length);
        if (code == OM_ERROR_END_OF_FILE)
            break;
        if (code != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "name resolution failed, error %d (%s)", code, om_error_string(code));
            break;
        }
        int* skip = nullptr;
        if (address->sa_family == AF_INET) {
            skip = &skipipv4;
        } else if (address->sa_family == AF_INET6) {
            skip = &skipipv6;
        } else {
            OM_LOG(OM_LOG_ERROR, "unimplemented address family %d", address->sa_family);
            continue;
        }
        if (*skip)
            continue;
        const bool ipv6 = address->sa_family == AF_INET6;
        // The socket is opened in the address's own family, because a datagram socket sends to
        // addresses of the family it was made for.
        code = openSocket(&omsocket, address->sa_family, SOCK_DGRAM, IPPROTO_UDP);
        if (code == OM_ERROR_NO_MEMORY)
            break;
        if (code != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "unable to create a UDP socket for %s, error %d (%s)", ipv6 ? "IPv6" : "IPv4",
                   code, om_error_string(code));
            *skip = 1;
            continue;
        }
        // Must come before the copy below: hasDestination takes a port of 0 to mean that no
        // destination is set.
        setPort(address, port);
        // An address too long for the slot is passed over, not cut. The open socket is kept, and
        // openSocket re-opens it for the next candidate.
        if (length <= OM_SOCKET_ADDRESS_SLOT) {
            std::memcpy(&omsocket->destination, address, length);
            omsocket->destinationlength = length;
            code = OM_ERROR_NONE;
            break;
        }
        OM_LOG(OM_LOG_WARNING, "address length %ld exceeds the maximum %lu supported", static_cast<long>(length),
               static_cast<unsigned long>(OM_SOCKET_ADDRESS_SLOT));
    }
    // Running off the end of the list leaves code at 204.
    om_addrinfo_destroy(addresses);
    // A failure can leave a socket object from an earlier address, which is destroyed here; the
    // caller gets either a socket with a destination or NULL.
    if (code != OM_ERROR_NONE) {
        if (omsocket)
            om_socket_destroy(omsocket);
        *result = code;
        return nullptr;
    }
    *result = OM_ERROR_NONE;
    return omsocket;
}

} // extern "C"
