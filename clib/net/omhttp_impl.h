/* The side of the HTTP request object that an implementation uses: its
 * context and four callbacks, read access to the request, and the writers
 * of status, headers and body, the timers and the progress records. The
 * only implementation is the HTTP/1.0 client (omhttps). */
#ifndef CLIB_NET_OMHTTP_IMPL_H
#define CLIB_NET_OMHTTP_IMPL_H

#include "om/omhttp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_http_request om_http_request;
typedef struct om_http_header_node om_http_header_node;

typedef void (*om_http_destroy_callback)(void* context);
typedef int (*om_http_reset_callback)(om_http* omhttp);
typedef int (*om_http_url_callback)(om_http* omhttp, const char* url);
typedef int (*om_http_perform_callback)(om_http* omhttp);

/* The response bodies kept in memory stop here (90 beyond). */
#define OM_HTTP_STORED_BODY_LIMIT (16u * 1024u * 1024u)

om_http* om_http_generic_create(void);
void om_http_set_context(om_http* omhttp, void* context);
void* om_http_get_context(om_http* omhttp);
void om_http_set_destroy_callback(om_http* omhttp, om_http_destroy_callback callback);
void om_http_set_reset_callback(om_http* omhttp, om_http_reset_callback callback);
void om_http_set_url_callback(om_http* omhttp, om_http_url_callback callback);
void om_http_set_perform_callback(om_http* omhttp, om_http_perform_callback callback);
void om_http_set_active_request(om_http* omhttp, om_http_request* request);

/* "GET" unless another method is set; asserts a running request. */
const char* om_http_get_method(om_http* omhttp);
/* Walks the caller's header lines: NULL previous starts, NULL return ends. */
om_http_header_node* om_http_get_header(om_http* omhttp, om_http_header_node* previous, const char** line);
const void* om_http_get_request_body(om_http* omhttp, size_t* length);
/* Outputs may be NULL; host NULL means no proxy. */
void om_http_get_proxy(om_http* omhttp, const char** host, unsigned int* port);
void om_http_get_proxy_auth(om_http* omhttp, const char** user, const char** password);
void om_http_get_ca_information(om_http* omhttp, const char** cafile, const char** capath);
int om_http_is_system_ca_enabled(om_http* omhttp);
int om_http_is_aborted(om_http* omhttp);

void om_http_set_status_code(om_http* omhttp, int status);
int om_http_write_response_header(om_http* omhttp, const char* name, const char* value);
int om_http_write_response_body(om_http* omhttp, const void* data, size_t size);
/* 62 full-transfer limit, 201 idle limit, else 0 and the nearest of the
 * full-transfer, idle and progress deadlines (-1 seconds: none). */
int om_http_timeout_check(om_http* omhttp, int* seconds, unsigned int* microseconds);
/* As om_http_timeout_check, leaving out the progress pacing: for steps that
 * cannot be resumed after a wake-up, such as a TLS handshake. */
int om_http_transfer_timeout_check(om_http* omhttp, int* seconds, unsigned int* microseconds);
void om_http_reset_idle_timeout(om_http* omhttp);
void om_http_reset_response(om_http* omhttp);
void om_http_progress_download_check(om_http* omhttp);
void om_http_progress_upload_check(om_http* omhttp);
void om_http_progress_download_force(om_http* omhttp);
void om_http_progress_upload_force(om_http* omhttp);
/* After a proxy's 407: 0 when the request should be repeated with new
 * credentials, 207 when every method was tried, else a failure. */
int om_http_handle_auth_request(om_http* omhttp);

/* The response header store: lower-cased names, copied values (NULL
 * allowed), the last of repeated names wins. */
typedef struct om_httpheaders om_httpheaders;
om_httpheaders* om_httpheaders_create(void);
void om_httpheaders_destroy(om_httpheaders* headers);
void om_httpheaders_clear(om_httpheaders* headers);
int om_httpheaders_add(om_httpheaders* headers, const char* name, const char* value);
const char* om_httpheaders_get(om_httpheaders* headers, const char* name);

#ifdef __cplusplus
}
#endif

#endif
