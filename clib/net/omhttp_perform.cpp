// The perform loop of the request object: up to ten attempts, each one
// exchange of the implementation, following 301 and 302 redirects; and what
// the implementation calls while it runs: the timers, the progress records
// and the writers of response headers and body.
#define OM_ASSERT_SOURCE "net/omhttp"
#define OM_LOG_SOURCE "net/omhttp"
#include "clib/net/omhttp_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutil.h"

#include <cstring>

namespace {

// The first exchange counts too: nine redirects followed by a final answer succeed, while a tenth
// redirect ends in OM_ERROR_OUT_OF_RANGE.
const unsigned int kMaxAttempts = 10;

// Remaining time of one deadline: -1 disabled, else seconds and
// microseconds; each deadline is read once per check.
struct Left {
    int seconds;
    unsigned int microseconds;
    int state; // om_timeout_check's: -1 disabled, 1 expired, 0 running
};

Left leftOf(om_timeout* timeout)
{
    // Starts out as a disabled deadline, the same value checkTimers uses for "nothing found yet".
    Left left{-1, 0, -1};
    left.state = om_timeout_check(timeout, &left.seconds, &left.microseconds);
    // An expired deadline becomes a wait of zero, so takeNearest prefers it to one that still has
    // time to run.
    if (left.state == 1) {
        left.seconds = 0;
        left.microseconds = 0;
    }
    return left;
}

// Keeps the earlier of two deadlines, comparing microseconds only when the seconds are equal: 5 s
// 200 us replaces 5 s 900 us, and 4 s 999999 us replaces both.
void takeNearest(Left* nearest, Left candidate)
{
    // A disabled candidate has to go first, because its -1 seconds would otherwise compare as
    // earlier than any real deadline.
    if (candidate.state < 0)
        return;
    if (nearest->state < 0 || candidate.seconds < nearest->seconds ||
        (candidate.seconds == nearest->seconds && candidate.microseconds < nearest->microseconds))
        *nearest = candidate;
}

// Common part of the two public checks. The outputs are preset to "no deadline", so they hold
// defined values on the error returns as well.
int checkTimers(om_http* omhttp, int* seconds, unsigned int* microseconds, bool withprogress)
{
    if (seconds)
        *seconds = -1;
    if (microseconds)
        *microseconds = 0;
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_timeout_check");
    if (!request)
        return OM_ERROR_INTERNAL;
    // The full-transfer timer is read before the idle timer and so decides the code when both have
    // run out: OM_ERROR_TIMER_EXPIRED, not OM_ERROR_TIMED_OUT.
    const Left full = leftOf(request->fulltimer);
    if (full.state == 1) {
        OM_LOG(OM_LOG_WARNING, "the full transfer timer expired");
        return OM_ERROR_TIMER_EXPIRED;
    }
    const Left idle = leftOf(request->idletimer);
    if (idle.state == 1) {
        OM_LOG(OM_LOG_WARNING, "idle timeout occurred");
        return OM_ERROR_TIMED_OUT;
    }
    Left nearest{-1, 0, -1};
    takeNearest(&nearest, full);
    takeNearest(&nearest, idle);
    // A progress timer that has run out is no error here; it yields a wait of zero, so the caller
    // wakes at once and can run the callback. With 30 s left in full, 5 s idle and 400000 us to
    // the next progress call, the answer is 0 s 400000 us, or 5 s without progress.
    if (withprogress)
        takeNearest(&nearest, leftOf(request->progresstimer));
    if (seconds)
        *seconds = nearest.seconds;
    if (microseconds)
        *microseconds = nearest.microseconds;
    return OM_ERROR_NONE;
}

// Calls a progress record's callback now and restarts the one-second pace.
void forceRecord(om_http* omhttp, om_http_request* request, om_http_progress* record, const char* failure)
{
    if (!record->callback)
        return;
    // One timer paces both records, so a call for one direction also postpones the other. It is
    // restarted before the callback runs, which means the time spent in the callback counts
    // towards the next second.
    om_timeout_set(request->progresstimer, 1, 0);
    const int answer = record->callback(record->done, record->total, record->data, record);
    if (answer != 0) {
        // The failure text is itself the log format and must contain exactly one %d.
        OM_LOG(OM_LOG_WARNING, failure, answer);
        // Nothing is returned to the caller, so a nonzero answer reaches the transfer only through
        // the abort.
        om_http_abort(omhttp);
    }
}

void checkRecord(om_http* omhttp, om_http_progress* record, const char* due, const char* failure)
{
    // Reads the active request directly instead of through om_http_active_or_log: a progress check
    // outside a running request is silently ignored.
    om_http_request* request = omhttp->active.load();
    if (!request || !record->callback)
        return;
    // Only an expired timer (1) goes on; running (0) and disabled (-1) both return. The restart is
    // left to forceRecord.
    if (om_timeout_check(request->progresstimer, nullptr, nullptr) != 1)
        return;
    OM_LOG(OM_LOG_DEBUG, "%s", due);
    forceRecord(omhttp, request, record, failure);
}

// Progress check and timer check between the steps of an attempt; a
// run-out timer's code, or 0.
int stepCheck(om_http* omhttp)
{
    om_http_progress_download_check(omhttp);
    const int result = om_http_timeout_check(omhttp, nullptr, nullptr);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "a timeout occurred");
    return result;
}

bool hasScheme(const char* url, const char* scheme)
{
    const size_t length = std::strlen(scheme);
    return om_strncasecmp(url, scheme, length) == 0 && std::strncmp(url + length, "://", 3) == 0;
}

// The URL the redirect leads to (release with om_free), or NULL with the
// result set.
char* redirectTarget(om_http_request* request, int* result)
{
    // This is the store's own string, which the next attempt clears; the target built below is a
    // separate copy for that reason.
    const char* location = om_httpheaders_get(request->responseheaders, "location");
    if (!location) {
        OM_LOG(OM_LOG_WARNING, "Redirect without Location header");
        *result = OM_ERROR_PROTOCOL;
        return nullptr;
    }
    const char* base = request->baseurl ? request->baseurl : "";
    // A location that begins with '/' is appended to the base URL, so "/login" becomes the base
    // followed by "/login"; any other location is used as it stands.
    char* target = location[0] == '/' ? om_strdupf("%s%s", base, location) : om_strdup(location);
    if (!target) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the redirect URL '%s%s'", location[0] == '/' ? base : "",
               location);
        *result = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    // Following a server from https to plain http (or anything else) would
    // hand the rest of the transfer to whoever sits on the path.
    if (hasScheme(base, "https") && std::strstr(target, "://") && !hasScheme(target, "https")) {
        OM_LOG(OM_LOG_WARNING, "refusing the redirect from '%s' to '%s', which leaves HTTPS", base, target);
        // Released here because the caller gets NULL and has nothing to free.
        om_free(target);
        *result = OM_ERROR_UNSUPPORTED;
        return nullptr;
    }
    return target;
}

} // namespace

extern "C" {

// Runs the prepared request to its final answer. Return value 0 means that the exchange itself
// worked; a status such as 404 or 500 also ends this way, and the caller has to look at the status
// code.
int om_http_perform(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->prepared;
    // Must come before the first progress call and timer check, since those find the request
    // through active; without it om_http_timeout_check would fail with OM_ERROR_INTERNAL.
    omhttp->active.store(request);
    // The timers are set once, outside the loop, so the full-transfer limit spans all redirects
    // together and does not start afresh with each attempt.
    om_timeout_set(request->fulltimer, request->fullseconds, static_cast<unsigned int>(request->fullmicroseconds));
    om_timeout_set(request->idletimer, request->idleseconds, static_cast<unsigned int>(request->idlemicroseconds));
    const bool progress = request->upload.callback || request->download.callback;
    // Without a callback the progress timer is disabled and never shortens a wait.
    om_timeout_set(request->progresstimer, progress ? 1 : -1, 0);
    om_http_request_clear_auth(request);

    int result = OM_ERROR_INTERNAL;
    bool redirected = true;
    // The flag is true only to enter the loop. Each pass clears it and sets it again as its very
    // last step, so it is still true after the loop only when every attempt ended in a redirect.
    for (unsigned int attempt = 0; attempt < kMaxAttempts && redirected; ++attempt) {
        redirected = false;
        om_http_progress_clear(&request->upload);
        om_http_progress_clear(&request->download);
        if (progress)
            om_http_progress_download_force(omhttp);
        if (!omhttp->performcallback) {
            OM_LOG(OM_LOG_ERROR, "The HTTP implementation does not support performing an operation");
            result = OM_ERROR_UNSUPPORTED;
            break;
        }
        // A Location left over from the previous answer would otherwise be followed again if the
        // next redirect came without one.
        om_httpheaders_clear(request->responseheaders);
        om_http_request_free_body(request);
        // An exchange that sets no status must not be taken for another redirect because of the
        // old 301 or 302.
        request->status = 0;
        if ((result = stepCheck(omhttp)) != OM_ERROR_NONE || (result = stepCheck(omhttp)) != OM_ERROR_NONE)
            break;
        result = omhttp->performcallback(omhttp);
        // The proxy authentication state and its header line serve one exchange only; the attempt
        // after a redirect starts without them.
        om_http_request_clear_auth(request);
        om_http_request_remove_header(request, "proxy-authorization");
        // Any failure and any status other than 301 and 302 is final, and result is returned as
        // the callback gave it.
        if (result != OM_ERROR_NONE || (request->status != 301 && request->status != 302))
            break;
        OM_LOG(OM_LOG_DEBUG, "Got HTTP redirect (301/302)");
        if ((result = stepCheck(omhttp)) != OM_ERROR_NONE)
            break;
        char* target = redirectTarget(request, &result);
        if (!target)
            break;
        result = om_http_set_url(omhttp, target);
        if (result != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "Unable to set the redirect URL '%s'", target);
            om_free(target);
            break;
        }
        om_free(target);
        redirected = true;
    }
    if (redirected) {
        OM_LOG(OM_LOG_WARNING, "Too many redirects (%u)", kMaxAttempts);
        result = OM_ERROR_OUT_OF_RANGE;
    }
    // Cleared on the way out, whatever the outcome, so an abort does not carry over into the next
    // perform.
    request->aborted.store(0);
    // The caller's header lines last for one perform, even a failed one, and have to be added
    // again before the next.
    om_http_request_clear_headers(request);
    om_http_request_clear_auth(request);
    return result;
}

int om_http_timeout_check(om_http* omhttp, int* seconds, unsigned int* microseconds)
{
    OM_ASSERT(omhttp != NULL);
    return checkTimers(omhttp, seconds, microseconds, true);
}

int om_http_transfer_timeout_check(om_http* omhttp, int* seconds, unsigned int* microseconds)
{
    OM_ASSERT(omhttp != NULL);
    return checkTimers(omhttp, seconds, microseconds, false);
}

// Restarts the idle limit from its configured length, so the limit measures the time since the
// latest call and not since the start of the transfer.
void om_http_reset_idle_timeout(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_reset_idle_timeout");
    if (request)
        om_timeout_set(request->idletimer, request->idleseconds, static_cast<unsigned int>(request->idlemicroseconds));
}

void om_http_reset_response(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    if (!request)
        return;
    om_httpheaders_clear(request->responseheaders);
    om_http_request_free_body(request);
}

void om_http_progress_download_check(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    if (request)
        checkRecord(omhttp, &request->download, "download progress callback is due",
                    "The progress callback returned %d, aborting the transfer");
}

void om_http_progress_upload_check(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    if (request)
        checkRecord(omhttp, &request->upload, "upload progress callback is due",
                    "The progress callback returned %d, aborting the transfer");
}

// Calls the callback regardless of the pace; the perform loop uses it to report the start of each
// attempt.
void om_http_progress_download_force(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    if (request)
        forceRecord(omhttp, request, &request->download,
                    "The download progress callback returned %d, aborting the transfer");
}

void om_http_progress_upload_force(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    if (request)
        forceRecord(omhttp, request, &request->upload,
                    "The upload progress callback returned %d, aborting the transfer");
}

// Stores the header and picks out the two that steer the transfer. The return value reports only
// the storing: an unusable content-length is logged but does not fail the call.
int om_http_write_response_header(om_http* omhttp, const char* name, const char* value)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(name != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    if (!request)
        return OM_ERROR_INVALID_ARGUMENT;
    const int result = om_httpheaders_add(request->responseheaders, name, value);
    // A header without a value is stored but there is nothing to parse.
    if (!value)
        return result;
    if (om_strcasecmp(name, "content-length") == 0) {
        int64_t total = -1;
        const int parsed = om_strtoi64(value, &total);
        // A negative number parses well but is no length: "-5" is logged as OM_ERROR_OUT_OF_RANGE
        // and leaves the total at -1, unknown, while "1234" sets it to 1234.
        if (parsed != OM_ERROR_NONE || total < 0) {
            OM_LOG(OM_LOG_ERROR, "parsing content-length '%s' failed, error %d (%s)", value,
                   parsed != OM_ERROR_NONE ? parsed : OM_ERROR_OUT_OF_RANGE,
                   om_error_string(parsed != OM_ERROR_NONE ? parsed : OM_ERROR_OUT_OF_RANGE));
            OM_LOG(OM_LOG_ERROR, "considering the content length unknown");
            total = -1;
        }
        request->download.total = total;
    } else if (om_strcasecmp(name, "proxy-authenticate") == 0) {
        // Collected with OR because a proxy may send one such header per scheme, and the header
        // store keeps just the last of them.
        request->offeredschemes |= om_http_auth_scheme_bit(value);
    }
    return result;
}

int om_http_write_response_body(om_http* omhttp, const void* data, size_t size)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(data != NULL);
    OM_ASSERT(size > 0);
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    if (!request)
        return OM_ERROR_INVALID_ARGUMENT;
    const int status = request->status;
    // These answers are replaced by the next attempt: their bodies are noise.
    if (status == 301 || status == 302 || status == 401 || status == 407)
        return OM_ERROR_NONE;
    // With a callback nothing is kept in memory. Its nonzero answer is passed straight back, and
    // that piece is not added to the progress count.
    if (request->bodycallback) {
        const int result = request->bodycallback(data, size, request->bodydata);
        if (result != OM_ERROR_NONE)
            return result;
    } else {
        // Bodies kept in memory have a ceiling, so a server cannot make the
        // process take all the memory there is; large downloads use a
        // body callback.
        if (size > OM_HTTP_STORED_BODY_LIMIT - request->responsedatapos) {
            // The check compares the size with the room left instead of adding first, so the sum
            // cannot overflow. With 16777000 bytes stored, 216 more fit and 217 are refused.
            OM_LOG(OM_LOG_WARNING, "the response body is larger than %lu bytes, the limit for a stored body",
                   static_cast<unsigned long>(OM_HTTP_STORED_BODY_LIMIT));
            return OM_ERROR_MESSAGE_TOO_LONG;
        }
        // responsedatalen is the allocated capacity and responsedatapos the number of bytes in
        // use.
        if (request->responsedatalen - request->responsedatapos < size) {
            // Doubling keeps the copying linear in the body's size.
            size_t capacity = request->responsedatalen ? request->responsedatalen : 4096;
            // With 5000 of 8192 bytes used and 20000 arriving, 16384 leaves only 11384 free, so
            // the capacity goes on to 32768. The limit check above keeps this loop from running
            // away.
            while (capacity - request->responsedatapos < size)
                capacity *= 2;
            if (capacity > OM_HTTP_STORED_BODY_LIMIT)
                capacity = OM_HTTP_STORED_BODY_LIMIT;
            // Kept in a variable of its own, so a failed realloc leaves the old buffer and its
            // length in place.
            auto* grown = static_cast<unsigned char*>(om_realloc(request->responsedata, capacity));
            if (!grown) {
                OM_LOG(OM_LOG_WARNING, "not enough memory for response body (%lu bytes)",
                       static_cast<unsigned long>(capacity));
                return OM_ERROR_NO_MEMORY;
            }
            request->responsedata = grown;
            request->responsedatalen = capacity;
        }
        std::memcpy(request->responsedata + request->responsedatapos, data, size);
        request->responsedatapos += size;
    }
    // Has to precede the casts below, which would turn such a size negative.
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        OM_LOG(OM_LOG_WARNING, "The data size is so large that it doesn't fit in a 64-bit signed integer");
        return OM_ERROR_OUT_OF_RANGE;
    }
    // Written as a subtraction because adding first could overflow the signed counter, which is
    // undefined behaviour.
    if (request->download.done > INT64_MAX - static_cast<int64_t>(size)) {
        OM_LOG(OM_LOG_WARNING, "The total data size is so large that it doesn't fit in a 64-bit signed integer");
        return OM_ERROR_OUT_OF_RANGE;
    }
    request->download.done += static_cast<int64_t>(size);
    // Comes after the count is raised, so a callback that is due sees this piece included.
    om_http_progress_download_check(omhttp);
    return OM_ERROR_NONE;
}

} // extern "C"
