/* Host name resolution with the system resolver, one address at a time. */
#ifndef OM_OMADDRINFO_H
#define OM_OMADDRINFO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr;
typedef struct om_addrinfo om_addrinfo;

/* A lookup of a copy of the name, or NULL. */
om_addrinfo* om_addrinfo_create(const char* hostname);
/* Datagram addresses instead of stream addresses. */
void om_addrinfo_set_udp(om_addrinfo* omaddrinfo);
/* Resolves on the first call, then hands out the addresses in the
 * resolver's order: 0 with the address (valid and writable until the lookup
 * is destroyed) and its length; 204 after the last; the mapped resolver
 * error otherwise. The outputs are NULL and 0 unless the result is 0. */
int om_addrinfo_get_next(om_addrinfo* omaddrinfo, struct sockaddr** address, size_t* length);
void om_addrinfo_destroy(om_addrinfo* omaddrinfo);

#ifdef __cplusplus
}
#endif

#endif
