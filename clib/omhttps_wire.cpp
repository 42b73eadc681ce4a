// The HTTP/1.0 exchange on one stream: the request, the status line, the
// header lines and the body. Every blocking step first asks the request
// object for the time left (the nearest of the full-transfer, idle and
// one-second progress deadlines) and uses it as that step's timeout, so a
// step that times out only because the progress deadline came is carried on
// after the progress callback had its turn.
#define OM_ASSERT_SOURCE "omhttps"
#define OM_LOG_SOURCE "omhttps"
#include "clib/omhttps_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutil.h"

#include <cstdio>
#include <cstring>

namespace {

const char kProxyAuthorizationHeader[] = "Proxy-Authorization";

// The body's read size: a download takes one read of the connection per
// piece rather than per 4,096 bytes.
const size_t kBodyPieceSize = 128 * 1024;

// The buffer the body is read into: the body buffer, made on first use, or
// the line buffer when it cannot be had.
unsigned char* bodyBuffer(om_https* context, size_t* length)
{
    // A failed allocation leaves the pointer NULL, so the next body tries again instead of staying
    // on the small buffer for good.
    if (!context->bodybuffer) {
        context->bodybuffer = static_cast<unsigned char*>(om_malloc(kBodyPieceSize));
        context->bodybufferlen = context->bodybuffer ? kBodyPieceSize : 0;
        if (!context->bodybuffer)
            OM_LOG(OM_LOG_DEBUG, "no memory for the body buffer, reading through the line buffer");
    }
    if (!context->bodybuffer) {
        *length = context->bufferlen;
        // By the time a body is read, the status and header lines have been parsed, so their
        // buffer may be overwritten. One body has to stay with one buffer, because bufferpos and
        // bufferuse are offsets into it; om_https_read_body therefore asks for the buffer once,
        // before its loop.
        return context->buffer;
    }
    *length = context->bodybufferlen;
    return context->bodybuffer;
}

// The time check before a write, with the write's own messages.
int writeTimeCheck(om_http* omhttp, int* seconds, unsigned int* microseconds)
{
    // On success the two outputs hold the time left, which the caller sets as the stream's
    // timeout. Callers that only want the verdict pass NULL for both.
    const int result = om_http_timeout_check(omhttp, seconds, microseconds);
    if (result == OM_ERROR_TIMED_OUT)
        OM_LOG(OM_LOG_WARNING, "a timeout occurred");
    else if (result == OM_ERROR_TIMER_EXPIRED)
        OM_LOG(OM_LOG_WARNING, "the full transfer timer expired");
    else if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unexpected error checking the timeout, error %d (%s)", result,
               om_error_string(result));
    return result;
}

// Whether the line's name (before ':', white space stripped) is the name.
bool lineHasName(const char* line, const char* name)
{
    // For "Content-Length : 5" the part before the colon is 15 characters long and 14 after
    // stripping, which matches. Comparing the lengths first keeps a longer name such as
    // "Content-Length-X" from matching on its prefix. Only the local pointer and length change,
    // not the caller's line.
    const char* colon = std::strchr(line, ':');
    if (!colon)
        return false;
    const char* start = line;
    size_t length = static_cast<size_t>(colon - line);
    om_strptrstrip(&start, &length);
    return length == std::strlen(name) && om_strncasecmp(start, name, length) == 0;
}

// A request head growing in the runtime's memory, so running out of it is
// an ordinary failure.
class Head {
public:
    ~Head() { om_free(m_text); }
    bool append(const char* text) { return append(text, std::strlen(text)); }
    bool append(const char* text, size_t length)
    {
        // Failure is sticky: after one failed append the later ones do nothing, so a caller can
        // chain appends without testing each and ask failed() once at the end. Without this, a
        // small append could succeed after a larger one failed and leave a head with a hole in it.
        if (m_failed)
            return false;
        // The extra byte is for the terminating NUL, which size() does not count. With 500 bytes
        // held in 512, adding 100 needs 601, so the capacity doubles once to 1024.
        if (m_length + length + 1 > m_capacity) {
            size_t capacity = m_capacity ? m_capacity : 512;
            while (capacity < m_length + length + 1)
                capacity *= 2;
            auto* grown = static_cast<char*>(om_realloc(m_text, capacity));
            // The old block is still owned by m_text when growing fails, and the destructor frees
            // it. Assigning the result straight to m_text would leak it.
            if (!grown) {
                m_failed = true;
                return false;
            }
            m_text = grown;
            m_capacity = capacity;
        }
        std::memcpy(m_text + m_length, text, length);
        m_length += length;
        m_text[m_length] = '\0';
        return true;
    }
    bool appendNumber(unsigned long long value)
    {
        // The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL.
        char digits[24];
        const int length = std::snprintf(digits, sizeof digits, "%llu", value);
        return append(digits, static_cast<size_t>(length));
    }
    bool failed() const { return m_failed; }
    const char* data() const { return m_text; }
    size_t size() const { return m_length; }

private:
    char* m_text = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
    bool m_failed = false;
};

// Removes the line end ("\n" and a "\r" before it) and terminates the line.
char* terminateLine(unsigned char* buffer, size_t length)
{
    // A line from om_https_read_line ends in '\n' when there was no error, so the NUL replaces a
    // line end byte and stays inside the buffer even when the line filled it completely. "Host:
    // a\r\n" becomes "Host: a", and a bare "\r\n" becomes the empty text that ends the headers.
    if (length > 0 && buffer[length - 1] == '\n')
        --length;
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    buffer[length] = '\0';
    return reinterpret_cast<char*>(buffer);
}

} // namespace

// Builds the whole head in memory, then writes it and, if there is one, the body through
// om_https_write. Nothing reaches the stream until the head is complete, so running out of memory
// cannot leave half a request on the connection.
int om_https_send_request(om_http* omhttp, om_handle* stream, const char* method, const char* target,
                          const char* host, int port, int tls)
{
    // The progress report comes before the abort test, so an abort raised during it is seen before
    // any byte is sent. The end of the function keeps the same order.
    om_http_progress_upload_force(omhttp);
    int result = om_https_abort_test(omhttp, 10);
    if (result != OM_ERROR_NONE)
        return result;
    char* hostheader = om_https_host_for_header(host);
    if (!hostheader) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for request");
        return OM_ERROR_NO_MEMORY;
    }
    // The head goes out in one write, so a request is one segment or one
    // TLS record rather than one per line.
    Head head;
    head.append(method);
    head.append(" ");
    head.append(target);
    head.append(" HTTP/1.0\r\nHost: ");
    head.append(hostheader);
    // Head has copied the text, so the host can be released here; there is no return between its
    // creation and this point.
    om_free(hostheader);
    // Only port 80 is left out, whatever the tls flag says: a request to port 443 carries "Host:
    // name:443".
    if (port != 80) {
        head.append(":");
        head.appendNumber(static_cast<unsigned long long>(port));
    }
    head.append("\r\n");
    bool contentlength = false;
    const char* line = nullptr;
    for (om_http_header_node* node = om_http_get_header(omhttp, nullptr, &line); node;
         node = om_http_get_header(omhttp, node, &line)) {
        // Credentials for the proxy never travel inside the tunnel to the
        // server.
        if (tls && om_strncasecmp(line, kProxyAuthorizationHeader, sizeof kProxyAuthorizationHeader - 1) == 0)
            continue;
        // A length given by the caller is sent as it stands and suppresses the computed one below,
        // so there is one such line and not two. The value is not compared with the body, which is
        // still written with its full size.
        if (lineHasName(line, "Content-Length"))
            contentlength = true;
        head.append(line);
        head.append("\r\n");
    }
    size_t bodylength = 0;
    const void* body = om_http_get_request_body(omhttp, &bodylength);
    if (!contentlength) {
        // Written for an empty body too, as "Content-Length: 0".
        head.append("Content-Length: ");
        head.appendNumber(bodylength);
        head.append("\r\n");
    }
    head.append("\r\n");
    // The single check for all the appends above.
    if (head.failed()) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for request");
        return OM_ERROR_NO_MEMORY;
    }
    result = om_https_write(omhttp, stream, head.data(), head.size());
    if (result == OM_ERROR_NONE && bodylength > 0) {
        om_http_progress_upload_check(omhttp);
        result = om_https_write(omhttp, stream, body, bodylength);
    }
    if (result != OM_ERROR_NONE)
        return result;
    om_http_progress_upload_force(omhttp);
    return om_https_abort_test(omhttp, 10);
}

// Loops until all bytes are taken, since the stream may accept only part of them. Of 1000 bytes,
// if 600 go out first, the next round offers 400 from offset 600. A length of 0 returns at once,
// without an abort or time check.
int om_https_write(om_http* omhttp, om_handle* stream, const void* data, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t written = 0;
    while (written < length) {
        int result = om_https_abort_test(omhttp, OM_LOG_WARNING);
        if (result != OM_ERROR_NONE)
            return result;
        int seconds = 0;
        unsigned int microseconds = 0;
        if ((result = writeTimeCheck(omhttp, &seconds, &microseconds)) != OM_ERROR_NONE)
            return result;
        om_handle_set_write_timeout(stream, seconds, microseconds);
        const size_t wrote = om_handle_write(stream, bytes + written, length - written);
        if (wrote > 0) {
            // Any progress restarts the idle deadline, so a slow but moving upload is bounded by
            // the full-transfer timer rather than by idling.
            om_http_reset_idle_timeout(omhttp);
            written += wrote;
        }
        // The stream's error is consulted only while bytes are outstanding; once everything is
        // written, the result is success.
        if (written < length) {
            const int error = om_handle_get_error(stream);
            if (error == OM_ERROR_TIMED_OUT) {
                // Only the progress deadline may have come: check again.
                if ((result = writeTimeCheck(omhttp, nullptr, nullptr)) != OM_ERROR_NONE)
                    return result;
            } else if (error != OM_ERROR_NONE) {
                OM_LOG(OM_LOG_WARNING, "unable to send data, error %d (%s)", error, om_error_string(error));
                return error;
            }
        }
        om_http_progress_upload_check(omhttp);
    }
    return OM_ERROR_NONE;
}

// Collects one line, including its '\n', and returns its length. The text is not NUL-terminated;
// terminateLine does that. On failure *error is set and the return value counts the partial bytes,
// so callers must look at *error and not at the length.
size_t om_https_read_line(om_http* omhttp, om_handle* stream, unsigned char* buffer, size_t bufferlen, int* error)
{
    size_t used = 0;
    *error = OM_ERROR_NONE;
    for (;;) {
        // Reached only without a '\n' so far, because a complete line returns at the bottom of the
        // loop. A line whose '\n' is the buffer's last byte is therefore still accepted.
        if (used == bufferlen) {
            OM_LOG(OM_LOG_ERROR, "input line was too long to fit the buffer (%lu bytes)",
                   static_cast<unsigned long>(bufferlen));
            *error = OM_ERROR_MESSAGE_TOO_LONG;
            return used;
        }
        int result = om_https_abort_test(omhttp, OM_LOG_WARNING);
        int seconds = 0;
        unsigned int microseconds = 0;
        if (result == OM_ERROR_NONE && (result = om_http_timeout_check(omhttp, &seconds, &microseconds)) != 0)
            OM_LOG(OM_LOG_WARNING, "checking timeout, error %d (%s)", result, om_error_string(result));
        if (result != OM_ERROR_NONE) {
            *error = result;
            return used;
        }
        om_handle_set_read_timeout(stream, seconds, microseconds);
        // Appends behind what earlier rounds delivered. If "HTTP/1.1 2" arrives before a timeout
        // that is carried on, the next round adds "00 OK\r\n" and the line is whole.
        const size_t got = om_handle_read_line(stream, buffer + used, bufferlen - used);
        if (got > 0) {
            om_http_reset_idle_timeout(omhttp);
            used += got;
        }
        // Testing got first keeps used - 1 from being evaluated while used is 0.
        if (got == 0 || buffer[used - 1] != '\n') {
            const int failure = om_handle_get_error(stream);
            if (failure == OM_ERROR_TIMED_OUT) {
                if ((result = om_http_timeout_check(omhttp, nullptr, nullptr)) != OM_ERROR_NONE) {
                    OM_LOG(OM_LOG_WARNING, "checking timeout, error %d (%s)", result, om_error_string(result));
                    *error = result;
                    return used;
                }
            } else if (failure != OM_ERROR_NONE) {
                OM_LOG(OM_LOG_WARNING, "reading input line failed, error %d (%s)", failure,
                       om_error_string(failure));
                *error = failure;
                return used;
            }
        }
        om_http_progress_download_check(omhttp);
        if (used > 0 && buffer[used - 1] == '\n')
            return used;
    }
}

int om_https_read_status_code(om_http* omhttp, om_https* context, om_handle* stream)
{
    // A previous body must be drained or its offsets cleared before a new response is read;
    // otherwise om_https_read_body would deliver old bytes as the start of the new body.
    OM_ASSERT(context->bufferuse == 0);
    int error = OM_ERROR_NONE;
    const size_t length = om_https_read_line(omhttp, stream, context->buffer, context->bufferlen, &error);
    if (error != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "reading HTTP status code failed, error %d (%s)", error, om_error_string(error));
        return error;
    }
    const char* line = terminateLine(context->buffer, length);
    // Only the prefix counts, in upper case; the version after it is not looked at, so an HTTP/1.1
    // answer passes.
    if (std::strncmp(line, "HTTP/", 5) != 0) {
        OM_LOG(OM_LOG_ERROR, "The HTTP response '%s' did not start with '%s'", line, "HTTP/");
        return OM_ERROR_PROTOCOL;
    }
    const char* space = std::strchr(line, ' ');
    if (!space) {
        OM_LOG(OM_LOG_ERROR, "The HTTP response '%s' did not have the result code", line);
        return OM_ERROR_PROTOCOL;
    }
    int status = 0;
    // "HTTP/1.1 200 OK" gives 2, 20, 200 and stops at the space; a line ending right after the
    // code is accepted too.
    for (const char* p = space + 1; *p != '\0' && *p != ' '; ++p) {
        if (*p < '0' || *p > '9') {
            OM_LOG(OM_LOG_ERROR, "Invalid result code digit '%c' in response '%s'", *p, line);
            return OM_ERROR_PROTOCOL;
        }
        status = status * 10 + (*p - '0');
        // Testing after every digit refuses "2000" at its fourth digit and keeps a long run of
        // digits from overflowing the int.
        if (status >= 1000) {
            OM_LOG(OM_LOG_ERROR, "Invalid HTTP status code in response '%s'", line);
            return OM_ERROR_PROTOCOL;
        }
    }
    OM_LOG(OM_LOG_DEBUG, "the HTTP status code is %d", status);
    om_http_set_status_code(omhttp, status);
    return OM_ERROR_NONE;
}

// Stores header lines until the empty line, which is not counted: 100 lines pass and the 101st is
// refused. The name and value handed on point into the line buffer, which the next round
// overwrites.
int om_https_read_headers(om_http* omhttp, om_https* context, om_handle* stream)
{
    unsigned int count = 0;
    for (;;) {
        int error = OM_ERROR_NONE;
        const size_t length = om_https_read_line(omhttp, stream, context->buffer, context->bufferlen, &error);
        if (error != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "unable to read HTTP headers, error %d (%s)", error, om_error_string(error));
            return error;
        }
        char* line = terminateLine(context->buffer, length);
        if (*line == '\0')
            return OM_ERROR_NONE;
        // A server must not be able to grow the header store without end.
        if (++count > kOmHttpsMaxHeaderLines) {
            OM_LOG(OM_LOG_WARNING, "the response has more than %u header lines", kOmHttpsMaxHeaderLines);
            return OM_ERROR_MESSAGE_TOO_LONG;
        }
        const char* value = nullptr;
        char* colon = std::strchr(line, ':');
        if (!colon) {
            // Not fatal: the whole line is passed on as the name, with a NULL value.
            OM_LOG(OM_LOG_ERROR, "header '%s' without a colon", line);
        } else {
            *colon = '\0';
            value = colon + 1;
            while (*value == ' ')
                ++value;
        }
        const int result = om_http_write_response_header(omhttp, line, value);
        if (result != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "unable to store the header '%s' value '%s'", line, value ? value : "<NULL>");
            return result;
        }
    }
}

int om_https_read_body(om_http* omhttp, om_https* context, om_handle* stream)
{
    // The announced length, read as 64 bits so that large archives are
    // measured too; without a usable one the body runs until the close.
    int64_t remaining = -1;
    const char* announced = om_http_get_response_header(omhttp, "content-length");
    // The parse may have changed the variable before failing, so it is put back to -1, the mark
    // for an unknown length.
    if (announced && (om_strtoi64(announced, &remaining) != OM_ERROR_NONE || remaining < 0))
        remaining = -1;
    // Kept for the message about a cut body: with 1000 announced and 400 remaining, it reports 600
    // of 1000.
    const int64_t expected = remaining;
    size_t piecelen = 0;
    unsigned char* piece = bodyBuffer(context, &piecelen);
    om_http_progress_download_force(omhttp);
    int result = OM_ERROR_NONE;
    for (;;) {
        if ((result = om_https_abort_test(omhttp, OM_LOG_WARNING)) != OM_ERROR_NONE)
            break;
        // Each round either delivers buffered bytes or reads new ones. Delivery goes first, so
        // received data reach the write callback before the end of the body is considered.
        if (context->bufferpos < context->bufferuse) {
            size_t take = context->bufferuse - context->bufferpos;
            if (remaining >= 0 && static_cast<uint64_t>(remaining) < take)
                take = static_cast<size_t>(remaining);
            om_http_reset_idle_timeout(omhttp);
            result = om_http_write_response_body(omhttp, piece + context->bufferpos, take);
            if (result != OM_ERROR_NONE) {
                OM_LOG(OM_LOG_WARNING, "the write callback did not accept the data, error %d (%s)", result,
                       om_error_string(result));
                // Leaves bufferpos and bufferuse as they are, so they have to be cleared before
                // the context reads another response.
                break;
            }
            context->bufferpos += take;
            if (remaining >= 0)
                remaining -= static_cast<int64_t>(take);
            continue;
        }
        // Cleared before the test for the end, so a body that ran to its announced length leaves
        // bufferuse at 0, as om_https_read_status_code requires. With an announced length of 0 the
        // loop ends here without touching the stream.
        context->bufferpos = 0;
        context->bufferuse = 0;
        if (remaining == 0)
            break;
        size_t ask = piecelen;
        // Asking for no more than the body still lacks avoids waiting for bytes that will not come
        // on a connection left open. With full reads, 300000 bytes are asked for as 131072, 131072
        // and 37856.
        if (remaining >= 0 && static_cast<uint64_t>(remaining) < ask)
            ask = static_cast<size_t>(remaining);
        int seconds = 0;
        unsigned int microseconds = 0;
        if ((result = om_http_timeout_check(omhttp, &seconds, &microseconds)) != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "a timeout occurred");
            break;
        }
        om_handle_set_read_timeout(stream, seconds, microseconds);
        const size_t got = om_handle_read(stream, piece, ask);
        if (got > 0) {
            om_http_reset_idle_timeout(omhttp);
            context->bufferuse = got;
        } else {
            const int error = om_handle_get_error(stream);
            if (error == OM_ERROR_TIMED_OUT) {
                // When only the progress deadline came, the check passes and the loop reads again,
                // with the buffer still empty.
                if ((result = om_http_timeout_check(omhttp, nullptr, nullptr)) != OM_ERROR_NONE) {
                    OM_LOG(OM_LOG_WARNING, "a timeout occurred");
                    break;
                }
            } else if (error == OM_ERROR_END_OF_FILE) {
                // A body cut short is not a body: callers resume it rather
                // than take it as complete.
                if (remaining > 0) {
                    OM_LOG(OM_LOG_WARNING, "the connection closed after %lld of %lld body bytes",
                           static_cast<long long>(expected - remaining), static_cast<long long>(expected));
                    result = OM_ERROR_END_OF_FILE;
                }
                // Without an announced length remaining is -1, so the close is the normal end and
                // the result stays OM_ERROR_NONE.
                break;
            } else {
                // Over TLS a close by the peer ends up here as well, because the TLS read callback
                // reports it as OM_ERROR_GENERIC and not as the end of the file. A body without a
                // length therefore fails over TLS, while an announced one finishes before the
                // close is read.
                OM_LOG(OM_LOG_WARNING, "unable to read more body information, error %d (%s)", error,
                       om_error_string(error));
                result = error;
                break;
            }
        }
        om_http_progress_download_check(omhttp);
    }
    om_http_progress_download_force(omhttp);
    // An abort raised during the last progress report still turns a complete body into
    // OM_ERROR_CANCELED; an earlier error keeps its own code.
    if (result == OM_ERROR_NONE && om_http_is_aborted(omhttp)) {
        OM_LOG(10, "the transfer was aborted");
        result = OM_ERROR_CANCELED;
    }
    return result;
}
