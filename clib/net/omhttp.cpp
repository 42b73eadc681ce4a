// The request object: its one request record, the caller's setters, the
// accessors the implementation reads, the header lines and the proxy
// authentication bookkeeping. The perform loop lives in omhttp_perform.cpp.
#define OM_ASSERT_SOURCE "net/omhttp"
// Holds the state of an HTTP request between the caller that configures it and the implementation
// that carries it out. Setters write to the prepared record, which this object owns; the
// implementation installs callbacks and names the active record, from which status, response,
// proxy and CA accessors read. Request headers and the request body are always taken from the
// prepared record. When a proxy answers 407, the authentication code picks a method the proxy
// offered, adds its header and clears the response so that the request can be sent again.
#define OM_LOG_SOURCE "net/omhttp"
#include "clib/net/omhttp_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const int kDefaultIdleSeconds = 30;

// Proxy authentication schemes by the prefix of a "proxy-authenticate"
// value, in the order they are looked for.
struct AuthScheme {
    const char* name;
    // A single bit, so that one mask can hold several offers: Basic and NTLM together are 1 + 4 =
    // 5.
    uint32_t bit;
};
const AuthScheme kAuthSchemes[] = {{"Basic", 1}, {"Digest", 2}, {"NTLM", 4}, {"Negotiate", 8}};

// The methods this object answers a 407 with, in order; only Basic.
typedef int (*AuthHandler)(om_http* omhttp, om_http_request* request);
// The bit must be the one kAuthSchemes gives the same scheme, since it is tested against the mask
// of offered schemes.
struct AuthMethod {
    uint32_t bit;
    AuthHandler handler;
};
// Declared ahead because the table below needs its address, while the body uses functions of the
// request defined later on.
int basicAuth(om_http* omhttp, om_http_request* request);
const AuthMethod kAuthMethods[] = {{1, basicAuth}};

const char kProxyAuthorization[] = "proxy-authorization";

// Setting the field to NULL lets the same record be cleared again, or a setting be replaced,
// without a second free.
void freeString(char** field)
{
    om_free(*field);
    *field = nullptr;
}

// Replaces a text setting with a copy (NULL or empty clears it).
int replaceString(char** field, const char* value, const char* what)
{
    char* copy = nullptr;
    if (value && *value) {
        copy = om_strdup(value);
        if (!copy) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for the %s", what);
            return OM_ERROR_NO_MEMORY;
        }
    }
    // The old text is freed only once the copy exists, so running out of memory leaves the setting
    // unchanged, and value may even point at the old text.
    om_free(*field);
    *field = copy;
    return OM_ERROR_NONE;
}

// Also serves as the cleanup for a record createRequest could not finish: the members not yet made
// are still NULL and are passed over.
void destroyRequest(om_http_request* request)
{
    if (!request)
        return;
    om_http_request_clear_headers(request);
    om_http_request_free_body(request);
    freeString(&request->proxyhost);
    freeString(&request->proxyuser);
    freeString(&request->proxypassword);
    freeString(&request->cafile);
    freeString(&request->capath);
    freeString(&request->baseurl);
    om_free(request->requestbody);
    if (request->fulltimer)
        om_timeout_destroy(request->fulltimer);
    if (request->idletimer)
        om_timeout_destroy(request->idletimer);
    if (request->progresstimer)
        om_timeout_destroy(request->progresstimer);
    if (request->responseheaders)
        om_httpheaders_destroy(request->responseheaders);
    // The record was built by placement new in om_cmalloc memory, so its destructor is called by
    // hand and the memory returned separately; delete would not match.
    request->~om_http_request();
    om_free(request);
}

// Builds a record with the defaults: GET, no full-transfer limit set, 30 seconds idle. The result
// belongs to the caller, and NULL means that everything made so far has been released.
om_http_request* createRequest(om_http* owner)
{
    void* memory = om_cmalloc(sizeof(om_http_request));
    if (!memory) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omhttp request context");
        return nullptr;
    }
    // Zero-filled, then the atomic flag is constructed in place.
    auto* request = new (memory) om_http_request();
    request->owner = owner;
    // The same value om_http_set_full_transfer_timeout stores for a negative time. Zero, which the
    // cleared memory would give, is a different setting.
    request->fullseconds = -1;
    request->idleseconds = kDefaultIdleSeconds;
    request->method = kOmHttpMethodGet;
    om_http_progress_clear(&request->upload);
    om_http_progress_clear(&request->download);
    om_list_init(&request->headers);
    const char* failure = nullptr;
    // The chain stops at the first allocation that fails, so failure names that one and the
    // members after it stay NULL for destroyRequest.
    if (!(request->fulltimer = om_timeout_create()))
        failure = "not enough memory for omtimeout context";
    else if (!(request->idletimer = om_timeout_create()))
        failure = "not enough memory for idle timeout";
    else if (!(request->progresstimer = om_timeout_create()))
        failure = "not enough memory for progress callback timeout";
    else if (!(request->responseheaders = om_httpheaders_create()))
        failure = "unable to create the response headers module context";
    if (failure) {
        OM_LOG(OM_LOG_WARNING, "%s", failure);
        destroyRequest(request);
        return nullptr;
    }
    // The timer has to be set here as well as the fields, because it does not read them by itself.
    om_timeout_set(request->idletimer, request->idleseconds, 0);
    return request;
}

// Puts a Basic credentials header on the request and clears the previous answer so that it can be
// sent again. User "u" with password "p" gives "u:p", encoded as "dTpw", and so the line
// "proxy-authorization: Basic dTpw". A missing password counts as empty and leaves "u:".
int basicAuth(om_http* omhttp, om_http_request* request)
{
    // An earlier attempt already sent these credentials and the proxy still answered 407, so
    // sending them again would only repeat the refusal.
    if (request->methodattempts != 0)
        return OM_ERROR_ACCESS_DENIED;
    if (!request->proxyuser) {
        OM_LOG(OM_LOG_WARNING, "proxy auth user is not defined");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    char* credentials =
        om_strdupf("%s:%s", request->proxyuser, request->proxypassword ? request->proxypassword : "");
    // A failed allocation passes NULL down the chain, so the single test of line below covers all
    // three steps.
    char* encoded = credentials ? om_base64_encode(credentials, std::strlen(credentials)) : nullptr;
    if (credentials) {
        // The credentials are a secret: wipe them before the memory goes.
        std::memset(credentials, 0, std::strlen(credentials));
        om_free(credentials);
    }
    char* line = encoded ? om_strdupf("%s: Basic %s", kProxyAuthorization, encoded) : nullptr;
    if (encoded) {
        // Base64 can be turned back into the password, so the encoded text is wiped like the plain
        // one.
        std::memset(encoded, 0, std::strlen(encoded));
        om_free(encoded);
    }
    if (!line) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for proxy auth credentials");
        return OM_ERROR_NO_MEMORY;
    }
    // An old line of this name would otherwise be sent next to the new one.
    om_http_request_remove_header(request, kProxyAuthorization);
    const int added = om_http_add_header(omhttp, line);
    std::memset(line, 0, std::strlen(line));
    om_free(line);
    if (added != OM_ERROR_NONE) {
        // The line carries the credentials: only its name goes to the log.
        OM_LOG(OM_LOG_WARNING, "Can not add '%s' request header", kProxyAuthorization);
        return added;
    }
    OM_LOG(10, "HTTP proxy user: '%s'", request->proxyuser);
    OM_LOG(10, "Retry with Basic authentication");
    // The counters start over because the repeated request transfers its data from the beginning;
    // the progress callbacks stay installed.
    om_http_progress_clear(&request->upload);
    om_http_progress_clear(&request->download);
    om_http_reset_response(omhttp);
    // Without this, the 407 of the first answer would still be the status while the second one is
    // on its way.
    request->status = 0;
    // Counted only after the header is in place, so a setup that failed is not taken for
    // credentials the proxy refused.
    ++request->methodattempts;
    return OM_ERROR_NONE;
}

} // namespace

// Leaves the callback and its data alone, which is why om_http_reset clears those separately.
void om_http_progress_clear(om_http_progress* record)
{
    record->total = -1;
    record->done = 0;
}

// Forgets both what the proxy offered and how far the methods were tried, so the next 407 starts
// at the first method.
void om_http_request_clear_auth(om_http_request* request)
{
    request->offeredschemes = 0;
    request->methodindex = 0;
    request->currentmethod = 0;
    request->methodattempts = 0;
}

void om_http_request_clear_headers(om_http_request* request)
{
    while (request->headers.first) {
        auto* node = reinterpret_cast<om_http_header_node*>(request->headers.first);
        // The node is unlinked while its memory is still valid, since the list needs its links.
        // The casts here rely on the list links being at the start of om_http_header_node.
        om_list_remove(&request->headers, reinterpret_cast<om_list_entry*>(node));
        om_free(node->line);
        om_free(node);
    }
}

// Pointer, length and position are reset together, so that no old position is applied to a missing
// buffer.
void om_http_request_free_body(om_http_request* request)
{
    om_free(request->responsedata);
    request->responsedata = nullptr;
    request->responsedatalen = 0;
    request->responsedatapos = 0;
}

// Finds the first header with this name, ignoring case. The text before the colon is compared, so
// "Host: a" matches "host"; a line without a colon is skipped.
om_http_header_node* om_http_request_find_header(om_http_request* request, const char* name)
{
    const size_t namelength = std::strlen(name);
    for (auto* node = reinterpret_cast<om_http_header_node*>(request->headers.first); node; node = node->next) {
        const char* colon = std::strchr(node->line, ':');
        if (!colon)
            continue;
        const char* start = node->line;
        size_t length = static_cast<size_t>(colon - start);
        om_strptrstrip(&start, &length);
        // The lengths must be equal before the text is compared; otherwise a short name would also
        // match any longer one that begins with it.
        if (length == namelength && om_strncasecmp(start, name, length) == 0)
            return node;
    }
    return nullptr;
}

// Removes the first match only and does nothing when there is none. Pointers to the node or its
// line are invalid afterwards.
void om_http_request_remove_header(om_http_request* request, const char* name)
{
    om_http_header_node* node = om_http_request_find_header(request, name);
    if (!node)
        return;
    om_list_remove(&request->headers, reinterpret_cast<om_list_entry*>(node));
    om_free(node->line);
    om_free(node);
}

// Reads the active pointer once and returns that value, so the caller works on the same record
// throughout. NULL is possible and is only logged, so each caller needs its own fallback.
om_http_request* om_http_active_or_log(om_http* omhttp, const char* function)
{
    om_http_request* request = omhttp->active.load();
    if (!request) {
        if (function)
            OM_LOG(OM_LOG_ERROR, "%s: no active request set", function);
        else
            OM_LOG(OM_LOG_ERROR, "no active request set");
    }
    return request;
}

extern "C" {

// Makes the part common to all implementations. The implementation must then install its
// callbacks; setting a URL, for one, is refused until there is a URL callback.
om_http* om_http_generic_create(void)
{
    void* memory = om_cmalloc(sizeof(om_http));
    if (!memory) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the omhttp context");
        return nullptr;
    }
    auto* omhttp = new (memory) om_http();
    omhttp->prepared = createRequest(omhttp);
    if (!omhttp->prepared) {
        OM_LOG(OM_LOG_WARNING, "unable to create HTTP request context");
        omhttp->~om_http();
        om_free(omhttp);
        return nullptr;
    }
    return omhttp;
}

void om_http_destroy(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    // The implementation goes first, while the prepared record still exists. The callback receives
    // its context, not the request object.
    if (omhttp->destroycallback)
        omhttp->destroycallback(omhttp->context);
    // Only the prepared record is owned here; the active pointer is not followed, so a different
    // active record would have to be released by whoever made it.
    destroyRequest(omhttp->prepared);
    omhttp->~om_http();
    om_free(omhttp);
}

// Makes the object ready for another request. URL, headers, bodies, callbacks of the transfer,
// status and the abort flag are cleared, while this function keeps the proxy, CA and timeout
// settings.
int om_http_reset(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    // The result is held until the end, so the record is cleared even when the implementation's
    // own reset fails.
    const int result = omhttp->resetcallback ? omhttp->resetcallback(omhttp) : OM_ERROR_NONE;
    om_http_request* request = omhttp->prepared;
    request->method = kOmHttpMethodGet;
    request->aborted.store(0);
    request->upload.callback = nullptr;
    request->upload.data = nullptr;
    om_http_progress_clear(&request->upload);
    request->download.callback = nullptr;
    request->download.data = nullptr;
    om_http_progress_clear(&request->download);
    freeString(&request->baseurl);
    request->status = 0;
    om_http_request_clear_headers(request);
    om_free(request->requestbody);
    request->requestbody = nullptr;
    request->requestbodylen = 0;
    request->bodycallback = nullptr;
    request->bodydata = nullptr;
    om_http_request_free_body(request);
    return result;
}

void om_http_set_method_get(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->prepared->method = kOmHttpMethodGet;
}

void om_http_set_idle_timeout(om_http* omhttp, int seconds, int microseconds)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(microseconds >= 0 && microseconds < 1000000);
    om_http_request* request = omhttp->prepared;
    request->idleseconds = seconds;
    request->idlemicroseconds = microseconds;
    // Updates the timer along with the stored values, so the new idle time does not have to wait
    // for a later step to copy it.
    om_timeout_set(request->idletimer, seconds, static_cast<unsigned int>(microseconds));
}

void om_http_set_full_transfer_timeout(om_http* omhttp, int seconds, int microseconds)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(microseconds >= 0 && microseconds < 1000000);
    // Every negative time is stored in one form: -5 seconds and 200 microseconds become -1 and 0.
    // Only the values are recorded here; the full timer itself is not set.
    omhttp->prepared->fullseconds = seconds < 0 ? -1 : seconds;
    omhttp->prepared->fullmicroseconds = seconds < 0 ? 0 : microseconds;
}

void om_http_enable_system_ca(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->prepared->systemca = 1;
}

int om_http_set_proxy(om_http* omhttp, const char* host, unsigned int port)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(port <= 65535);
    // If the copy fails, the old host and the old port both stay, so the two always belong
    // together.
    const int result = replaceString(&omhttp->prepared->proxyhost, host, "proxy host");
    if (result == OM_ERROR_NONE)
        omhttp->prepared->proxyport = omhttp->prepared->proxyhost ? port : 0;
    return result;
}

int om_http_set_proxy_auth(om_http* omhttp, const char* user, const char* password)
{
    OM_ASSERT(omhttp != NULL);
    const int result = replaceString(&omhttp->prepared->proxyuser, user, "proxy user");
    // Returning before the password is touched keeps the old user and password paired when the
    // user cannot be copied.
    if (result != OM_ERROR_NONE)
        return result;
    // replaceString frees the old text without clearing it, so the password is overwritten first.
    if (omhttp->prepared->proxypassword) {
        std::memset(omhttp->prepared->proxypassword, 0, std::strlen(omhttp->prepared->proxypassword));
    }
    return replaceString(&omhttp->prepared->proxypassword, password, "proxy password");
}

int om_http_set_ca_file(om_http* omhttp, const char* cafile)
{
    OM_ASSERT(omhttp != NULL);
    return replaceString(&omhttp->prepared->cafile, cafile, "CA file name");
}

int om_http_set_ca_path(om_http* omhttp, const char* capath)
{
    OM_ASSERT(omhttp != NULL);
    return replaceString(&omhttp->prepared->capath, capath, "CA path");
}

int om_http_set_url(om_http* omhttp, const char* url)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(url != NULL);
    if (!omhttp->urlcallback) {
        OM_LOG(OM_LOG_ERROR, "this HTTP implementation does not support setting the URL");
        return OM_ERROR_UNSUPPORTED;
    }
    const int result = omhttp->urlcallback(omhttp, url);
    if (result != OM_ERROR_NONE)
        return result;
    const char* slashes = std::strstr(url, "//");
    if (!slashes) {
        OM_LOG(OM_LOG_ERROR, "invalid URL '%s'", url);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    // Starting two characters on skips the slashes of "//" itself. Without a later slash there is
    // no path, and the whole text becomes the base.
    const char* end = std::strchr(slashes + 2, '/');
    char* base = end ? om_strndup(url, static_cast<size_t>(end - url)) : om_strdup(url);
    if (!base) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for base URL");
        return OM_ERROR_NO_MEMORY;
    }
    om_free(omhttp->prepared->baseurl);
    omhttp->prepared->baseurl = base;
    return OM_ERROR_NONE;
}

// Appends a copy of the line, so the caller keeps its own text. Names are not checked for
// duplicates; to replace a header, remove the old one first, as basicAuth does.
int om_http_add_header(om_http* omhttp, const char* line)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(line != NULL);
    auto* node = static_cast<om_http_header_node*>(om_cmalloc(sizeof(om_http_header_node)));
    if (!node) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for header entry");
        return OM_ERROR_NO_MEMORY;
    }
    node->line = om_strdup(line);
    if (!node->line) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for header line");
        om_free(node);
        return OM_ERROR_NO_MEMORY;
    }
    om_list_append(&omhttp->prepared->headers, reinterpret_cast<om_list_entry*>(node));
    return OM_ERROR_NONE;
}

// The user data pointer is stored as given and not freed here, so it must stay valid for as long
// as the callback can be called.
void om_http_set_response_body_callback(om_http* omhttp, om_http_body_callback callback, void* userdata)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->prepared->bodycallback = callback;
    omhttp->prepared->bodydata = userdata;
}

void om_http_set_download_progress_callback(om_http* omhttp, om_http_progress_callback callback, void* userdata)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->prepared->download.callback = callback;
    omhttp->prepared->download.data = userdata;
}

// Only raises a flag, which the transfer sees through om_http_is_aborted; the transfer may still
// be running when this returns. With no active request there is nothing to mark, and the call is
// just logged.
void om_http_abort(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_abort");
    if (!request)
        return;
    request->aborted.store(1);
    OM_LOG(10, "aborting transfer");
}

// Returns 0 both when no request is active and when no status has been set yet.
int om_http_get_status_code(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    return request ? request->status : 0;
}

// The text belongs to the response headers, so the caller must not free it and should copy it if
// it has to outlive them.
const char* om_http_get_response_header(om_http* omhttp, const char* name)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(name != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    return request ? om_httpheaders_get(request->responseheaders, name) : nullptr;
}

// Reads the header as a decimal number; "120" gives 120. The value is -1 whenever an error is
// returned, whether the header is absent or its number does not fit an int.
int om_http_get_response_header_int(om_http* omhttp, const char* name, int* value)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(name != NULL);
    OM_ASSERT(value != NULL);
    *value = -1;
    const char* text = om_http_get_response_header(omhttp, name);
    if (!text)
        return OM_ERROR_NOT_FOUND;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise be taken
    // for a failure of this call.
    errno = 0;
    const long parsed = std::strtol(text, nullptr, 10);
    // Both tests are needed: where long is wider than int, 3000000000 parses without ERANGE but
    // exceeds INT_MAX; where they are the same size, only ERANGE shows the overflow.
    if (errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN)
        return OM_ERROR_OUT_OF_RANGE;
    *value = static_cast<int>(parsed);
    return OM_ERROR_NONE;
}

// Gives the caller its own copy of the body, to be freed by the caller. A zero byte is added so
// that it can be read as text, but the length is not returned, so a body with zero bytes inside
// looks shorter.
int om_http_get_response_body(om_http* omhttp, char** body)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(body != NULL);
    *body = nullptr;
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    if (!request)
        return OM_ERROR_INVALID_ARGUMENT;
    // An empty body is reported the same way as no body at all.
    if (!request->responsedata || request->responsedatapos == 0) {
        OM_LOG(OM_LOG_ERROR, "no response data available");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    const size_t length = request->responsedatapos;
    // Only the largest size_t value wraps to 0 here; the allocation would then be far smaller than
    // the copy.
    if (length + 1 == 0) {
        OM_LOG(OM_LOG_WARNING, "body length too high, size would wrap around");
        return OM_ERROR_OUT_OF_RANGE;
    }
    auto* copy = static_cast<char*>(om_malloc(length + 1));
    if (!copy) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for response body (%lu bytes)", static_cast<unsigned long>(length));
        return OM_ERROR_NO_MEMORY;
    }
    std::memcpy(copy, request->responsedata, length);
    // A body of 5 bytes takes 6, with the terminator at index 5.
    copy[length] = '\0';
    *body = copy;
    return OM_ERROR_NONE;
}

void om_http_set_context(om_http* omhttp, void* context)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->context = context;
}

void* om_http_get_context(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    return omhttp->context;
}

void om_http_set_destroy_callback(om_http* omhttp, om_http_destroy_callback callback)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->destroycallback = callback;
}

void om_http_set_reset_callback(om_http* omhttp, om_http_reset_callback callback)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->resetcallback = callback;
}

void om_http_set_url_callback(om_http* omhttp, om_http_url_callback callback)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->urlcallback = callback;
}

void om_http_set_perform_callback(om_http* omhttp, om_http_perform_callback callback)
{
    OM_ASSERT(omhttp != NULL);
    omhttp->performcallback = callback;
}

// Decides which record the accessors see. The pointer is stored without taking ownership, so the
// record must stay alive while it is active; NULL is not accepted, so this call cannot clear it.
void om_http_set_active_request(om_http* omhttp, om_http_request* request)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(request != NULL);
    omhttp->active.store(request);
}

// Needs an active request and asserts it, unlike the accessors that log and fall back. The names
// are constants and must not be freed.
const char* om_http_get_method(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    OM_ASSERT(request != NULL);
    switch (request->method) {
    case kOmHttpMethodCustom:
    case kOmHttpMethodGet:
        return "GET";
    case kOmHttpMethodPost:
        return "POST";
    case kOmHttpMethodPut:
        return "PUT";
    case kOmHttpMethodDelete:
        return "DELETE";
    default:
        OM_LOG(OM_LOG_ERROR, "INTERNAL ERROR: Unrecognized method %u", static_cast<unsigned>(request->method));
        return "GET";
    }
}

// Walks the request headers: pass NULL first, then the node last returned, until NULL comes back.
// The previous node must still be in the list, so headers must not be removed during the walk.
om_http_header_node* om_http_get_header(om_http* omhttp, om_http_header_node* previous, const char** line)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(line != NULL);
    om_http_header_node* node =
        previous ? previous->next : reinterpret_cast<om_http_header_node*>(omhttp->prepared->headers.first);
    *line = node ? node->line : nullptr;
    return node;
}

// The pointer is borrowed and the body may contain zero bytes, so use the length. om_http_reset
// frees it.
const void* om_http_get_request_body(om_http* omhttp, size_t* length)
{
    OM_ASSERT(omhttp != NULL);
    OM_ASSERT(length != NULL);
    *length = omhttp->prepared->requestbodylen;
    return omhttp->prepared->requestbody;
}

// Either output may be NULL when it is not wanted. The host is borrowed from the record and
// becomes invalid when the proxy is set again. With no active request the outputs are NULL and 0.
void om_http_get_proxy(om_http* omhttp, const char** host, unsigned int* port)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_get_proxy");
    if (host)
        *host = request ? request->proxyhost : nullptr;
    if (port)
        *port = request ? request->proxyport : 0;
}

// Returns the record's own strings, valid only until the proxy credentials are set again or the
// record is destroyed.
void om_http_get_proxy_auth(om_http* omhttp, const char** user, const char** password)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_get_proxy_auth");
    if (user)
        *user = request ? request->proxyuser : nullptr;
    if (password)
        *password = request ? request->proxypassword : nullptr;
}

void om_http_get_ca_information(om_http* omhttp, const char** cafile, const char** capath)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_get_ca_information");
    if (cafile)
        *cafile = request ? request->cafile : nullptr;
    if (capath)
        *capath = request ? request->capath : nullptr;
}

int om_http_is_system_ca_enabled(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    // With no active request the prepared setting answers instead, without a log record, so this
    // can be asked before a transfer starts.
    return (request ? request : omhttp->prepared)->systemca;
}

int om_http_is_aborted(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, "om_http_is_aborted");
    return request ? request->aborted.load() : 0;
}

void om_http_set_status_code(om_http* omhttp, int status)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = omhttp->active.load();
    OM_ASSERT(request != NULL);
    request->status = status;
}

// Prepares the answer to a proxy's 407; OM_ERROR_NONE then means the request can be sent again.
// With offers of Basic and NTLM the mask is 5, and 5 & 1 selects basicAuth. If a second 407
// follows, basicAuth refuses, no method is left and the result is OM_ERROR_NOT_FOUND. The
// handlers' own error codes are not passed on.
int om_http_handle_auth_request(om_http* omhttp)
{
    OM_ASSERT(omhttp != NULL);
    om_http_request* request = om_http_active_or_log(omhttp, nullptr);
    if (!request)
        return OM_ERROR_INVALID_ARGUMENT;
    // Any other status leaves the request untouched and still counts as success.
    if (request->status != 407) {
        OM_LOG(OM_LOG_WARNING, "Proxy server has not requested authentication");
        return OM_ERROR_NONE;
    }
    if (!request->proxyhost || !*request->proxyhost) {
        OM_LOG(OM_LOG_WARNING, "Proxy server is not defined");
        return OM_ERROR_PROTOCOL;
    }
    if (!request->proxyuser) {
        OM_LOG(OM_LOG_WARNING, "No user defined for proxy authentication");
        return OM_ERROR_ACCESS_DENIED;
    }
    const size_t count = sizeof kAuthMethods / sizeof kAuthMethods[0];
    // Starts at the method used last rather than after it, so that the method itself decides
    // whether another attempt makes sense.
    for (size_t i = request->methodindex; i < count; ++i) {
        const AuthMethod& method = kAuthMethods[i];
        if ((request->offeredschemes & method.bit) && method.handler(omhttp, request) == OM_ERROR_NONE) {
            request->currentmethod = static_cast<int>(method.bit);
            request->methodindex = i;
            return OM_ERROR_NONE;
        }
        // The attempts belong to one method, so the count must be zero before the next one is
        // tried.
        request->methodattempts = 0;
    }
    // With nothing left to try, the offers and counters are dropped so that they cannot affect a
    // later request.
    om_http_request_clear_auth(request);
    return OM_ERROR_NOT_FOUND;
}

} // extern "C"

// Used by the response-header writer: the bit of a "proxy-authenticate"
// value's scheme, or 0.
uint32_t om_http_auth_scheme_bit(const char* value)
{
    const char* start = value;
    size_t length = std::strlen(value);
    om_strptrstrip(&start, &length);
    // The first scheme whose name begins the value wins, and what follows the name is ignored:
    // "Digest realm=x" gives 2.
    for (const AuthScheme& scheme : kAuthSchemes) {
        const size_t namelength = std::strlen(scheme.name);
        // The length test keeps the comparison inside a value shorter than the scheme name.
        if (length >= namelength && om_strncasecmp(start, scheme.name, namelength) == 0)
            return scheme.bit;
    }
    return 0;
}
