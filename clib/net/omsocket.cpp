// A non-blocking socket: every wait happens in poll with the caller's time
// limit, and every system error reaches the caller as an OM_ERROR_ code
// through the maps below, one per family of calls.
#define OM_ASSERT_SOURCE "net/omsocket"
#define OM_LOG_SOURCE "net/omsocket"
#include "clib/net/omerrmap.h"
#include "clib/net/omnetsys.h"
#include "clib/net/omsocket_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

namespace {

// recv and recvfrom errno → code.
const om_errmap_row kReceiveMap[] = {
    {EINTR, OM_ERROR_INTERRUPTED, OM_LOG_DEBUG, "recv() returned EINTR", nullptr},
    {EBADF, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: recv() returned EBADF", nullptr},
    {ENOMEM, OM_ERROR_NO_MEMORY, OM_LOG_WARNING, "recv() returned not enough memory", nullptr},
    {EFAULT, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: recv() returned EFAULT", nullptr},
    {EINVAL, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: recv() returned EINVAL", nullptr},
    {EAGAIN, OM_ERROR_WOULD_BLOCK, OM_LOG_DEBUG, "recv() returned EWOULDBLOCK", nullptr},
    {ENOTSOCK, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: recv() returned ENOTSOCK", nullptr},
    {ECONNRESET, OM_ERROR_CONNECTION_RESET, OM_LOG_WARNING, "recv() returned ECONNRESET", nullptr},
    {ENOTCONN, OM_ERROR_INTERNAL, OM_LOG_ERROR, "INTERNAL ERROR: recv() returned ENOTCONN", nullptr},
    {ECONNREFUSED, OM_ERROR_INTERNAL, OM_LOG_WARNING, "INTERNAL ERROR: recv() returned connection refused", nullptr},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_ERROR, "recv() returned an unhandled error %d", nullptr},
};

// send errno → code; sendto differs only in naming its call.
const om_errmap_row kSendMap[] = {
    {EACCES, OM_ERROR_ACCESS_DENIED, OM_LOG_WARNING, "unable to write to socket, error %d", "send() returned EACCES"},
    {EPIPE, OM_ERROR_BROKEN_PIPE, OM_LOG_WARNING, "unable to write to socket, error %d", nullptr},
    {EAGAIN, OM_ERROR_WOULD_BLOCK, OM_LOG_WARNING, nullptr, nullptr},
    {ECONNRESET, OM_ERROR_CONNECTION_RESET, OM_LOG_WARNING, "unable to write to socket, error %d (ECONNRESET)",
     "unable to write to socket, error %d"},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_WARNING, "an unmapped error value %d",
     "unable to write to socket, error %d"},
};

const om_errmap_row kSendtoMap[] = {
    {EACCES, OM_ERROR_ACCESS_DENIED, OM_LOG_WARNING, "unable to write to socket, error %d",
     "sendto() returned EACCES"},
    {EPIPE, OM_ERROR_BROKEN_PIPE, OM_LOG_WARNING, "unable to write to socket, error %d", nullptr},
    {EAGAIN, OM_ERROR_WOULD_BLOCK, OM_LOG_WARNING, nullptr, nullptr},
    {ECONNRESET, OM_ERROR_CONNECTION_RESET, OM_LOG_WARNING, "unable to write to socket, error %d (ECONNRESET)",
     "unable to write to socket, error %d"},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_WARNING, "an unmapped error value %d",
     "unable to write to socket, error %d"},
};

// poll errno → code; the callers log the code.
const om_errmap_row kPollMap[] = {
    {EINTR, OM_ERROR_INTERRUPTED, OM_LOG_DEBUG, nullptr, nullptr},
    {ENOMEM, OM_ERROR_NO_MEMORY, OM_LOG_WARNING, nullptr, nullptr},
    {EFAULT, OM_ERROR_INTERNAL, OM_LOG_ERROR, nullptr, nullptr},
    {EINVAL, OM_ERROR_INTERNAL, OM_LOG_ERROR, nullptr, nullptr},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_ERROR, "poll() returned an unhandled error %d", nullptr},
};

// One send never asks for more than half of what size_t can count, so the
// byte count fits the signed result.
const size_t kMaxTransfer = SIZE_MAX / 2;

// Turns the callers' seconds and microseconds into poll's single millisecond argument. It rounds
// up, so that a short wait does not become no wait: 0 s and 1 µs give 1, where cutting off would
// give 0 and poll would return at once.
int pollMilliseconds(int seconds, unsigned int microseconds)
{
    // poll takes a negative timeout as a wait without limit, and the microseconds then do not
    // count.
    if (seconds < 0)
        return -1;
    // The sum is done in 64 bits because seconds * 1000 can overflow an int. For example, 1 s and
    // 500 µs give 1000 + 0 + 1 = 1001.
    int64_t ms = int64_t(seconds) * 1000 + microseconds / 1000 + (microseconds % 1000 != 0 ? 1 : 0);
    // A wait too long for an int is cut to about 24.8 days: 2147484 s would be 2147484000 ms, just
    // above INT_MAX.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// 0 and the count, or the mapped code.
int receive(om_socket* omsocket, void* buffer, size_t maximum, size_t* count)
{
    // In and out: it goes in as the room in the source slot and comes back as the length of the
    // sender's address.
    socklen_t length = OM_SOCKET_ADDRESS_SLOT;
    // The sender's address lands in omsocket->source, where sendDatagram finds it to reply to and
    // om_socket_get_peer_name copies it from. A later receive overwrites it.
    const ssize_t got = om_netsys_get()->recvfrom(omsocket->fd, buffer, maximum > kMaxTransfer ? kMaxTransfer : maximum,
                                                  0, reinterpret_cast<struct sockaddr*>(&omsocket->source), &length);
    // The count is cleared and the source length left as it was. errno goes straight into the map,
    // before another call can change it.
    if (got < 0) {
        *count = 0;
        return om_errmap_apply(kReceiveMap, errno, OM_LOG_SOURCE, __LINE__);
    }
    // The system reports the sender's full length even when the slot cut
    // it short; only what the slot holds may be handed out later.
    omsocket->sourcelength = length < OM_SOCKET_ADDRESS_SLOT ? length : OM_SOCKET_ADDRESS_SLOT;
    *count = static_cast<size_t>(got);
    return OM_ERROR_NONE;
}

// Tells whether om_socket_udp_connect has stored a usable address. The destination is read as a
// sockaddr_in even for IPv6, which works because family and port sit at the same offsets in
// sockaddr_in and sockaddr_in6.
bool hasDestination(const om_socket* omsocket)
{
    const sa_family_t family = omsocket->destination.sin_family;
    return omsocket->destinationlength > 0 && (family == AF_INET || family == AF_INET6) &&
           omsocket->destination.sin_port != 0;
}

// Sends to the fixed destination when there is one, else back to the sender of the last datagram
// received. This lets a socket that was never given a destination answer whoever wrote to it. The
// result and errno are those of sendto, for the caller to map.
ssize_t sendDatagram(om_socket* omsocket, const void* data, size_t length)
{
    const om_netsys* sys = om_netsys_get();
    const struct sockaddr_in* target = hasDestination(omsocket) ? &omsocket->destination : &omsocket->source;
    // The length must come from the same pair as the address, since the two slots can hold
    // addresses of different families and so of different sizes.
    const socklen_t targetlength =
        static_cast<socklen_t>(target == &omsocket->destination ? omsocket->destinationlength : omsocket->sourcelength);
    return sys->sendto(omsocket->fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(target),
                       targetlength);
}

} // namespace

extern "C" {

// Makes a socket object without a descriptor; om_socket_init opens one. Fields not set here, such
// as the connect context and the address lengths, are tested later without another assignment, so
// the block from om_cmalloc has to start out zeroed.
om_socket* om_socket_alloc(void)
{
    auto* omsocket = static_cast<om_socket*>(om_cmalloc(sizeof(om_socket)));
    if (!omsocket) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omsocket structure");
        return nullptr;
    }
    // Zero is a valid descriptor, so -1 marks these as not open. om_socket_init and
    // om_socket_destroy close what is 0 or above, and om_socket_poll_read watches the wakeup pipe
    // on the same test.
    omsocket->fd = -1;
    omsocket->wakeupread = -1;
    omsocket->wakeupwrite = -1;
    omsocket->readtimeout = om_timeout_create();
    if (!omsocket->readtimeout) {
        OM_LOG(OM_LOG_WARNING, "unable to create timeout context");
        om_free(omsocket);
        return nullptr;
    }
    // A starting value: om_socket_read_with_timeout sets its own limit before it checks this one.
    om_timeout_set(omsocket->readtimeout, -1, 0);
    return omsocket;
}

// Opens a descriptor for the object, closing the one it holds first. Connecting relies on this to
// go from one address to the next with the same object, so pointers to it stay valid while the
// descriptor number may change.
int om_socket_init(om_socket* omsocket, int family, int type, int protocol)
{
    OM_ASSERT(omsocket != NULL);
    const om_netsys* sys = om_netsys_get();
    if (omsocket->fd >= 0) {
        sys->close(omsocket->fd);
        omsocket->fd = -1;
    }
    // Close-on-exec: a program the process starts must not inherit its
    // connections.
    omsocket->fd = sys->socket(family, type | SOCK_CLOEXEC, protocol);
    if (omsocket->fd < 0) {
        OM_LOG(OM_LOG_WARNING, "socket() call failed, error %d", errno);
        return OM_ERROR_GENERIC;
    }
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and
    // O_NONBLOCK is added to them. The second call is left out when the flag is already on.
    const int flags = sys->fcntl(omsocket->fd, F_GETFL, 0);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && sys->fcntl(omsocket->fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
        OM_LOG(OM_LOG_WARNING, "fcntl() returned error %d", errno);
        OM_LOG(OM_LOG_WARNING, "unable to set the socket to non-blocking mode");
        // The new descriptor stays in the object; the next om_socket_init or om_socket_destroy
        // closes it.
        return OM_ERROR_GENERIC;
    }
    // The type is stored as the caller gave it, without SOCK_CLOEXEC, because om_socket_write and
    // om_socket_get_peer_name compare it for equality with SOCK_STREAM or SOCK_DGRAM.
    omsocket->family = family;
    omsocket->type = type;
    return OM_ERROR_NONE;
}

om_socket* om_socket_create(int family, int type, int protocol)
{
    om_socket* omsocket = om_socket_alloc();
    if (!omsocket)
        return nullptr;
    const int result = om_socket_init(omsocket, family, type, protocol);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to initialize socket, error %d (%s)", result, om_error_string(result));
        // Frees the object together with a descriptor that was opened but could not be made
        // non-blocking.
        om_socket_destroy(omsocket);
        return nullptr;
    }
    return omsocket;
}

// Releases all that the object owns, including the context of a connect still under way, so a
// caller may give up on a pending connect by destroying the socket. The pointer is invalid
// afterwards.
void om_socket_destroy(om_socket* omsocket)
{
    OM_ASSERT(omsocket != NULL);
    const om_netsys* sys = om_netsys_get();
    if (omsocket->connect)
        om_socket_connect_free(omsocket->connect);
    om_timeout_destroy(omsocket->readtimeout);
    if (omsocket->fd >= 0)
        sys->close(omsocket->fd);
    if (omsocket->wakeupread >= 0)
        sys->close(omsocket->wakeupread);
    if (omsocket->wakeupwrite >= 0)
        sys->close(omsocket->wakeupwrite);
    om_free(omsocket);
}

// Waits until the socket can be written to, the time runs out (OM_ERROR_TIMED_OUT) or poll fails.
// Negative seconds wait without limit.
int om_socket_poll_write(om_socket* omsocket, int seconds, unsigned int microseconds)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(microseconds < 1000000);
    struct pollfd entry = {omsocket->fd, POLLOUT, 0};
    const int rc = om_netsys_get()->poll(&entry, 1, pollMilliseconds(seconds, microseconds));
    // A positive rc also covers an error or hang-up on the socket, so OM_ERROR_NONE means that
    // poll reported something, not that the connection is up. om_socket_connect_wait therefore
    // asks for SO_ERROR afterwards.
    int result = OM_ERROR_NONE;
    if (rc < 0)
        result = om_errmap_apply(kPollMap, errno, OM_LOG_SOURCE, __LINE__);
    else if (rc == 0)
        result = OM_ERROR_TIMED_OUT;
    omsocket->lasterror = result;
    return result;
}

// Waits for data as om_socket_poll_write waits for room, but also watches the wakeup pipe when
// there is one, so that om_socket_wakeup can end the wait with OM_ERROR_WAKEUP.
int om_socket_poll_read(om_socket* omsocket, int seconds, unsigned int microseconds)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(microseconds < 1000000);
    struct pollfd entries[2] = {{omsocket->fd, POLLIN, 0}, {omsocket->wakeupread, POLLIN, 0}};
    // Without a pipe the second entry is left out of the call, and the branch for it below is
    // closed by the same count.
    const nfds_t count = omsocket->wakeupread >= 0 ? 2 : 1;
    const om_netsys* sys = om_netsys_get();
    const int rc = sys->poll(entries, count, pollMilliseconds(seconds, microseconds));
    int result = OM_ERROR_NONE;
    if (rc < 0) {
        result = om_errmap_apply(kPollMap, errno, OM_LOG_SOURCE, __LINE__);
    } else if (rc == 0) {
        result = OM_ERROR_TIMED_OUT;
    } else if (entries[0].revents != 0) {
        // Data, or an error or hang-up that the next receive will report.
        result = OM_ERROR_NONE;
    } else if (count == 2 && entries[1].revents != 0) {
        // One byte is taken for one wakeup, so two calls to om_socket_wakeup end two waits. When
        // data and a wakeup arrive together the branch above wins; the byte stays in the pipe and
        // ends a later wait that finds no data.
        char byte;
        if (sys->read(omsocket->wakeupread, &byte, 1) != 1)
            OM_LOG(8, "wakeup pipe read failed, error %d", errno);
        result = OM_ERROR_WAKEUP;
    } else {
        OM_LOG(OM_LOG_ERROR, "INTERNAL ERROR: poll() returned %d but no event is available", rc);
        result = OM_ERROR_INTERNAL;
    }
    omsocket->lasterror = result;
    return result;
}

// Receives up to maximum bytes, waiting at most the given time. Returns the number of bytes, or 0
// with the reason in lasterror, which the caller reads through om_socket_get_error. Data that is
// already queued is taken without a poll.
size_t om_socket_read_with_timeout(om_socket* omsocket, void* buffer, size_t maximum, int seconds,
                                   unsigned int microseconds)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(maximum > 0);
    OM_ASSERT(microseconds < 1000000);
    // The clock starts before the first receive, so the poll below gets what is left of the limit
    // and not the full limit again.
    om_timeout_set(omsocket->readtimeout, seconds, microseconds);
    if (om_timeout_check(omsocket->readtimeout, nullptr, nullptr) == 1) {
        omsocket->lasterror = OM_ERROR_TIMED_OUT;
        return 0;
    }
    size_t count = 0;
    int result = receive(omsocket, buffer, maximum, &count);
    if (result == OM_ERROR_WOULD_BLOCK) {
        int secondsleft = 0;
        unsigned int microsecondsleft = 0;
        if (om_timeout_check(omsocket->readtimeout, &secondsleft, &microsecondsleft) == 1) {
            omsocket->lasterror = OM_ERROR_TIMED_OUT;
            return 0;
        }
        // OM_ERROR_WAKEUP and OM_ERROR_TIMED_OUT come back this way too, and end the read without
        // touching the buffer.
        const int polled = om_socket_poll_read(omsocket, secondsleft, microsecondsleft);
        if (polled != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_DEBUG, "polling read for a socket returned error %d (%s)", polled, om_error_string(polled));
            omsocket->lasterror = polled;
            return 0;
        }
    }
    if (result != OM_ERROR_NONE) {
        // After a wait there is one more try. If the data has gone again by then,
        // OM_ERROR_WOULD_BLOCK reaches the caller instead of a second wait.
        result = receive(omsocket, buffer, maximum, &count);
        if (result != OM_ERROR_NONE)
            OM_LOG(OM_LOG_WARNING, "om_socket_recvfrom() returned error %d (%s)", result, om_error_string(result));
    }
    // maximum is above zero, so on a stream a count of 0 means that the peer has closed its
    // sending side. It gets its own code because the return value 0 alone could not be told from a
    // failure.
    if (result == OM_ERROR_NONE && count == 0)
        result = OM_ERROR_END_OF_FILE;
    omsocket->lasterror = result;
    return result == OM_ERROR_NONE ? count : 0;
}

// Sends once, without waiting, and returns how many bytes the system took. On a non-blocking
// stream that can be fewer than length, and the caller has to send the rest itself. A return of 0
// means failure, with the code in lasterror; after OM_ERROR_WOULD_BLOCK, om_socket_poll_write can
// wait for room.
size_t om_socket_write(om_socket* omsocket, const void* data, size_t length)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(data != NULL);
    OM_ASSERT(length > 0);
    if (length > kMaxTransfer)
        length = kMaxTransfer;
    // MSG_NOSIGNAL: a write to a closed connection must come back as an
    // error, not as SIGPIPE ending the whole process.
    ssize_t sent;
    const om_errmap_row* map;
    if (omsocket->type == SOCK_STREAM) {
        sent = om_netsys_get()->send(omsocket->fd, data, length, MSG_NOSIGNAL);
        map = kSendMap;
    } else {
        sent = sendDatagram(omsocket, data, length);
        // The system refuses a broadcast address with EACCES until SO_BROADCAST is set. The option
        // is turned on at the first such refusal, so ordinary datagram sockets go without it.
        if (sent < 0 && errno == EACCES) {
            OM_LOG(OM_LOG_WARNING, "sendto() returned EACCES");
            OM_LOG(10, "trying to enable sending to broadcast address");
            const int enabled = om_socket_enable_broadcast(omsocket);
            if (enabled != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "failed to enable sending to broadcast address, error %d (%s)", enabled,
                       om_error_string(enabled));
            OM_LOG(10, "retrying sendto()");
            // The retry runs even if the option could not be set. It sets sent and errno afresh,
            // so the error mapped below is that of the second attempt and not one left by
            // setsockopt.
            sent = sendDatagram(omsocket, data, length);
        }
        map = kSendtoMap;
    }
    if (sent < 0) {
        omsocket->lasterror = om_errmap_apply(map, errno, OM_LOG_SOURCE, __LINE__);
        return 0;
    }
    omsocket->lasterror = OM_ERROR_NONE;
    return static_cast<size_t>(sent);
}

// Used by om_socket_write after EACCES. It returns its code and leaves lasterror alone, so the
// outcome of the write is what remains there.
int om_socket_enable_broadcast(om_socket* omsocket)
{
    OM_ASSERT(omsocket != NULL);
    const int on = 1;
    if (om_netsys_get()->setsockopt(omsocket->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        OM_LOG(OM_LOG_WARNING, "setsockopt() SO_BROADCAST failed, errno %d", errno);
        return OM_ERROR_GENERIC;
    }
    return OM_ERROR_NONE;
}

// Reads back the port the socket is bound to, such as one the system picked. The port is 0 on
// every failure.
int om_socket_get_local_port(om_socket* omsocket, int* port)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(port != NULL);
    *port = 0;
    // sockaddr_storage has room for an address of either family, and its ss_family tells which
    // view to read the port through. The port is stored in network byte order: bytes 1F 90 are
    // port 8080.
    auto* address = static_cast<struct sockaddr_storage*>(om_malloc(sizeof(struct sockaddr_storage)));
    int result = OM_ERROR_NONE;
    if (!address) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for struct sockaddr_storage");
        result = OM_ERROR_NO_MEMORY;
    } else {
        socklen_t length = sizeof(struct sockaddr_storage);
        if (om_netsys_get()->getsockname(omsocket->fd, reinterpret_cast<struct sockaddr*>(address), &length) != 0) {
            OM_LOG(OM_LOG_WARNING, "getsockname() returned error %d", errno);
            result = OM_ERROR_GENERIC;
        } else if (address->ss_family == AF_INET) {
            *port = ntohs(reinterpret_cast<struct sockaddr_in*>(address)->sin_port);
        } else if (address->ss_family == AF_INET6) {
            *port = ntohs(reinterpret_cast<struct sockaddr_in6*>(address)->sin6_port);
        } else {
            OM_LOG(OM_LOG_ERROR, "unimplemented address family %d", address->ss_family);
            result = OM_ERROR_UNSUPPORTED;
        }
        om_free(address);
    }
    omsocket->lasterror = result;
    return result;
}

// Copies out the peer's address. *length goes in as the size of the caller's buffer and comes out
// as the size of the address, or 0 on failure.
int om_socket_get_peer_name(om_socket* omsocket, struct sockaddr* address, size_t* length)
{
    OM_ASSERT(omsocket != NULL);
    OM_ASSERT(address != NULL);
    OM_ASSERT(length != NULL);
    OM_ASSERT(*length > 0);
    int result = OM_ERROR_NONE;
    if (omsocket->type == SOCK_STREAM) {
        socklen_t size = static_cast<socklen_t>(*length);
        if (om_netsys_get()->getpeername(omsocket->fd, address, &size) != 0) {
            OM_LOG(OM_LOG_WARNING, "getpeername() returned error %d", errno);
            result = OM_ERROR_GENERIC;
        } else {
            *length = size;
        }
    } else if (omsocket->type == SOCK_DGRAM) {
        // A datagram socket has no connected peer to ask the system for, so the sender of the last
        // received datagram stands for it. An address larger than the buffer is refused whole, not
        // cut short.
        if (omsocket->sourcelength <= *length) {
            std::memcpy(address, &omsocket->source, omsocket->sourcelength);
            *length = omsocket->sourcelength;
        } else {
            result = OM_ERROR_OUT_OF_RANGE;
        }
    } else {
        OM_LOG(OM_LOG_ERROR, "unsupported socktype %d", omsocket->type);
        result = OM_ERROR_UNSUPPORTED;
    }
    if (result != OM_ERROR_NONE)
        *length = 0;
    omsocket->lasterror = result;
    return result;
}

// Ends a wait in om_socket_poll_read on the same socket by putting one byte in its pipe. The value
// of the byte does not matter, since the reader throws it away. lasterror is not changed.
int om_socket_wakeup(om_socket* omsocket)
{
    OM_ASSERT(omsocket != NULL);
    // Nothing in this library opens the pipe; a platform that wants to
    // interrupt reads would.
    if (omsocket->wakeupwrite < 0) {
        OM_LOG(OM_LOG_ERROR, "waking up this socket is not enabled");
        return OM_ERROR_UNSUPPORTED;
    }
    if (om_netsys_get()->write(omsocket->wakeupwrite, "X", 1) != 1) {
        OM_LOG(OM_LOG_WARNING, "unable to write to the wakeup pipe, error %d", errno);
        return OM_ERROR_WRITE;
    }
    return OM_ERROR_NONE;
}

// Gives the outcome of the last poll, read, write, port or peer name call. Opening the socket,
// enabling broadcast and waking it do not update the value, so it should be read straight after
// the call it is wanted for.
int om_socket_get_error(const om_socket* omsocket)
{
    OM_ASSERT(omsocket != NULL);
    return omsocket->lasterror;
}

} // extern "C"
