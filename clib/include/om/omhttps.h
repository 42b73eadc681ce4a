/* The HTTP/1.0 client behind the request object ("om/omhttp.h").
 *
 * Each attempt opens one connection (TCP, TLS for "https" URLs), sends one
 * request ("GET <local part> HTTP/1.0", a Host line with the port unless it
 * is 80, the caller's lines, "Content-Length: 0") and reads the status, at
 * most 100 header lines of at most 4,096 bytes each, and the body: up to the
 * announced Content-Length (a shorter body ends with 204) or, without one,
 * until the server closes. Through a proxy, plain HTTP requests carry the
 * absolute URL and HTTPS goes through a CONNECT tunnel; a 407 is answered
 * once with Basic credentials. */
#ifndef OM_OMHTTPS_H
#define OM_OMHTTPS_H

#include "om/omhttp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A request object of this client, or NULL. */
om_http* om_https_create(void);
/* Process-wide clean-up after the last object is gone. */
void om_https_uninit(void);

#ifdef __cplusplus
}
#endif

#endif
