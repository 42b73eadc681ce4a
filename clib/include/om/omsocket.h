/* Non-blocking sockets with timeouts, over the system's BSD sockets.
 *
 * No call blocks inside a system read, write or connect: waits happen in
 * poll, bounded by the caller's timeout (seconds, microseconds below
 * 1000000; negative seconds wait without limit). Writes never raise
 * SIGPIPE: a write to a closed connection reports 32 or 104.
 *
 * A TCP connect tries the resolved addresses one after the other; a UDP
 * "connect" only picks the destination, which must fit a 16-byte (IPv4)
 * socket address. System errors are mapped to OM_ERROR_ codes and logged;
 * the operations that record their code keep it for om_socket_get_error. A
 * socket belongs to one thread at a time. */
#ifndef OM_OMSOCKET_H
#define OM_OMSOCKET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr;
typedef struct om_socket om_socket;

/* An open non-blocking socket, or NULL. */
om_socket* om_socket_create(int family, int type, int protocol);
void om_socket_destroy(om_socket* omsocket);

/* *result: 0 connected, 115 under way (finish with om_socket_connect_wait),
 * else the failure, with NULL returned. */
om_socket* om_socket_tcp_connect_async(const char* hostname, int port, int* result);
/* 0 connected; 201 when the time ran out and a later call may continue the
 * attempt; any other code ends it. The timeout covers every address tried. */
int om_socket_connect_wait(om_socket* omsocket, int seconds, unsigned int microseconds);
/* A datagram socket aimed at the first usable address, or NULL; *result 0
 * on success. */
om_socket* om_socket_udp_connect(const char* hostname, int port, int* result);

/* At most maximum bytes with one wait at most; 0 with the reason recorded
 * (204 end of stream or an empty datagram, 201 timed out). */
size_t om_socket_read_with_timeout(om_socket* omsocket, void* buffer, size_t maximum, int seconds,
                                   unsigned int microseconds);
/* One send without waiting; 0 with the reason recorded (11 would block). */
size_t om_socket_write(om_socket* omsocket, const void* data, size_t length);
/* 0 when readable (213 when woken up instead) or writable, 201 on timeout. */
int om_socket_poll_read(om_socket* omsocket, int seconds, unsigned int microseconds);
int om_socket_poll_write(om_socket* omsocket, int seconds, unsigned int microseconds);

int om_socket_enable_broadcast(om_socket* omsocket);
int om_socket_get_local_port(om_socket* omsocket, int* port);
/* TCP: the connected peer; UDP: the sender of the last datagram read.
 * *length is the buffer size in (> 0), the address length out (0 on
 * failure). */
int om_socket_get_peer_name(om_socket* omsocket, struct sockaddr* address, size_t* length);
int om_socket_wakeup(om_socket* omsocket);
int om_socket_get_error(const om_socket* omsocket);

#ifdef __cplusplus
}
#endif

#endif
