// The HTTP/1.0 client's context and the wire steps that omhttps.cpp (the
// attempt: connect, tunnel, TLS, exchange) and omhttps_wire.cpp (request,
// status line, header lines, body) share.
#pragma once

#include "clib/net/omhttp_impl.h"
#include "om/omhandle.h"
#include "om/omtls.h"

#include <cstddef>

struct om_https {
    // Status and header lines while they are read.
    unsigned char* buffer;
    size_t bufferlen;
    // Body data are read in larger pieces, so a download takes few reads of
    // the connection; made at the first body, kept until destroy. Without
    // it (no memory) the body goes through the line buffer.
    unsigned char* bodybuffer;
    size_t bodybufferlen;
    // Body bytes in the buffer the body is read into: next unread, end.
    size_t bufferpos;
    size_t bufferuse;
    char* url;
    om_handle* tcphandle; // the running attempt's connection, NULL between attempts
    om_tls* omtls;        // made at the first https request, kept until destroy
};

// Responses with more header lines than this are refused with 90.
const unsigned int kOmHttpsMaxHeaderLines = 100;

// The host as it goes into "Host:" and CONNECT lines: IPv6 literals in
// brackets. A new text (om_free), or NULL.
char* om_https_host_for_header(const char* host);
// 125 with "the transfer was aborted" at the level given, when aborted.
int om_https_abort_test(om_http* omhttp, int level);
void om_https_reset_options_but_keep_connection(om_https* context);
void om_https_reset_options(om_https* context);

int om_https_send_request(om_http* omhttp, om_handle* stream, const char* method, const char* target,
                          const char* host, int port, int tls);
int om_https_write(om_http* omhttp, om_handle* stream, const void* data, size_t length);
size_t om_https_read_line(om_http* omhttp, om_handle* stream, unsigned char* buffer, size_t bufferlen, int* error);
int om_https_read_status_code(om_http* omhttp, om_https* context, om_handle* stream);
int om_https_read_headers(om_http* omhttp, om_https* context, om_handle* stream);
int om_https_read_body(om_http* omhttp, om_https* context, om_handle* stream);
