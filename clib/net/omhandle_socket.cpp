// The adapters between the stream handle's callbacks and one om_socket: they
// apply the handle's timeouts, store the socket's code as the handle's error
// and write one record per failure.
#define OM_ASSERT_SOURCE "net/omhandle_socket"
// Runs socket operations for a stream handle over a record that owns at most one socket. The
// protocol modules create the handle here, install their callbacks and pass the record back in on
// each call. Operations first check that a socket is present. Reads and writes return byte counts,
// so their failures go into the handle's error, while the other operations return an error code
// directly.
#define OM_LOG_SOURCE "net/omhandle_socket"
#include "clib/net/omhandle_socket.h"

#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omtimeout.h"

namespace {

// Logs the missing socket itself, so callers only have to pick the error they report.
bool connected(const om_handle_socket* record)
{
    if (record->socket)
        return true;
    OM_LOG(OM_LOG_WARNING, "this handle is not connected");
    return false;
}

} // namespace

extern "C" {

om_handle* om_handle_socket_create(const char* memorymessage)
{
    om_handle* omhandle = om_handle_create();
    if (!omhandle) {
        OM_LOG(OM_LOG_WARNING, "unable to create an omhandle");
        return nullptr;
    }
    auto* record = static_cast<om_handle_socket*>(om_cmalloc(sizeof(om_handle_socket)));
    if (!record) {
        // The text goes through "%s" so that a percent sign in it is not taken as a format.
        OM_LOG(OM_LOG_WARNING, "%s", memorymessage);
        // No context or destroy callback has been set at this point, so the half-made handle
        // carries no record to release.
        om_handle_destroy(omhandle);
        return nullptr;
    }
    om_handle_set_context(omhandle, record);
    return omhandle;
}

// The record is gone afterwards, so the caller must clear the handle's context, as both protocol
// modules do.
void om_handle_socket_destroy(om_handle_socket* record)
{
    if (record->socket)
        om_socket_destroy(record->socket);
    om_free(record);
}

// Waits until the pending connect ends or the handle's write timeout runs out. A result other than
// OM_ERROR_IN_PROGRESS ends the loop and is returned unchanged; the clock is consulted only while
// the connect is still in progress.
int om_handle_socket_connect_wait(om_handle* omhandle, om_handle_socket* record)
{
    if (!connected(record))
        return OM_ERROR_INVALID_ARGUMENT;
    om_timeout* timeout = om_timeout_create();
    if (!timeout) {
        OM_LOG(OM_LOG_WARNING, "unable to create timeout context");
        return OM_ERROR_NO_MEMORY;
    }
    // The write timeout bounds the connect.
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_write_timeout(omhandle, &seconds, &microseconds);
    om_timeout_set(timeout, seconds, microseconds);
    int result;
    for (;;) {
        result = om_socket_connect_wait(record->socket, seconds, microseconds);
        if (result != OM_ERROR_IN_PROGRESS)
            break;
        // The pair is passed by address, so the next wait uses the time this check leaves in it
        // instead of starting again with the full timeout.
        if (om_timeout_check(timeout, &seconds, &microseconds) == 1) {
            OM_LOG(OM_LOG_DEBUG, "omhandle connect timed out");
            result = OM_ERROR_TIMED_OUT;
            break;
        }
    }
    om_timeout_destroy(timeout);
    return result;
}

size_t om_handle_socket_read(om_handle* omhandle, om_handle_socket* record, const om_handle_socket_kind* kind,
                             void* buffer, size_t count)
{
    if (!connected(record)) {
        om_handle_set_error(omhandle, OM_ERROR_INVALID_ARGUMENT);
        return 0;
    }
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_read_timeout(omhandle, &seconds, &microseconds);
    const size_t got = om_socket_read_with_timeout(record->socket, buffer, count, seconds, microseconds);
    // A partial read counts as success and leaves the handle's error as it was.
    if (got > 0)
        return got;
    int error = om_socket_get_error(record->socket);
    // Zero bytes with no error is impossible for a stream, but a datagram may be empty. The TCP
    // kind therefore turns it into OM_ERROR_INTERNAL, while the UDP kind keeps OM_ERROR_NONE.
    if (error == OM_ERROR_NONE && kind->emptyreadinternal) {
        OM_LOG(8, "ERROR: no data read from socket and no error set");
        error = OM_ERROR_INTERNAL;
    }
    om_handle_set_error(omhandle, error);
    // End of file and a timeout are ordinary ways for a read to end and get no record here; an
    // interrupted read is logged at debug level only.
    if (error != OM_ERROR_END_OF_FILE && error != OM_ERROR_TIMED_OUT)
        OM_LOG(error == OM_ERROR_INTERRUPTED ? OM_LOG_DEBUG : OM_LOG_WARNING,
               "unable to read from %s socket, error %d (%s)", kind->name, error, om_error_string(error));
    return 0;
}

// Makes one write attempt and returns its count, which the caller must compare with the requested
// count. The write timeout is not applied here; om_handle_socket_poll_write uses it to wait for
// room.
size_t om_handle_socket_write(om_handle* omhandle, om_handle_socket* record, const om_handle_socket_kind* kind,
                              const void* data, size_t count)
{
    if (!connected(record)) {
        om_handle_set_error(omhandle, OM_ERROR_INVALID_ARGUMENT);
        return 0;
    }
    const size_t written = om_socket_write(record->socket, data, count);
    if (written == 0) {
        const int error = om_socket_get_error(record->socket);
        om_handle_set_error(omhandle, error);
        // A full send buffer is normal for a socket that does not block, so it is stored as the
        // error but not logged.
        if (error != OM_ERROR_WOULD_BLOCK)
            OM_LOG(OM_LOG_WARNING, "unable to write to %s socket, error %d (%s)", kind->name, error,
                   om_error_string(error));
    }
    return written;
}

// The result is only returned, not stored as the handle's error and not logged, so a timeout here
// leaves the error of an earlier read or write in place.
int om_handle_socket_poll_write(om_handle* omhandle, om_handle_socket* record)
{
    if (!connected(record))
        return OM_ERROR_INVALID_ARGUMENT;
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_write_timeout(omhandle, &seconds, &microseconds);
    return om_socket_poll_write(record->socket, seconds, microseconds);
}

int om_handle_socket_local_port(om_handle_socket* record, const om_handle_socket_kind* kind, int* port)
{
    if (!connected(record))
        return OM_ERROR_INVALID_ARGUMENT;
    const int result = om_socket_get_local_port(record->socket, port);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to fetch the local %s port number from the socket, error %d (%s)", kind->upper,
               result, om_error_string(result));
    return result;
}

int om_handle_socket_wakeup(om_handle_socket* record)
{
    if (!connected(record))
        return OM_ERROR_INVALID_ARGUMENT;
    const int result = om_socket_wakeup(record->socket);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "socket wakeup returned %d (%s)", result, om_error_string(result));
    return result;
}

} // extern "C"
