/* Absolute URLs split into scheme, host, port and local part, for the HTTP
 * clients.
 *
 * The authority may carry user information before an '@' (not offered by
 * the getters) and an IPv6 literal in brackets. Without an explicit port
 * the scheme's default applies: "ftp" 21, "http" 80, "https" 443,
 * "icap" 1344, compared case-sensitively; any other scheme gets 0. The local
 * part runs from the '/' after the authority to the end (query included),
 * or is "/". A refused URL leaves the object as it was. */
#ifndef OM_OMURL_H
#define OM_OMURL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_url om_url;

/* NULL when memory runs out. */
om_url* om_url_create(void);
/* 0; 22 for a malformed URL; 12 when memory runs out. */
int om_url_set_url(om_url* omurl, const char* url);
/* Texts owned by the object, valid until the next successful set or the
 * destroy; NULL before the first successful set. */
const char* om_url_get_scheme(const om_url* omurl);
const char* om_url_get_host(const om_url* omurl);
const char* om_url_get_localpart(const om_url* omurl);
int om_url_get_port(const om_url* omurl);
void om_url_destroy(om_url* omurl);

#ifdef __cplusplus
}
#endif

#endif
