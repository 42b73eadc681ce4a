// The UDP stream handle: the handle's callbacks over a datagram om_socket
// whose "connect" picks the destination.
#define OM_ASSERT_SOURCE "net/omhandle_udp"
// Gives a stream handle its UDP behaviour and offers a shortcut that creates and connects in one
// call. The callbacks fetch the socket record from the handle's context, assert their arguments
// and mostly hand over to the shared socket adapters. Connect fills the record's socket, and the
// read, write, poll, name, port and wakeup calls need it. Unlike the TCP handle, this one also
// answers for the peer's name.
#define OM_LOG_SOURCE "net/omhandle_udp"
#include "om/omhandle_udp.h"

#include "clib/net/omhandle_socket.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"

#include <cstring>

namespace {

// The 0 lets a read of zero bytes pass without an internal error, because an empty datagram is
// legal in UDP.
const om_handle_socket_kind kUdp = {"udp", "UDP", 0};

// Both assertions guard the order of calls: the context is set at creation and cleared by the
// destroy callback, so no callback may run after that.
om_handle_socket* udpContext(om_handle* omhandle)
{
    OM_ASSERT(omhandle != NULL);
    auto* udp = static_cast<om_handle_socket*>(om_handle_get_context(omhandle));
    OM_ASSERT(udp != NULL);
    return udp;
}

void om_handle_udp_destroy(om_handle* omhandle)
{
    // The socket and record go first, then the context is cleared so that the handle keeps no
    // pointer to freed memory.
    om_handle_socket_destroy(udpContext(omhandle));
    om_handle_set_context(omhandle, nullptr);
}

// Accepts one destination per handle; a second call gets OM_ERROR_BUSY and leaves the first socket
// in place. When no socket can be made, the record stays empty and the call can be repeated.
int om_handle_udp_connect_callback(om_handle* omhandle, const char* hostname, int port)
{
    om_handle_socket* udp = udpContext(omhandle);
    OM_ASSERT(hostname != NULL);
    if (udp->socket) {
        OM_LOG(OM_LOG_WARNING, "this handle is already connected");
        return OM_ERROR_BUSY;
    }
    int result = OM_ERROR_NONE;
    udp->socket = om_socket_udp_connect(hostname, port, &result);
    if (!udp->socket) {
        OM_LOG(OM_LOG_WARNING, "failed to connect %s udp port %u, error %d (%s)", hostname,
               static_cast<unsigned>(port), result, om_error_string(result));
        return result;
    }
    // Only the limited broadcast address asks for broadcast up front; other
    // broadcast addresses get it on their first refused send.
    if (std::strcmp(hostname, "255.255.255.255") == 0)
        om_socket_enable_broadcast(udp->socket);
    return OM_ERROR_NONE;
}

// Uses the same wait as TCP, so the handle's write timeout bounds it here too.
int om_handle_udp_connect_wait(om_handle* omhandle)
{
    return om_handle_socket_connect_wait(omhandle, udpContext(omhandle));
}

size_t om_handle_udp_read(om_handle* omhandle, void* buffer, size_t count)
{
    om_handle_socket* udp = udpContext(omhandle);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(count > 0);
    return om_handle_socket_read(omhandle, udp, &kUdp, buffer, count);
}

size_t om_handle_udp_write(om_handle* omhandle, const void* data, size_t count)
{
    om_handle_socket* udp = udpContext(omhandle);
    OM_ASSERT(data != NULL);
    OM_ASSERT(count > 0);
    return om_handle_socket_write(omhandle, udp, &kUdp, data, count);
}

int om_handle_udp_poll_write(om_handle* omhandle)
{
    return om_handle_socket_poll_write(omhandle, udpContext(omhandle));
}

int om_handle_udp_local_port(om_handle* omhandle, int* port)
{
    om_handle_socket* udp = udpContext(omhandle);
    OM_ASSERT(port != NULL);
    return om_handle_socket_local_port(udp, &kUdp, port);
}

// Checks for the socket itself because the shared adapters have no peer-name operation. The
// address and length pointers go to the socket call unchecked, so the caller must supply both as
// that call expects.
int om_handle_udp_peer_name(om_handle* omhandle, struct sockaddr* address, size_t* length)
{
    om_handle_socket* udp = udpContext(omhandle);
    if (!udp->socket) {
        OM_LOG(OM_LOG_WARNING, "this handle is not connected");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    const int result = om_socket_get_peer_name(udp->socket, address, length);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to fetch the remote peer name from the socket, error %d (%s)", result,
               om_error_string(result));
    return result;
}

int om_handle_udp_wakeup(om_handle* omhandle)
{
    return om_handle_socket_wakeup(udpContext(omhandle));
}

} // namespace

extern "C" {

om_handle* om_handle_udp_create(void)
{
    om_handle* omhandle = om_handle_socket_create("not enough memory for UDP handle");
    if (!omhandle)
        return nullptr;
    // From here on, destroying the handle also frees its record and socket, which
    // om_handle_udp_connect relies on when its connect fails.
    om_handle_set_destroy_callback(omhandle, om_handle_udp_destroy);
    om_handle_set_connect_callback(omhandle, om_handle_udp_connect_callback);
    om_handle_set_connect_wait_callback(omhandle, om_handle_udp_connect_wait);
    om_handle_set_read_callback(omhandle, om_handle_udp_read);
    om_handle_set_write_callback(omhandle, om_handle_udp_write);
    om_handle_set_poll_write_callback(omhandle, om_handle_udp_poll_write);
    om_handle_set_local_port_callback(omhandle, om_handle_udp_local_port);
    om_handle_set_peer_name_callback(omhandle, om_handle_udp_peer_name);
    om_handle_set_wakeup_callback(omhandle, om_handle_udp_wakeup);
    return omhandle;
}

// Returns a connected handle that the caller owns and must destroy, or NULL with the reason only
// in the log. A caller that needs the error code has to create and connect in separate steps.
om_handle* om_handle_udp_connect(const char* hostname, int port)
{
    OM_ASSERT(hostname != NULL);
    // Port 0 is excluded because it cannot be a destination; the accepted range is 1 to 65535.
    OM_ASSERT(port > 0 && port < 65536);
    om_handle* omhandle = om_handle_udp_create();
    if (!omhandle) {
        OM_LOG(OM_LOG_WARNING, "unable to create an omhandle");
        return nullptr;
    }
    const int result = om_handle_connect(omhandle, hostname, port);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to connect, omerror %d (%s)", result, om_error_string(result));
        // The handle never reaches the caller on this path, so it is destroyed here, which also
        // releases its record.
        om_handle_destroy(omhandle);
        return nullptr;
    }
    return omhandle;
}

} // extern "C"
