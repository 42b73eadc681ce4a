/* Stream handles over UDP: a connect only picks the destination (an IPv4
 * address; "255.255.255.255" also switches broadcast on), each write sends
 * one datagram, each read takes one, and the peer name is the sender of the
 * last datagram read. */
#ifndef OM_OMHANDLE_UDP_H
#define OM_OMHANDLE_UDP_H

#include "om/omhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An unconnected UDP handle, or NULL. */
om_handle* om_handle_udp_create(void);
/* A UDP handle aimed at host and port (1..65535), or NULL. */
om_handle* om_handle_udp_connect(const char* hostname, int port);

#ifdef __cplusplus
}
#endif

#endif
