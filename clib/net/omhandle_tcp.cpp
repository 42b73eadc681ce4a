// The TCP stream handle: the handle's callbacks over an om_socket connected
// with the asynchronous TCP connect.
#define OM_ASSERT_SOURCE "net/omhandle_tcp"
// Gives a stream handle its TCP behaviour. The create function gets a handle with an empty record
// and installs the callbacks, which fetch that record, assert their arguments and hand over to the
// shared socket adapters. The record's socket is the state they share: connect fills it, and the
// later calls need it. Connect only starts the attempt; the connect-wait callback reports how it
// ended.
#define OM_LOG_SOURCE "net/omhandle_tcp"
#include "om/omhandle_tcp.h"

#include "clib/net/omhandle_socket.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"

namespace {

// The 1 makes a read of zero bytes without an error an internal error, since a TCP peer's close
// should show up as end of file.
const om_handle_socket_kind kTcp = {"tcp", "TCP", 1};

om_handle_socket* context(om_handle* omhandle)
{
    OM_ASSERT(omhandle != NULL);
    auto* tcp = static_cast<om_handle_socket*>(om_handle_get_context(omhandle));
    OM_ASSERT(tcp != NULL);
    return tcp;
}

// Clearing the context makes a later callback stop at the assertion in context() instead of using
// the freed record.
void om_handle_tcp_destroy(om_handle* omhandle)
{
    om_handle_socket_destroy(context(omhandle));
    om_handle_set_context(omhandle, nullptr);
}

// A handle holds one socket for its lifetime, so a second connect gets OM_ERROR_BUSY, even while
// the first is still under way. After a failed start the socket stays NULL and connect may be
// called again.
int om_handle_tcp_connect(om_handle* omhandle, const char* hostname, int port)
{
    om_handle_socket* tcp = context(omhandle);
    OM_ASSERT(hostname != NULL);
    if (tcp->socket) {
        OM_LOG(OM_LOG_WARNING, "this handle is already connected");
        return OM_ERROR_BUSY;
    }
    int result = OM_ERROR_NONE;
    tcp->socket = om_socket_tcp_connect_async(hostname, port, &result);
    if (!tcp->socket)
        OM_LOG(OM_LOG_WARNING, "failed to connect %s tcp port %u, error %d (%s)", hostname,
               static_cast<unsigned>(port), result, om_error_string(result));
    // The code is passed on as the asynchronous call set it, also when there is a socket, so the
    // caller can see a connect that is still in progress.
    return result;
}

int om_handle_tcp_connect_wait(om_handle* omhandle)
{
    return om_handle_socket_connect_wait(omhandle, context(omhandle));
}

size_t om_handle_tcp_read(om_handle* omhandle, void* buffer, size_t count)
{
    om_handle_socket* tcp = context(omhandle);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(count > 0);
    return om_handle_socket_read(omhandle, tcp, &kTcp, buffer, count);
}

size_t om_handle_tcp_write(om_handle* omhandle, const void* data, size_t count)
{
    om_handle_socket* tcp = context(omhandle);
    OM_ASSERT(data != NULL);
    OM_ASSERT(count > 0);
    return om_handle_socket_write(omhandle, tcp, &kTcp, data, count);
}

int om_handle_tcp_poll_write(om_handle* omhandle)
{
    return om_handle_socket_poll_write(omhandle, context(omhandle));
}

int om_handle_tcp_local_port(om_handle* omhandle, int* port)
{
    om_handle_socket* tcp = context(omhandle);
    OM_ASSERT(port != NULL);
    return om_handle_socket_local_port(tcp, &kTcp, port);
}

int om_handle_tcp_wakeup(om_handle* omhandle)
{
    return om_handle_socket_wakeup(context(omhandle));
}

} // namespace

extern "C" {

om_handle* om_handle_tcp_create(void)
{
    om_handle* omhandle = om_handle_socket_create("not enough memory for TCP handle");
    if (!omhandle)
        return nullptr;
    // The destroy callback is what frees the record, so it has to be set before the handle is
    // given out.
    om_handle_set_destroy_callback(omhandle, om_handle_tcp_destroy);
    om_handle_set_connect_callback(omhandle, om_handle_tcp_connect);
    om_handle_set_connect_wait_callback(omhandle, om_handle_tcp_connect_wait);
    om_handle_set_read_callback(omhandle, om_handle_tcp_read);
    om_handle_set_write_callback(omhandle, om_handle_tcp_write);
    om_handle_set_poll_write_callback(omhandle, om_handle_tcp_poll_write);
    om_handle_set_local_port_callback(omhandle, om_handle_tcp_local_port);
    // No peer-name callback: a TCP handle's peer is the host it connected to.
    om_handle_set_wakeup_callback(omhandle, om_handle_tcp_wakeup);
    return omhandle;
}

} // extern "C"
