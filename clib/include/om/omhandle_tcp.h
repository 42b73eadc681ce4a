/* Stream handles over TCP connections. Connect with om_handle_connect, or
 * om_handle_connect_begin and then om_handle_connect_wait (bounded by the
 * write timeout, continuable after 201). A handle connects once: a second
 * connect is refused with 206. */
#ifndef OM_OMHANDLE_TCP_H
#define OM_OMHANDLE_TCP_H

#include "om/omhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An unconnected TCP handle, or NULL. */
om_handle* om_handle_tcp_create(void);

#ifdef __cplusplus
}
#endif

#endif
