// The HTTP/1.0 client: one attempt of the request object per call of the
// perform callback. An attempt connects (to the server, or to the proxy),
// opens a CONNECT tunnel and TLS where the URL asks for https, then runs the
// exchange, repeating it after a proxy's 407 while an authentication method
// is left; the connection is closed at the end of every attempt.
#define OM_ASSERT_SOURCE "omhttps"
#define OM_LOG_SOURCE "omhttps"
#include "om/omhttps.h"

#include "clib/omhttps_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omhandle_tcp.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omurl.h"
#include "om/omutil.h"

#include <cstring>

namespace {

// Size of the one receive buffer each request object gets at creation; later connections reuse it,
// and only its position and fill counters are reset.
const size_t kReceiveBufferSize = 4096;
// Counts the 407 answers seen by one loop, not the reconnects. The tenth 407 ends the loop, so at
// most ten requests go out over nine reconnects. tunnel and exchange each keep their own count.
const unsigned int kMaxProxyAuthRetries = 10;

// Relies on om_https_create having attached the context before it registered the callbacks that
// come through here. The pointer is borrowed; destroyCallback frees it.
om_https* contextOf(om_http* omhttp)
{
    auto* context = static_cast<om_https*>(om_http_get_context(omhttp));
    OM_ASSERT(context != NULL);
    return context;
}

// Releases everything the context owns, the struct itself last because the other pointers are read
// from it. The TCP connection goes first, through om_https_reset_options, while the TLS context
// still exists. It takes the raw pointer and accepts NULL, unlike contextOf, which asserts.
void destroyCallback(void* data)
{
    auto* context = static_cast<om_https*>(data);
    if (!context)
        return;
    om_https_reset_options(context);
    if (context->omtls)
        om_tls_destroy(context->omtls);
    om_free(context->url);
    om_free(context->buffer);
    om_free(context->bodybuffer);
    om_free(context);
}

// Drops the connection and any buffered bytes but keeps the URL, the TLS context and the buffers,
// so the object can perform again without a new URL.
int resetCallback(om_http* omhttp)
{
    om_https_reset_options(contextOf(omhttp));
    return OM_ERROR_NONE;
}

int urlCallback(om_http* omhttp, const char* url)
{
    om_https* context = contextOf(omhttp);
    // The copy is made before the old URL is freed: when memory runs out the previous URL stays in
    // force, and a caller may even pass a pointer into the old string.
    char* copy = om_strdup(url);
    if (!copy) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the URL");
        return OM_ERROR_NO_MEMORY;
    }
    om_free(context->url);
    context->url = copy;
    return OM_ERROR_NONE;
}

// Opens the context's TCP connection to host and port, bounded by the
// request's timers; the connect code.
int connectTo(om_http* omhttp, om_https* context, const char* host, int port)
{
    // An open handle would be overwritten and leaked at the end of this function, so callers must
    // have gone through om_https_reset_options since the last connection. performCallback does so
    // on its way out and reconnectToProxy before it calls here.
    OM_ASSERT(context->tcphandle == NULL);
    om_handle* tcp = om_handle_tcp_create();
    if (!tcp) {
        OM_LOG(OM_LOG_WARNING, "unable to create omhandle");
        return OM_ERROR_NO_MEMORY;
    }
    // Restarts the idle timer so that time spent before this connect does not count against it.
    om_http_reset_idle_timeout(omhttp);
    int seconds = 0;
    unsigned int microseconds = 0;
    int result = om_http_timeout_check(omhttp, &seconds, &microseconds);
    if (result == OM_ERROR_NONE) {
        // The time left is set as the handle's write timeout, and this has to happen before the
        // connect begins, since it bounds the first wait.
        om_handle_set_write_timeout(tcp, seconds, microseconds);
        result = om_handle_connect_begin(tcp, host, port);
    } else {
        OM_LOG(OM_LOG_WARNING, "a timeout occurred");
    }
    // A wait that ran out (201) only means a deadline came: the progress
    // callback has its turn and the wait goes on while the request's own
    // timers allow it.
    while (result == OM_ERROR_IN_PROGRESS || result == OM_ERROR_TIMED_OUT) {
        // Runs before the timers are checked, so the callback gets its turn even in the round that
        // finds the request out of time.
        om_http_progress_download_check(omhttp);
        const int timers = om_http_timeout_check(omhttp, &seconds, &microseconds);
        if (timers != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "a timeout occurred");
            result = timers;
            break;
        }
        // The remaining time shrinks from round to round, so the timeout is set afresh before each
        // wait; keeping the first value could let a late wait run past the request's deadline.
        om_handle_set_write_timeout(tcp, seconds, microseconds);
        result = om_handle_connect_wait(tcp);
    }
    // Until the connect succeeds the handle belongs to this function alone. A failure destroys it
    // here and leaves context->tcphandle NULL, so the cleanup in performCallback has nothing to
    // close twice.
    if (result != OM_ERROR_NONE) {
        if (result != OM_ERROR_TIMED_OUT && result != OM_ERROR_TIMER_EXPIRED)
            OM_LOG(OM_LOG_WARNING, "connection failed, error %d (%s)", result, om_error_string(result));
        om_handle_destroy(tcp);
        return result;
    }
    // Ownership passes to the context; from here om_https_reset_options closes the connection.
    context->tcphandle = tcp;
    return OM_ERROR_NONE;
}

// Closes the attempt's connection and opens a new one to the proxy.
int reconnectToProxy(om_http* omhttp, om_https* context, const char* proxyhost, unsigned int proxyport)
{
    // The 407 response is cleared before the new request, and the reset below also discards unread
    // bytes of the old connection, which would otherwise be parsed as the start of the next
    // answer. Callers holding the old tcphandle must fetch the new one afterwards.
    om_http_reset_response(omhttp);
    om_https_reset_options(context);
    const int result = connectTo(omhttp, context, proxyhost, static_cast<int>(proxyport));
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "reconnecting to proxy %s port %u failed, error %d (%s)", proxyhost, proxyport,
               result, om_error_string(result));
        return result;
    }
    return om_https_abort_test(omhttp, 10);
}

// The caller's first line naming Proxy-Authorization, or NULL.
const char* proxyAuthHeader(om_http* omhttp)
{
    static const char kName[] = "Proxy-Authorization";
    const char* line = nullptr;
    // Passing a null node starts the walk and passing the last node continues it; line is set to
    // the text of the current header.
    for (om_http_header_node* node = om_http_get_header(omhttp, nullptr, &line); node;
         node = om_http_get_header(omhttp, node, &line)) {
        // Compares the 19 letters of the name without regard to case; sizeof counts the
        // terminating NUL, hence the - 1. The whole line is returned, name included, and it is
        // borrowed from the request object.
        if (om_strncasecmp(line, kName, sizeof kName - 1) == 0)
            return line;
    }
    return nullptr;
}

// One CONNECT request and its answer: 0 for 200 and for 407 (whose body is
// read), 71 for any other status.
int sendConnect(om_http* omhttp, om_https* context, const char* host, int port)
{
    // Looked up anew on each call, so a header line that changed between two tries of tunnel is
    // the one sent.
    const char* auth = proxyAuthHeader(omhttp);
    char* hostheader = om_https_host_for_header(host);
    // The auth line already carries its name and lacks only its line end. For host "::1", port 443
    // and no credentials the text is "CONNECT [::1]:443 HTTP/1.0", "Host: [::1]:443" and an empty
    // line, each ended by CR LF.
    char* request = hostheader ? om_strdupf("CONNECT %s:%u %s\r\nHost: %s:%u\r\n%s%s\r\n", hostheader,
                                            static_cast<unsigned>(port), "HTTP/1.0", hostheader,
                                            static_cast<unsigned>(port), auth ? auth : "", auth ? "\r\n" : "")
                               : nullptr;
    om_free(hostheader);
    if (!request) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for request");
        return OM_ERROR_NO_MEMORY;
    }
    int result = om_https_write(omhttp, context->tcphandle, request, std::strlen(request));
    // The request may carry credentials.
    std::memset(request, 0, std::strlen(request));
    om_free(request);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "sending request failed, error %d (%s)", result, om_error_string(result));
        return result;
    }
    // Status line, headers and body come off the same stream and must be read in this order; the
    // first failure ends the chain and its code is returned.
    if ((result = om_https_read_status_code(omhttp, context, context->tcphandle)) != OM_ERROR_NONE ||
        (result = om_https_read_headers(omhttp, context, context->tcphandle)) != OM_ERROR_NONE)
        return result;
    const int status = om_http_get_status_code(omhttp);
    if (status == 407) {
        OM_LOG(OM_LOG_DEBUG, "got HTTP status code 407 from the proxy, authentication required");
        return om_https_read_body(omhttp, context, context->tcphandle);
    }
    if (status != 200) {
        OM_LOG(OM_LOG_WARNING, "expected HTTP status code 200 or 407 from the proxy but got %d", status);
        return OM_ERROR_PROTOCOL;
    }
    // No body is read after a 200: whatever follows the headers already belongs to the tunnel.
    return OM_ERROR_NONE;
}

// Repeats CONNECT until the proxy answers 200, no authentication method is left, or the retry
// limit is hit. Each retry runs on a new connection, so on return context->tcphandle may differ
// from the handle the caller saw before.
int tunnel(om_http* omhttp, om_https* context, const char* host, int port, const char* proxyhost,
           unsigned int proxyport)
{
    for (unsigned int retries = 0;;) {
        int result = sendConnect(omhttp, context, host, port);
        if (result != OM_ERROR_NONE)
            return result;
        if (om_http_get_status_code(omhttp) != 407) {
            om_http_reset_response(omhttp);
            return OM_ERROR_NONE;
        }
        OM_LOG(OM_LOG_DEBUG, "got HTTP status code 407 from the proxy, authentication required");
        result = om_http_handle_auth_request(omhttp);
        // Running out of methods is not an error of the transfer: the 407 stays in place as the
        // response, and attempt sees that status and stops before TLS, leaving the proxy's answer
        // to the caller.
        if (result == OM_ERROR_NOT_FOUND) {
            OM_LOG(OM_LOG_WARNING, "all proxy authentication methods failed");
            return OM_ERROR_NONE;
        }
        if (result != OM_ERROR_NONE)
            return result;
        // Incremented before the comparison: the first 407 makes it 1 and reconnects, the ninth
        // makes it 9 and still reconnects, the tenth makes it 10 and gives up.
        if (++retries == kMaxProxyAuthRetries) {
            OM_LOG(OM_LOG_ERROR, "exceeded %u proxy authentication retries", kMaxProxyAuthRetries);
            return OM_ERROR_ACCESS_DENIED;
        }
        if ((result = reconnectToProxy(omhttp, context, proxyhost, proxyport)) != OM_ERROR_NONE)
            return result;
    }
}

// Wraps the attempt's connection in TLS: *stream becomes the TLS handle.
int startTls(om_http* omhttp, om_https* context, const char* host, om_handle** stream)
{
    om_http_reset_idle_timeout(omhttp);
    int seconds = 0;
    unsigned int microseconds = 0;
    // The handshake cannot be resumed after a wake-up, so the progress
    // pacing does not bound it; the transfer's own timers do.
    int result = om_http_transfer_timeout_check(omhttp, &seconds, &microseconds);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "a timeout occurred");
        return result;
    }
    // The limits go on the TCP handle because the handshake reads and writes through it.
    om_handle_set_read_timeout(context->tcphandle, seconds, microseconds);
    om_handle_set_write_timeout(context->tcphandle, seconds, microseconds);
    // host is the server from the URL even when the connection leads to a proxy, since the
    // handshake runs through the tunnel with that server.
    result = om_tls_client_wrap_utf8(context->omtls, stream, context->tcphandle, host);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "TLS handshake failed, error %d (%s)", result, om_error_string(result));
    return result;
}

// Prepares the TLS context for an https attempt.
int prepareTls(om_http* omhttp, om_https* context)
{
    // Created by the first https attempt and kept for later ones; destroyCallback frees it.
    if (!context->omtls && !(context->omtls = om_tls_create())) {
        OM_LOG(OM_LOG_WARNING, "unable to create omtls context");
        return OM_ERROR_UNSUPPORTED;
    }
    if (om_http_is_system_ca_enabled(omhttp))
        om_tls_enable_system_ca(context->omtls);
    // The CA file and path are applied on each attempt, so a change made between two performs
    // takes effect although the TLS context is reused. Either stays null if the request object
    // supplies none, and is passed on as such.
    const char* cafile = nullptr;
    const char* capath = nullptr;
    om_http_get_ca_information(omhttp, &cafile, &capath);
    int result = om_tls_set_ca_file_utf8(context->omtls, cafile);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set the CA file name, error %d (%s)", result, om_error_string(result));
        return result;
    }
    result = om_tls_set_ca_path_utf8(context->omtls, capath);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to set the CA path, error %d (%s)", result, om_error_string(result));
    return result;
}

// The request and response on the attempt's stream, again after each 407
// from a plain-HTTP proxy that a new credential may answer.
int exchange(om_http* omhttp, om_https* context, om_handle** stream, const char* target, const char* host, int port,
             bool tls, const char* proxyhost, unsigned int proxyport)
{
    // Each round sends the complete request again; method is fetched anew while target, host and
    // port stay the same.
    for (unsigned int retries = 0;;) {
        const char* method = om_http_get_method(omhttp);
        int result = om_https_abort_test(omhttp, 10);
        if (result != OM_ERROR_NONE ||
            (result = om_https_send_request(omhttp, *stream, method, target, host, port, tls ? 1 : 0)) != 0 ||
            (result = om_https_read_status_code(omhttp, context, *stream)) != OM_ERROR_NONE ||
            (result = om_https_read_headers(omhttp, context, *stream)) != OM_ERROR_NONE ||
            (result = om_https_read_body(omhttp, context, *stream)) != OM_ERROR_NONE)
            return result;
        // Only a plain-HTTP proxy's 407 is handled here. Without a proxy, or inside a tunnel, the
        // 407 came from the server itself, so it is handed to the caller like any other status.
        if (om_http_get_status_code(omhttp) != 407 || !proxyhost || tls)
            return OM_ERROR_NONE;
        OM_LOG(OM_LOG_DEBUG, "got HTTP status code 407 from the proxy, authentication required");
        result = om_http_handle_auth_request(omhttp);
        if (result == OM_ERROR_NOT_FOUND) {
            OM_LOG(OM_LOG_WARNING, "all proxy authentication methods failed");
            return OM_ERROR_NONE;
        }
        if (result != OM_ERROR_NONE)
            return result;
        if (++retries == kMaxProxyAuthRetries) {
            OM_LOG(OM_LOG_ERROR, "exceeded %u proxy authentication retries", kMaxProxyAuthRetries);
            return OM_ERROR_ACCESS_DENIED;
        }
        // The old handle is destroyed in here, so *stream dangles until the assignment below. On
        // failure it is left that way, which holds because attempt does not use stream once
        // exchange has returned.
        if ((result = reconnectToProxy(omhttp, context, proxyhost, proxyport)) != OM_ERROR_NONE)
            return result;
        *stream = context->tcphandle;
    }
}

// One attempt on a parsed URL.
int attempt(om_http* omhttp, om_https* context, om_url* url)
{
    const char* scheme = om_url_get_scheme(url);
    bool tls = false;
    int result = OM_ERROR_NONE;
    if (std::strcmp(scheme, "https") == 0) {
        // Done before any connection is opened, so an unusable CA setting fails without network
        // traffic.
        if ((result = prepareTls(omhttp, context)) != OM_ERROR_NONE)
            return result;
        tls = true;
    } else if (std::strcmp(scheme, "http") != 0) {
        OM_LOG(OM_LOG_ERROR, "the URL '%s' must start with http:// or https://", context->url);
        return OM_ERROR_UNSUPPORTED;
    }
    const char* host = om_url_get_host(url);
    const int port = om_url_get_port(url);
    const char* proxyhost = nullptr;
    unsigned int proxyport = 0;
    om_http_get_proxy(omhttp, &proxyhost, &proxyport);
    // Checked while the port is still unsigned, before the cast to int: 1 and 65535 pass, 0 and
    // 65536 are refused. Without a proxy host the port is ignored.
    if (proxyhost && (proxyport == 0 || proxyport > 65535)) {
        OM_LOG(OM_LOG_ERROR, "invalid proxy port %u", proxyport);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    // Plain HTTP through a proxy names the whole URL; otherwise the server
    // sees the local part.
    const char* target = proxyhost && !tls ? context->url : om_url_get_localpart(url);

    // Cancellation is tested on both sides of the connect, which can take long. The early returns
    // from here on leave the TCP handle open on purpose of ownership: it is the context's, and
    // performCallback closes it.
    if ((result = om_https_abort_test(omhttp, 10)) != OM_ERROR_NONE)
        return result;
    result = proxyhost ? connectTo(omhttp, context, proxyhost, static_cast<int>(proxyport))
                       : connectTo(omhttp, context, host, port);
    if (result != OM_ERROR_NONE) {
        if (proxyhost)
            OM_LOG(OM_LOG_WARNING, "connecting to proxy %s port %u failed, error %d (%s)", proxyhost, proxyport,
                   result, om_error_string(result));
        return result;
    }
    if ((result = om_https_abort_test(omhttp, 10)) != OM_ERROR_NONE)
        return result;

    om_handle* tlshandle = nullptr;
    // Borrowed from the context. Reconnects inside tunnel can make this copy stale, but tunnel
    // runs only for https, where stream is replaced by the TLS handle before its first use.
    om_handle* stream = context->tcphandle;
    if (tls && proxyhost) {
        result = tunnel(omhttp, context, host, port, proxyhost, proxyport);
        if (result != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "proxy CONNECT request failed, error %d (%s)", result, om_error_string(result));
            return result;
        }
        const int status = om_http_get_status_code(omhttp);
        if (status != 200) {
            OM_LOG(OM_LOG_DEBUG, "proxy CONNECT request returned status code %u", static_cast<unsigned>(status));
            return OM_ERROR_NONE;
        }
    }
    if (tls) {
        if ((result = startTls(omhttp, context, host, &tlshandle)) != OM_ERROR_NONE)
            return result;
        stream = tlshandle;
    }
    result = exchange(omhttp, context, &stream, target, host, port, tls, proxyhost, proxyport);
    // The TLS handle wraps context->tcphandle, so it has to go first; performCallback closes the
    // TCP connection only after this function has returned. For plain HTTP it is null and stream
    // needs no release.
    if (tlshandle)
        om_handle_destroy(tlshandle);
    return result;
}

// Every path past the URL parser's creation runs through the cleanup at the end, whether parsing
// failed, the attempt failed or it succeeded. The parsed URL must outlive attempt, which works
// with the host and local part taken from it.
int performCallback(om_http* omhttp)
{
    om_https* context = contextOf(omhttp);
    if (!context->url) {
        OM_LOG(OM_LOG_ERROR, "no URL set");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    om_url* url = om_url_create();
    if (!url) {
        OM_LOG(OM_LOG_WARNING, "unable to create URL parsing context");
        return OM_ERROR_NO_MEMORY;
    }
    int result = om_url_set_url(url, context->url);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "parsing URL '%s' failed, error %d (%s)", context->url, result,
               om_error_string(result));
    else
        result = attempt(omhttp, context, url);
    om_https_reset_options(context);
    om_url_destroy(url);
    return result;
}

} // namespace

// The caller frees the result, which is NULL when memory runs out. "::1" becomes "[::1]" and a
// name without a colon is copied as it is. The host must come without brackets, as "[::1]" would
// get a second pair.
char* om_https_host_for_header(const char* host)
{
    // A bare IPv6 literal would run into the port: "::1:8080".
    return std::strchr(host, ':') ? om_strdupf("[%s]", host) : om_strdup(host);
}

// level is only the log level of the message; the result is the same for each caller.
int om_https_abort_test(om_http* omhttp, int level)
{
    if (!om_http_is_aborted(omhttp))
        return OM_ERROR_NONE;
    OM_LOG(level, "the transfer was aborted");
    return OM_ERROR_CANCELED;
}

// Forgets received but unread bytes by zeroing the counters; the buffer's memory and the open
// connection stay.
void om_https_reset_options_but_keep_connection(om_https* context)
{
    context->bufferpos = 0;
    context->bufferuse = 0;
}

// Can be called repeatedly: the handle is set to null once destroyed, which also satisfies the
// assertion in connectTo.
void om_https_reset_options(om_https* context)
{
    om_https_reset_options_but_keep_connection(context);
    if (context->tcphandle) {
        om_handle_destroy(context->tcphandle);
        context->tcphandle = nullptr;
    }
}

extern "C" {

om_http* om_https_create(void)
{
    om_http* omhttp = om_http_generic_create();
    if (!omhttp) {
        OM_LOG(OM_LOG_WARNING, "unable to create generic omhttp context");
        return nullptr;
    }
    // The memory has to come back zeroed: url, omtls and tcphandle are not set here, and later
    // code takes null to mean that there is none yet.
    auto* context = static_cast<om_https*>(om_cmalloc(sizeof(om_https)));
    if (!context) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omhttps context");
        // The destroy callback is not registered yet, so this releases the generic object alone.
        om_http_destroy(omhttp);
        return nullptr;
    }
    om_http_set_context(omhttp, context);
    om_http_set_destroy_callback(omhttp, destroyCallback);
    om_http_set_reset_callback(omhttp, resetCallback);
    om_http_set_url_callback(omhttp, urlCallback);
    om_http_set_perform_callback(omhttp, performCallback);
    context->buffer = static_cast<unsigned char*>(om_malloc(kReceiveBufferSize));
    if (!context->buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for receive buffer (%lu bytes)",
               static_cast<unsigned long>(kReceiveBufferSize));
        // By now the context is attached and destroyCallback registered, so destroying the object
        // releases the context as well; freeing it here too would be a double free.
        om_http_destroy(omhttp);
        return nullptr;
    }
    context->bufferlen = kReceiveBufferSize;
    return omhttp;
}

// Takes no request object: it shuts down the TLS layer as a whole, while a single object's TLS
// context is released by destroyCallback.
void om_https_uninit(void)
{
    om_tls_uninit();
}

} // extern "C"
