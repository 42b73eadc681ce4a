/* What the TCP and UDP stream handles share: the context record holding the
 * socket and the adapters from the handle's callbacks to the socket calls.
 * Each handle module keeps its own thin callbacks, which check their context
 * and name their protocol in the log records. */
#ifndef CLIB_NET_OMHANDLE_SOCKET_H
#define CLIB_NET_OMHANDLE_SOCKET_H

#include "om/omhandle.h"
#include "om/omsocket.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_handle_socket {
    om_socket* socket; /* NULL until a connect succeeds or is under way */
} om_handle_socket;

typedef struct om_handle_socket_kind {
    const char* name;      /* "tcp" or "udp", in read and write records */
    const char* upper;     /* "TCP" or "UDP", in local-port records */
    int emptyreadinternal; /* a read of nothing without an error is an internal error */
} om_handle_socket_kind;

/* A handle with a fresh context record, or NULL (logged with memorymessage
 * when the record cannot be made). */
om_handle* om_handle_socket_create(const char* memorymessage);
/* Frees the socket and the record. */
void om_handle_socket_destroy(om_handle_socket* record);

int om_handle_socket_connect_wait(om_handle* omhandle, om_handle_socket* record);
size_t om_handle_socket_read(om_handle* omhandle, om_handle_socket* record, const om_handle_socket_kind* kind,
                             void* buffer, size_t count);
size_t om_handle_socket_write(om_handle* omhandle, om_handle_socket* record, const om_handle_socket_kind* kind,
                              const void* data, size_t count);
int om_handle_socket_poll_write(om_handle* omhandle, om_handle_socket* record);
int om_handle_socket_local_port(om_handle_socket* record, const om_handle_socket_kind* kind, int* port);
int om_handle_socket_wakeup(om_handle_socket* record);

#ifdef __cplusplus
}
#endif

#endif
