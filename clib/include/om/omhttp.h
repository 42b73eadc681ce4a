/* The HTTP request object of the C library.
 *
 * One object holds one request and its response: the URL, the caller's
 * header lines, the timers, the progress callbacks, proxy and trust
 * settings, the status, the response headers and the response body (kept
 * in memory, at most 16 MiB, unless a body callback takes it). An
 * implementation puts the request on the wire; callers get objects from
 * om_https_create ("om/omhttps.h").
 *
 * Calling order: create, configure, then per request om_http_set_url,
 * om_http_add_header for each extra line, the callbacks, om_http_perform,
 * the status, headers and body, and om_http_reset before the next request.
 * Header lines are removed at the end of every perform: add them again
 * before the next one.
 *
 * om_http_perform follows up to 9 redirects (301 and 302 only; a Location
 * beginning with "/" keeps scheme, host and port; a redirect from https to
 * any other scheme is refused with 205), answers a proxy's 407 once with
 * Basic credentials, and ends on the first of: the full-transfer limit
 * (62), the idle limit (201, default 30 s without data moving), an abort
 * (125) or a failure of the implementation.
 *
 * An object belongs to one thread at a time, except om_http_abort, which
 * another thread may call while a perform runs. Codes are OM_ERROR_ values. */
#ifndef OM_OMHTTP_H
#define OM_OMHTTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_http om_http;
typedef struct om_http_progress om_http_progress;

/* 0 continues; anything else aborts the transfer (125). */
typedef int (*om_http_progress_callback)(int64_t done, int64_t total, void* data, om_http_progress* record);

/* One direction's progress: total is -1 while no length is announced. */
struct om_http_progress {
    om_http_progress_callback callback;
    void* data;
    int64_t total;
    int64_t done;
};

/* Receives the response body in pieces: 0 accepts, any other code ends the
 * transfer with it. */
typedef int (*om_http_body_callback)(const void* data, size_t size, void* userdata);

void om_http_destroy(om_http* omhttp);
/* Clears the per-request state (method, abort flag, progress callbacks, base
 * URL, status, header lines, body callback, stored body); limits, trust and
 * proxy settings and the response headers stay. The implementation's reset
 * result. */
int om_http_reset(om_http* omhttp);
void om_http_set_method_get(om_http* omhttp);
void om_http_set_idle_timeout(om_http* omhttp, int seconds, int microseconds);
void om_http_enable_system_ca(om_http* omhttp);
/* 22 for a URL without "//", 205 without an implementation. */
int om_http_set_url(om_http* omhttp, const char* url);
/* A copy of "Name: value" (no line end). */
int om_http_add_header(om_http* omhttp, const char* line);
void om_http_set_response_body_callback(om_http* omhttp, om_http_body_callback callback, void* userdata);
void om_http_set_download_progress_callback(om_http* omhttp, om_http_progress_callback callback, void* userdata);
int om_http_perform(om_http* omhttp);
/* Safe from any thread: the running (or next) perform ends with 125. */
void om_http_abort(om_http* omhttp);
int om_http_get_status_code(om_http* omhttp);
/* The value (NULL when absent or sent without one), owned by the object. */
const char* om_http_get_response_header(om_http* omhttp, const char* name);
/* 0 and the value; 207 and -1 when absent; 34 and -1 when it is no 32-bit
 * decimal number. */
int om_http_get_response_header_int(om_http* omhttp, const char* name, int* value);
/* A NUL-terminated copy of the stored body (release with om_free); 22 when
 * nothing is stored. */
int om_http_get_response_body(om_http* omhttp, char** body);

/* Settings beyond the update transport's needs, for other callers and the
 * tests. Texts are copied; NULL or empty clears. */
int om_http_set_proxy(om_http* omhttp, const char* host, unsigned int port);
int om_http_set_proxy_auth(om_http* omhttp, const char* user, const char* password);
/* A file of PEM certificates or one DER certificate, trusted as anchors. */
int om_http_set_ca_file(om_http* omhttp, const char* cafile);
/* A folder of CA certificates: not supported, every handshake fails with 38. */
int om_http_set_ca_path(om_http* omhttp, const char* capath);
/* The longest a whole perform may take; negative seconds: no limit. */
void om_http_set_full_transfer_timeout(om_http* omhttp, int seconds, int microseconds);

#ifdef __cplusplus
}
#endif

#endif
