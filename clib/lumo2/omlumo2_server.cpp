// The update server's requests: the updates list, a version's header and
// the download options, each a GET of the base URL followed by a one-letter
// command and its ";"-separated parameters. Values go into the URL as they
// are, so every value is checked first: one that could end the URL or the
// request line is refused with 22 before anything is sent.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_internal.h"
#include "clib/lumo2/omlumo2_updates.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutil.h"

#include <cstring>

namespace {

// Retry-After counts seconds, so the accepted range runs from ten seconds to one day. The default
// equals the minimum: a 503 without a usable header makes the caller wait the shortest time the
// server itself could ask for.
const int kRetryAfterDefault = 10;
const int kRetryAfterMin = 10;
const int kRetryAfterMax = 86400;

// What one request brought back.
struct Reply {
    // The result tells whether the exchange worked and the status what the server answered.
    // Callers check the result first, because the status is still 0 when the request never got as
    // far as the perform.
    int result = OM_ERROR_NONE;
    int status = 0;
    char* body = nullptr;
    // The reply owns its body, so each early return of a caller releases it. A copy would free the
    // same body twice; pass a Reply by pointer, as request() takes it.
    ~Reply() { om_free(body); }
};

// Refuses a value that cannot travel in a URL as it is.
int checkUrlValue(const char* what, const char* value)
{
    if (om_lumo2_url_value_valid(value))
        return OM_ERROR_NONE;
    // The log names the kind of value but not the value itself, which holds characters unfit for
    // the request line.
    OM_LOG(OM_LOG_WARNING, "the %s holds a character that cannot be sent in a request URL", what);
    return OM_ERROR_INVALID_ARGUMENT;
}

// One GET on the server HTTP object: URL, User-Agent, progress callback,
// perform, status and body (when the status is the wanted one). `during`
// runs after the perform while the response is still there. The object is
// reset whatever happened.
template <typename During>
void request(om_lumo2* lumo2, const char* url, const char* what, om_http_progress_callback callback, int wanted,
             Reply* reply, During during)
{
    // All requests here share this one HTTP object, so they must run one after another, and each
    // has to leave it reset for the next.
    om_http* http = lumo2->http;
    reply->result = om_http_set_url(http, url);
    if (reply->result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set HTTP URL '%s', error %d (%s)", url, reply->result,
               om_error_string(reply->result));
    } else {
        // The text in `what` is itself the format string and must hold exactly one %s, which takes
        // the URL.
        OM_LOG(10, what, url);
        reply->result = om_lumo2_set_user_agent(lumo2, http);
        if (reply->result != OM_ERROR_NONE)
            OM_LOG(OM_LOG_WARNING, "unable to set User-Agent header, error %d (%s)", reply->result,
                   om_error_string(reply->result));
    }
    if (reply->result == OM_ERROR_NONE) {
        // The callback gets lumo2 as its user data. It is taken off again right after the perform,
        // so that the object, which outlives this request, keeps no pointer to either.
        om_http_set_download_progress_callback(http, callback, lumo2);
        om_lumo2_limit_transfer(lumo2, http, 0);
        reply->result = om_http_perform(http);
        om_http_set_download_progress_callback(http, nullptr, nullptr);
        reply->status = om_http_get_status_code(http);
        // A cancel comes from the caller's side and is no fault of the transfer, so it is passed
        // on without a warning.
        if (reply->result != OM_ERROR_NONE && reply->result != OM_ERROR_CANCELED)
            OM_LOG(OM_LOG_WARNING, "unable to perform the HTTP operation, error %d (%s)", reply->result,
                   om_error_string(reply->result));
        if (reply->result == OM_ERROR_NONE) {
            // This runs for every status, not only the wanted one, and before the reset below. A
            // caller that needs response headers, such as retry-after on a 503, has to read them
            // here.
            during(reply->status);
            // With another status the body stays null although the result is OM_ERROR_NONE, so
            // callers must compare the status before they parse the body.
            if (reply->status == wanted) {
                reply->result = om_http_get_response_body(http, &reply->body);
                if (reply->result != OM_ERROR_NONE)
                    OM_LOG(OM_LOG_WARNING, "unable to fetch the response, error %d (%s)", reply->result,
                           om_error_string(reply->result));
            }
        }
    }
    // Reached also when setting the URL or the User-Agent failed. A failed reset is only logged
    // and does not change the reply's result, since the answer is already in hand.
    const int reset = om_http_reset(http);
    if (reset != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to reset the HTTP context, error %d (%s)", reset, om_error_string(reset));
}

// Returns a new document that the caller owns, or null with *result set: OM_ERROR_NO_MEMORY, or
// `failure` when the text does not parse, so that each request can report its own code. On success
// *result is not touched, so it must hold OM_ERROR_NONE beforehand.
om_json* parseReply(const char* body, int failure, int* result)
{
    om_json* document = om_json_create();
    if (!document) {
        OM_LOG(OM_LOG_WARNING, "unable to create json context");
        *result = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    if (om_json_parse(document, body) != 0) {
        OM_LOG(OM_LOG_WARNING, "parsing JSON response failed");
        om_json_destroy(document);
        *result = failure;
        return nullptr;
    }
    return document;
}

// "<base>u;t=a;b" for the listed channels, "<base>u;t=-" without any.
char* updatesUrl(om_lumo2* lumo2, int* result)
{
    // Stays null until the first channel is joined, which is how the empty list is told apart when
    // the URL is built.
    char* channels = nullptr;
    for (auto* item = reinterpret_cast<om_lumo2_channel*>(lumo2->channels.first); item; item = item->next) {
        if ((*result = checkUrlValue("channel name", item->name)) != OM_ERROR_NONE) {
            om_free(channels);
            return nullptr;
        }
        // Each pass builds a longer string and then frees the shorter one: "a" becomes "a;b", then
        // "a;b;c". The old string is freed before the new one is checked, so a failed allocation
        // leaves nothing to release.
        char* joined = channels ? om_strdupf("%s;%s", channels, item->name) : om_strdup(item->name);
        om_free(channels);
        if (!(channels = joined)) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for update URL channels");
            *result = OM_ERROR_NO_MEMORY;
            return nullptr;
        }
    }
    char* url = om_strdupf("%su;t=%s", lumo2->baseurl, channels ? channels : "-");
    om_free(channels);
    if (!url) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for update URL");
        *result = OM_ERROR_NO_MEMORY;
    }
    return url;
}

// The updates list of the listed channels: 0 and a new document.
int fetchUpdates(om_lumo2* lumo2, om_json** updates)
{
    *updates = nullptr;
    // The base URL is printed with %s when the request URL is built, so a null one has to be
    // turned away before that.
    if (!lumo2->baseurl) {
        OM_LOG(OM_LOG_ERROR, "the server base URL is not set");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    int result = OM_ERROR_NONE;
    char* url = updatesUrl(lumo2, &result);
    if (!url)
        return result;
    Reply reply;
    request(lumo2, url, "downloading updates list '%s'", om_lumo2_http_callback, 200, &reply, [&](int) {
        // The forced report runs even if another ran within the same second, so the caller sees
        // the final count. Its answer cannot stop anything any more: the list has already arrived,
        // and an abort is only logged.
        om_lumo2_progress_force_next_update(lumo2->progress);
        if (om_lumo2_check_progress(lumo2) != 0)
            OM_LOG(9, "the operation was aborted but it is already completed");
    });
    om_free(url);
    if (reply.result != OM_ERROR_NONE)
        return reply.result;
    if (reply.status != 200) {
        OM_LOG(OM_LOG_WARNING, "unexpected HTTP status code %d, expected 200", reply.status);
        return OM_ERROR_SERVER;
    }
    *updates = parseReply(reply.body, OM_ERROR_INVALID_SYNTAX, &result);
    return result;
}

// Takes over `updates` and destroys the list held before. Callers come here only after a
// successful fetch, so a failed one does not put null in place of the list.
void replaceUpdates(om_lumo2* lumo2, om_json* updates)
{
    if (lumo2->updates)
        om_json_destroy(lumo2->updates);
    lumo2->updates = updates;
}

} // namespace

// A channel already on the list costs no request and leaves lumo2->updates as it is. A new one is
// added before the fetch, because the URL is built from the channel list; the reply then replaces
// the whole list, not just this channel's entry.
int om_lumo2_check_channel(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    if (om_lumo2_channel_list_has(lumo2, channel))
        return OM_ERROR_NONE;
    int result = om_lumo2_channel_list_add(lumo2, channel);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to add channel to the list, error %d (%s)", result, om_error_string(result));
        return result;
    }
    om_json* updates = nullptr;
    result = fetchUpdates(lumo2, &updates);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "failed to fetch updates list, error %d (%s)", result, om_error_string(result));
        return result;
    }
    replaceUpdates(lumo2, updates);
    return OM_ERROR_NONE;
}

// Walks the "updates" array and returns the first entry whose type equals the channel, as a new
// object for om_lumo2_update_destroy. Null stands for an empty section, an unknown channel and
// lack of memory alike; only the log tells them apart.
om_lumo2_update* om_lumo2_fetch_update(om_json* updates, const char* channel)
{
    OM_ASSERT(updates != NULL);
    OM_ASSERT(channel != NULL);
    const om_json_node* first = nullptr;
    if (om_json_fetch_node_const(updates, &first, "updates", "#", static_cast<size_t>(0), NULL) != 0) {
        OM_LOG(OM_LOG_ERROR, "empty updates section");
        return nullptr;
    }
    size_t index = 0;
    for (const om_json_node* entry = first; entry; entry = om_json_node_fetch_next_const(updates, entry), ++index) {
        const char* type = nullptr;
        if (om_json_node_fetch_string(updates, entry, &type, "type", NULL) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to fetch type from updates at index %lu", static_cast<unsigned long>(index));
            // Gives the comparison below a string to work on, so one entry without a type does not
            // end the search.
            type = "N/A";
        }
        if (std::strcmp(type, channel) != 0)
            continue;
        auto* update = static_cast<om_lumo2_update*>(om_cmalloc(sizeof(om_lumo2_update)));
        if (!update) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for update context");
            return nullptr;
        }
        // A missing or unreadable version becomes -1 and the entry is still returned. Callers must
        // test the version before using it in a request, since om_lumo2_header_fetch asserts that
        // it is not negative.
        int version = -1;
        if (om_json_node_fetch_int(updates, entry, &version, "version", NULL) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to fetch version from updates at index %lu",
                   static_cast<unsigned long>(index));
            version = -1;
        }
        update->version = version;
        if (om_json_node_fetch_string(updates, entry, &update->cookie, "cookie", NULL) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to fetch cookie from updates at index %lu",
                   static_cast<unsigned long>(index));
            // The cookie may be this literal, so it is not the update's to free; only versiontext
            // is.
            update->cookie = "N/A";
        }
        if (!(update->versiontext = om_i64tostr(update->version))) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for version string");
            om_free(update);
            return nullptr;
        }
        return update;
    }
    OM_LOG(10, "no channel named '%s'", channel);
    return nullptr;
}

void om_lumo2_update_destroy(om_lumo2_update* update)
{
    OM_ASSERT(update != NULL);
    om_free(update->versiontext);
    om_free(update);
}

// Fetches and parses the header of one version. On success the caller owns *header; on each
// failure it stays null. A 503 gives OM_ERROR_IN_PROGRESS, meaning try later, while other
// unexpected statuses and a header for another channel or version give OM_ERROR_SERVER.
int om_lumo2_header_fetch(om_lumo2* lumo2, const char* channel, int64_t version, const char* cookie,
                          om_lumo2_header** header)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    OM_ASSERT(cookie != NULL);
    OM_ASSERT(header != NULL);
    OM_ASSERT(version >= 0);
    *header = nullptr;
    int result = checkUrlValue("channel name", channel);
    if (result == OM_ERROR_NONE)
        result = checkUrlValue("cookie", cookie);
    if (result != OM_ERROR_NONE)
        return result;
    // Channel "a", version 7 and cookie "x" give "<base>h;t=a;v=7;c=x".
    char* url = om_strdupf("%sh;t=%s;v=%lld;c=%s", lumo2->baseurl, channel, static_cast<long long>(version), cookie);
    if (!url) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download header URL");
        return OM_ERROR_NO_MEMORY;
    }
    om_lumo2_progress_set_update_transferred(lumo2->progress);
    Reply reply;
    request(lumo2, url, "downloading header '%s'", om_lumo2_progress_callback, 200, &reply, [&](int status) {
        // Only a 200 turns the transferred bytes into header bytes; the body of an error answer is
        // not part of the update.
        if (status == 200) {
            om_lumo2_progress_set_header_size(lumo2->progress);
            om_lumo2_update_progress(lumo2);
        }
    });
    om_free(url);
    if (reply.result != OM_ERROR_NONE)
        return reply.result;
    if (reply.status == 503) {
        OM_LOG(10, "server returned HTTP status code 503 (try again later)");
        return OM_ERROR_IN_PROGRESS;
    }
    if (reply.status != 200) {
        OM_LOG(OM_LOG_WARNING, "unexpected HTTP status code %d, expected 200", reply.status);
        return OM_ERROR_SERVER;
    }
    om_lumo2_header* parsed = om_lumo2_header_parse(reply.body);
    if (!parsed) {
        OM_LOG(OM_LOG_WARNING, "unable to parse header contents");
        return OM_ERROR_GENERIC;
    }
    // The header must describe exactly what was asked for. A well-formed header of another channel
    // or version is destroyed here and never reaches the caller.
    if (std::strcmp(parsed->type, channel) != 0) {
        OM_LOG(OM_LOG_WARNING, "mismatching typestring '%s' in header, '%s' expected", parsed->type, channel);
        result = OM_ERROR_SERVER;
    } else if (parsed->version != version) {
        OM_LOG(OM_LOG_WARNING, "mismatching version '%s' in header, '%lld' expected", parsed->versiontext,
               static_cast<long long>(version));
        result = OM_ERROR_SERVER;
    }
    if (result != OM_ERROR_NONE) {
        om_lumo2_header_destroy(parsed);
        return result;
    }
    *header = parsed;
    return OM_ERROR_NONE;
}

// Asks how a version can be downloaded, optionally starting from a previous one. On success the
// caller owns the parsed *options, otherwise it is null. *retryafter is written only when the
// server answers 503, and the pointer may be null.
int om_lumo2_download_options(om_lumo2* lumo2, const char* channel, int64_t version, const char* cookie,
                              int64_t prevversion, const char* prevcookie, om_json** options, int* retryafter)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    OM_ASSERT(cookie != NULL);
    OM_ASSERT(options != NULL);
    OM_ASSERT(version >= 0);
    OM_ASSERT(prevversion >= -1);
    // The previous version and its cookie come as a pair: -1 with a null cookie, or 0 and above
    // with a cookie. The URL below relies on this, as it picks its form by the version alone and
    // then prints the cookie.
    OM_ASSERT((prevversion >= 0) == (prevcookie != NULL));
    *options = nullptr;
    int result = checkUrlValue("channel name", channel);
    if (result == OM_ERROR_NONE)
        result = checkUrlValue("cookie", cookie);
    if (result == OM_ERROR_NONE && prevcookie)
        result = checkUrlValue("previous cookie", prevcookie);
    if (result != OM_ERROR_NONE)
        return result;
    // For channel "a", version 7 and cookie "x", with previous version 5 and cookie "y", this
    // gives "<base>o;t=a;v=7;c=x;pv=5;pc=y". Without a previous version it ends after "c=x".
    char* url = prevversion >= 0
                    ? om_strdupf("%so;t=%s;v=%lld;c=%s;pv=%lld;pc=%s", lumo2->baseurl, channel,
                                 static_cast<long long>(version), cookie, static_cast<long long>(prevversion),
                                 prevcookie)
                    : om_strdupf("%so;t=%s;v=%lld;c=%s", lumo2->baseurl, channel, static_cast<long long>(version),
                                 cookie);
    if (!url) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download options URL");
        return OM_ERROR_NO_MEMORY;
    }
    om_lumo2_progress_set_update_transferred(lumo2->progress);
    int retry = kRetryAfterDefault;
    Reply reply;
    request(lumo2, url, "downloading options '%s'", om_lumo2_progress_callback, 200, &reply, [&](int status) {
        if (status == 200) {
            om_lumo2_progress_set_options_size(lumo2->progress);
            om_lumo2_update_progress(lumo2);
        } else if (status == 503) {
            int value = 0;
            // Read here because the reset at the end of request() comes before the status is
            // handled below. A value of 120 is taken over; 5 or 90000 lies outside the range and
            // leaves the default of 10.
            if (om_http_get_response_header_int(lumo2->http, "retry-after", &value) != OM_ERROR_NONE)
                OM_LOG(10, "the server response did not contain retry-after");
            else if (value < kRetryAfterMin || value > kRetryAfterMax)
                OM_LOG(OM_LOG_WARNING, "invalid retry-after value %d", value);
            else
                retry = value;
        }
    });
    om_free(url);
    if (reply.result != OM_ERROR_NONE)
        return reply.result;
    if (reply.status == 503) {
        OM_LOG(10, "service not available, try again later");
        if (retryafter)
            *retryafter = retry;
        return OM_ERROR_IN_PROGRESS;
    }
    if (reply.status != 200) {
        OM_LOG(OM_LOG_WARNING, "unexpected HTTP status code %d, expected 200", reply.status);
        return OM_ERROR_SERVER;
    }
    *options = parseReply(reply.body, OM_ERROR_INTERNAL, &result);
    return result;
}

extern "C" {

// Fetches the list for the channels that are on the channel list after the reset, and makes it the
// current one. Nothing is compared with the local copies here; om_lumo2_update_check_utf8 does
// that for a single channel.
int om_lumo2_refresh(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    om_lumo2_reset(lumo2);
    om_json* updates = nullptr;
    const int result = fetchUpdates(lumo2, &updates);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch update information from the server, error %d (%s)", result,
               om_error_string(result));
        return result;
    }
    replaceUpdates(lumo2, updates);
    return OM_ERROR_NONE;
}

// Returns the version on offer, 0 when the local copy already has it, and -1 for any failure. With
// version 12 on the server, a local header of 12 gives 0, while one of 11, or none, gives 12.
int32_t om_lumo2_update_check_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    // A name that cannot travel in a URL would stay on the channel list and
    // spoil every later updates-list request.
    if (om_lumo2_check_channel_name(channel) != OM_ERROR_NONE ||
        checkUrlValue("channel name", channel) != OM_ERROR_NONE)
        return -1;
    om_lumo2_reset(lumo2);
    const int checked = om_lumo2_check_channel(lumo2, channel);
    if (checked != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "checking channel '%s' failed, error %d (%s)", channel, checked,
               om_error_string(checked));
        return -1;
    }
    // om_lumo2_check_channel also succeeds without a fetch when the channel is already listed, so
    // its success alone does not prove that there is a list.
    if (!lumo2->updates) {
        OM_LOG(OM_LOG_ERROR, "no updates refreshed from the server");
        return -1;
    }
    om_lumo2_update* update = om_lumo2_fetch_update(lumo2->updates, channel);
    if (!update) {
        OM_LOG(10, "unable to find channel '%s'", channel);
        return -1;
    }
    int32_t result = -1;
    // Versions below 1 would collide with the return values 0 and -1, so they count as a failure.
    // This also catches the -1 of an entry whose version could not be read.
    if (update->version < 1) {
        OM_LOG(8, "the previous version %s looks suspicious", update->versiontext);
    } else {
        result = static_cast<int32_t>(update->version);
        // A local header that cannot be loaded is no error: without one the server's version
        // simply counts as new.
        om_lumo2_header* local = om_lumo2_header_load(lumo2, channel);
        if (local && local->version == update->version) {
            om_lumo2_local_updates_set_downloaded_version(lumo2, channel, update->version);
            result = 0;
        }
        if (local)
            om_lumo2_header_destroy(local);
    }
    om_lumo2_update_destroy(update);
    return result;
}

} // extern "C"
