/* The byte stream of the C library, with pluggable transports.
 *
 * An implementation (TCP, UDP, TLS) creates a handle, stores its context and
 * fills the callback table; users call the generic operations below, which
 * add line reads under one timeout for the whole line, the write loop with
 * its wait for writability, the connect sequence and the last error.
 *
 * Callback contracts:
 *  - destroy: free the context and whatever the implementation opened.
 *  - connect (host, port 1..65535): 0 connected, 115 in progress, else a
 *    failure code.
 *  - connect wait: wait at most the write timeout; 0 connected, 201 when the
 *    wait ran out and a later wait may continue, 115 still in progress, any
 *    other code final.
 *  - read (count > 0): at most count bytes within the read timeout; 0 only
 *    after setting the error (204 end of stream, 201 timed out, ...).
 *  - write (count > 0): without waiting; 0 only after setting the error
 *    (11 when nothing can be written now).
 *  - poll write: wait at most the write timeout for writability; 0, 201 or
 *    another code.
 *  - local port, peer name: 0 and the value, or a code.
 *  - wakeup: interrupt a read blocked on the handle; the implementation
 *    offers it, no generic operation calls it.
 *
 * A timeout is (seconds, microseconds below 1000000); negative seconds mean
 * unlimited and are stored as (-1, 0). A handle belongs to one thread at a
 * time. */
#ifndef OM_OMHANDLE_H
#define OM_OMHANDLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr;
typedef struct om_handle om_handle;

typedef void (*om_handle_destroy_callback)(om_handle* omhandle);
typedef int (*om_handle_connect_callback)(om_handle* omhandle, const char* hostname, int port);
typedef int (*om_handle_connect_wait_callback)(om_handle* omhandle);
typedef size_t (*om_handle_read_callback)(om_handle* omhandle, void* buffer, size_t count);
typedef size_t (*om_handle_write_callback)(om_handle* omhandle, const void* data, size_t count);
typedef int (*om_handle_poll_write_callback)(om_handle* omhandle);
typedef int (*om_handle_local_port_callback)(om_handle* omhandle, int* port);
typedef int (*om_handle_peer_name_callback)(om_handle* omhandle, struct sockaddr* address, size_t* length);
typedef int (*om_handle_wakeup_callback)(om_handle* omhandle);

om_handle* om_handle_create(void);
void om_handle_destroy(om_handle* omhandle);

void om_handle_set_context(om_handle* omhandle, void* context);
void* om_handle_get_context(const om_handle* omhandle);

void om_handle_set_destroy_callback(om_handle* omhandle, om_handle_destroy_callback callback);
void om_handle_set_connect_callback(om_handle* omhandle, om_handle_connect_callback callback);
void om_handle_set_connect_wait_callback(om_handle* omhandle, om_handle_connect_wait_callback callback);
void om_handle_set_read_callback(om_handle* omhandle, om_handle_read_callback callback);
void om_handle_set_write_callback(om_handle* omhandle, om_handle_write_callback callback);
void om_handle_set_poll_write_callback(om_handle* omhandle, om_handle_poll_write_callback callback);
void om_handle_set_local_port_callback(om_handle* omhandle, om_handle_local_port_callback callback);
void om_handle_set_peer_name_callback(om_handle* omhandle, om_handle_peer_name_callback callback);
void om_handle_set_wakeup_callback(om_handle* omhandle, om_handle_wakeup_callback callback);

void om_handle_set_write_timeout(om_handle* omhandle, int seconds, unsigned int microseconds);
void om_handle_set_read_timeout(om_handle* omhandle, int seconds, unsigned int microseconds);
void om_handle_get_write_timeout(const om_handle* omhandle, int* seconds, unsigned int* microseconds);
void om_handle_get_read_timeout(const om_handle* omhandle, int* seconds, unsigned int* microseconds);

/* A code of OM_ERROR_COUNT or more is a caller error and stops the process. */
void om_handle_set_error(om_handle* omhandle, int error);
int om_handle_get_error(const om_handle* omhandle);

/* The connect callback's code; 205 without one. */
int om_handle_connect_begin(om_handle* omhandle, const char* hostname, int port);
/* The connect-wait callback's code; 205 without one. */
int om_handle_connect_wait(om_handle* omhandle);
/* Begin, then wait while the result is 115. */
int om_handle_connect(om_handle* omhandle, const char* hostname, int port);

/* What one read call gives (buffered bytes first); the error tells why it
 * is fewer than count. */
size_t om_handle_read(om_handle* omhandle, void* buffer, size_t count);
/* One line including its newline, at most size bytes, no NUL added; the
 * read timeout bounds the whole line. Bytes read past the newline stay
 * buffered for the next read. */
size_t om_handle_read_line(om_handle* omhandle, void* buffer, size_t size);
/* Writes all count bytes, waiting for writability as needed; fewer on
 * failure, with the reason in the error. */
size_t om_handle_write(om_handle* omhandle, const void* data, size_t count);

/* Waits at most the write timeout until the handle can take bytes: the
 * poll-write callback's code (0, 201, ...); 205 without one. */
int om_handle_poll_write(om_handle* omhandle);

/* These return their code and leave the handle's error alone. */
int om_handle_get_local_port(om_handle* omhandle, int* port);
/* *length is the buffer size in (> 0) and the address length out. */
int om_handle_get_peer_name(om_handle* omhandle, struct sockaddr* address, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
