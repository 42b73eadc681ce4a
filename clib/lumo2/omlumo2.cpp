// The update transport's context: creation and destruction, settings, the
// User-Agent line, the channel list, abort and progress at context level,
// and the operations on the local copy (version, path, clean-up).
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_internal.h"
#include "clib/lumo2/omlumo2_updates.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omhttps.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omtime.h"
#include "om/omuname.h"
#include "om/omutf8.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

const char kOmLumo2Version[] = "1.1.78";

namespace {

const int kIdleSeconds = 30;
// A document (the updates list, a header, the options) is a few kilobytes;
// an archive or a file gets in addition its declared size at the floor
// rate, 16 KiB a second (128 kbit/s): a trickle far below any real link
// cannot hold a request past it.
const int kRequestSeconds = 60;
// Feeds the allowance in om_lumo2_limit_transfer: a transfer declared at 1,638,400 bytes gets
// 1,638,400 / 16,384 = 100 seconds on top of the 60.
const int64_t kFloorBytesPerSecond = 16 * 1024;
const int64_t kTryLaterLimit = 14400;
const int kLanWaitSeconds = 3;

// Wraps om_time so that the context's clock can be held as a plain function pointer;
// om_lumo2_set_time_source puts it back when it is given null.
time_t systemTime()
{
    return om_time(nullptr);
}

// Unlinks each item before freeing it, because the list still needs the item's links while
// removing it. The list is left empty but usable. The casts rely on om_lumo2_channel starting with
// the same links as om_list_entry.
void freeChannels(om_list* list)
{
    while (list->first) {
        auto* item = reinterpret_cast<om_lumo2_channel*>(list->first);
        om_list_remove(list, list->first);
        om_free(item->name);
        om_free(item);
    }
}

// A null text is a valid "not set" and gives null without touching failed. The flag is only ever
// set here, never cleared, so a caller can make several copies and test it once afterwards.
char* copyOrNull(const char* text, bool* failed)
{
    if (!text)
        return nullptr;
    char* copy = om_strdup(text);
    if (!copy)
        *failed = true;
    return copy;
}

} // namespace

// Accepts one path component: "stable" passes, while "", ".", "..", "a/b" and names with control
// characters or DEL are refused. Bytes from 0x80 up pass, so UTF-8 names are allowed. The
// functions below that build paths from a channel call this before doing so.
int om_lumo2_check_channel_name(const char* channel)
{
    OM_ASSERT(channel != NULL);
    bool valid = *channel != '\0' && std::strcmp(channel, ".") != 0 && std::strcmp(channel, "..") != 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(channel); valid && *p; ++p)
        valid = *p != '/' && *p >= 0x20 && *p != 0x7f;
    if (!valid) {
        // The name becomes a folder name under the data folder.
        OM_LOG(OM_LOG_ERROR, "invalid channel name: it must be a plain folder name");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    return OM_ERROR_NONE;
}

// Accepts printable ASCII without spaces and without ; ? # % and &. The value is judged as it
// stands, with no escaping, so "a%20b" is refused. An empty value passes, so a caller that needs a
// non-empty one must check that itself.
bool om_lumo2_url_value_valid(const char* value)
{
    OM_ASSERT(value != NULL);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
        if (*p <= 0x20 || *p >= 0x7f || std::strchr(";?#%&", *p))
            return false;
    return true;
}

// Requires exactly 64 hexadecimal digits in either case. A 65th character ends the scan at once
// through the i == 64 test, and a shorter text reaches its terminator with i below 64, so both
// give false.
bool om_lumo2_digest_text_valid(const char* digest)
{
    OM_ASSERT(digest != NULL);
    size_t i = 0;
    for (; digest[i] != '\0'; ++i)
        if (!std::strchr("0123456789abcdefABCDEF", digest[i]) || i == 64)
            return false;
    return i == 64;
}

void om_lumo2_set_time_source(om_lumo2* lumo2, om_lumo2_time_source source)
{
    OM_ASSERT(lumo2 != NULL);
    lumo2->now = source ? source : systemTime;
}

void om_lumo2_set_archive_transfer(om_lumo2* lumo2, om_lumo2_archive_transfer transfer)
{
    OM_ASSERT(lumo2 != NULL);
    lumo2->archivetransfer = transfer ? transfer : om_lumo2_download_update_lumo2ar1_url;
}

// Both HTTP handles must exist already. The floor rate must be at least 1 because
// om_lumo2_limit_transfer divides by it. Passing 0 declared bytes gives both handles the bare
// request limit, which holds until a later call with a declared size extends it.
void om_lumo2_set_transfer_limits(om_lumo2* lumo2, int requestseconds, int64_t floorrate)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(requestseconds >= 0);
    OM_ASSERT(floorrate >= 1);
    lumo2->requestseconds = requestseconds;
    lumo2->floorrate = floorrate;
    om_lumo2_limit_transfer(lumo2, lumo2->http, 0);
    om_lumo2_limit_transfer(lumo2, lumo2->lanhttp, 0);
}

// The division rounds down: with the default limits, 16,383 declared bytes add nothing and 32,768
// add 2 seconds, giving 62. Zero or negative sizes add nothing either. The sum is capped at
// INT_MAX because the timeout is passed on as an int.
void om_lumo2_limit_transfer(om_lumo2* lumo2, om_http* http, int64_t declaredbytes)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(http != NULL);
    const int64_t extra = declaredbytes > 0 ? declaredbytes / lumo2->floorrate : 0;
    const int64_t seconds = std::min<int64_t>(INT_MAX, lumo2->requestseconds + extra);
    om_http_set_full_transfer_timeout(http, static_cast<int>(seconds), 0);
}

// Sizes come from the header, so they are filtered: zero and negative ones are ignored, and one
// that would carry the total to INT64_MAX or beyond is left out instead of overflowing. The result
// is therefore never negative, but may be lower than the true sum.
int64_t om_lumo2_header_bytes(const om_lumo2_header* header)
{
    OM_ASSERT(header != NULL);
    int64_t total = 0;
    for (const auto* file = reinterpret_cast<const om_lumo2_file*>(header->files.first); file; file = file->next)
        if (file->size > 0 && file->size < INT64_MAX - total)
            total += file->size;
    return total;
}

// Rearms the context after an abort: the flag set by om_lumo2_abort stays at 1 until this runs.
// The HTTP handles are not touched. The progress object must exist, which is why om_lumo2_create
// calls this only after making it.
void om_lumo2_reset(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    lumo2->abortflag.store(0);
    om_lumo2_progress_reset(lumo2->progress);
}

// Keeps the list in strcmp order and free of duplicates. With "alpha" and "gamma" present, adding
// "beta" stops at "gamma" and links in front of it, while "zeta" finds nothing greater and is
// appended. The name is copied, and on failure the list is unchanged.
int om_lumo2_channel_list_add(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    om_lumo2_channel* before = nullptr;
    for (auto* item = reinterpret_cast<om_lumo2_channel*>(lumo2->channels.first); item; item = item->next) {
        const int order = std::strcmp(item->name, channel);
        if (order == 0) {
            OM_LOG(OM_LOG_ERROR, "channel '%s' is already on the channel list", channel);
            return OM_ERROR_EXISTS;
        }
        // Since the list is sorted, the first greater name also proves that no equal name follows,
        // so the duplicate search can stop here.
        if (order > 0) {
            before = item;
            break;
        }
    }
    auto* item = static_cast<om_lumo2_channel*>(om_cmalloc(sizeof(om_lumo2_channel)));
    if (!item) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for channel list item '%s'", channel);
        return OM_ERROR_NO_MEMORY;
    }
    if (!(item->name = om_strdup(channel))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for channel '%s' name on the channel list", channel);
        om_free(item);
        return OM_ERROR_NO_MEMORY;
    }
    if (!before) {
        om_list_append(&lumo2->channels, reinterpret_cast<om_list_entry*>(item));
        return OM_ERROR_NONE;
    }
    // In front of the first name that compares greater.
    item->next = before;
    // before->prev must be read here, ahead of its overwrite at the end. A null predecessor means
    // the new item becomes the head. The list's tail never changes, as there is always an item
    // behind the new one.
    item->prev = before->prev;
    if (before->prev)
        before->prev->next = item;
    else
        lumo2->channels.first = reinterpret_cast<om_list_entry*>(item);
    before->prev = item;
    return OM_ERROR_NONE;
}

// Compares names byte for byte, so case matters.
bool om_lumo2_channel_list_has(om_lumo2* lumo2, const char* channel)
{
    for (auto* item = reinterpret_cast<om_lumo2_channel*>(lumo2->channels.first); item; item = item->next)
        if (std::strcmp(item->name, channel) == 0)
            return true;
    return false;
}

// With product "app", version "2.0" and comment "beta" on a Linux x86_64 system, the line reads
// "User-Agent: omlumo2/1.1.78 (Linux; x86_64) app/2.0 (beta)". A missing architecture or a failed
// suffix only shortens the line; a missing system name or a failed line is an error.
int om_lumo2_set_user_agent(om_lumo2* lumo2, om_http* http)
{
    char* sysname = om_uname_sysname();
    if (!sysname) {
        OM_LOG(OM_LOG_WARNING, "unable to get the operating system name");
        return OM_ERROR_NO_MEMORY;
    }
    char* machine = om_uname_architecture();
    if (!machine)
        OM_LOG(OM_LOG_WARNING, "unable to get the operating system hardware architecture");
    char* suffix = nullptr;
    // Version and comment matter only together with a product; om_lumo2_append_user_agent_utf8
    // refuses them without one.
    if (lumo2->product) {
        suffix = om_strdupf(" %s%s%s%s%s%s", lumo2->product, lumo2->productversion ? "/" : "",
                            lumo2->productversion ? lumo2->productversion : "", lumo2->comment ? " (" : "",
                            lumo2->comment ? lumo2->comment : "", lumo2->comment ? ")" : "");
        if (!suffix)
            OM_LOG(OM_LOG_WARNING, "not enough memory for User-Agent suffix");
    }
    char* line = om_strdupf("User-Agent: omlumo2/%s (%s%s%s)%s", kOmLumo2Version, sysname, machine ? "; " : "",
                            machine ? machine : "", suffix ? suffix : "");
    om_free(suffix);
    om_free(machine);
    om_free(sysname);
    if (!line) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for User-Agent header");
        return OM_ERROR_NO_MEMORY;
    }
    const int result = om_http_add_header(http, line);
    om_free(line);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to add User-Agent header, error %d (%s)", result, om_error_string(result));
    return result;
}

// Turns a non-zero answer from the progress callback into a context-wide abort, so that the
// operation stops even where a caller drops the return value.
int om_lumo2_check_progress(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    const int answer = om_lumo2_progress_check_callback(lumo2->progress);
    if (answer != 0) {
        OM_LOG(OM_LOG_WARNING, "progress callback returned %d, aborting operation", answer);
        om_lumo2_abort(lumo2);
    }
    return answer;
}

int om_lumo2_update_progress(om_lumo2* lumo2)
{
    // The archive reader ignores what this returns; there, a refusal takes effect through the
    // abort that om_lumo2_check_progress has already issued.
    const int answer = om_lumo2_check_progress(lumo2);
    if (answer != 0)
        OM_LOG(9, "progress callback requested abort");
    return answer;
}

int om_lumo2_http_callback(int64_t done, int64_t total, void* data, om_http_progress*)
{
    auto* lumo2 = static_cast<om_lumo2*>(data);
    OM_ASSERT(lumo2 != NULL);
    // Resetting before adding makes the counter equal to the latest done value instead of a sum:
    // calls with 1000 and then 2500 leave 2500, not 3500.
    om_lumo2_progress_reset_transferred(lumo2->progress);
    om_lumo2_progress_increase_transferred(lumo2->progress, done);
    om_lumo2_progress_set_update_size(lumo2->progress, total);
    return om_lumo2_check_progress(lumo2);
}

// Unlike om_lumo2_http_callback, this leaves the update size alone and ignores the request's own
// total, so one request can report within a larger update. The cast to unsigned means done must
// not be negative.
int om_lumo2_progress_callback(int64_t done, int64_t, void* data, om_http_progress*)
{
    auto* lumo2 = static_cast<om_lumo2*>(data);
    OM_ASSERT(lumo2 != NULL);
    om_lumo2_progress_update_currently_transferred(lumo2->progress, static_cast<uint64_t>(done));
    return om_lumo2_check_progress(lumo2);
}

extern "C" {

// Builds the context in stages that are skipped once built is false, then hands whatever exists to
// om_lumo2_destroy. A new stage must follow the same pattern and have its release added there.
om_lumo2* om_lumo2_create(void)
{
    void* memory = om_cmalloc(sizeof(om_lumo2));
    if (!memory) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omlumo2 context");
        return nullptr;
    }
    // Handles must be null before the first stage can fail, because om_lumo2_destroy uses null to
    // tell which ones were made. For the same reason the channel list is initialised straight
    // after this.
    auto* lumo2 = new (memory) om_lumo2();
    om_list_init(&lumo2->channels);
    lumo2->now = systemTime;
    lumo2->archivetransfer = om_lumo2_download_update_lumo2ar1_url;
    bool built = (lumo2->http = om_https_create()) != nullptr;
    if (built) {
        om_http_set_idle_timeout(lumo2->http, kIdleSeconds, 0);
        built = (lumo2->lanhttp = om_https_create()) != nullptr;
    }
    if (built) {
        om_http_set_idle_timeout(lumo2->lanhttp, kIdleSeconds, 0);
        om_lumo2_set_transfer_limits(lumo2, kRequestSeconds, kFloorBytesPerSecond);
        if (!(lumo2->randommutex = om_mutex_create())) {
            OM_LOG(OM_LOG_WARNING, "unable to create omrandom mutex");
            built = false;
        }
    }
    if (built && !(lumo2->random = om_random_create())) {
        OM_LOG(OM_LOG_WARNING, "unable to create random generator context");
        built = false;
    }
    if (built && !(lumo2->datadir = om_strdup("lumo2data"))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the default data directory name");
        built = false;
    }
    if (built)
        built = (lumo2->progress = om_lumo2_progress_create()) != nullptr;
    if (built) {
        om_lumo2_reset(lumo2);
        lumo2->trylaterlimit = kTryLaterLimit;
        lumo2->lanwaitseconds = kLanWaitSeconds;
        lumo2->combineddiff = 0;
        built = om_lumo2_local_updates_list_create(lumo2) == OM_ERROR_NONE;
    }
    if (!built) {
        om_lumo2_destroy(lumo2);
        return nullptr;
    }
    return lumo2;
}

// Also serves as the failure path of om_lumo2_create, so it must cope with a partly built context.
// That includes one for which om_lumo2_local_updates_list_create was never called.
void om_lumo2_destroy(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    om_free(lumo2->lantarget);
    om_free(lumo2->baseurl);
    om_free(lumo2->comment);
    om_free(lumo2->productversion);
    om_free(lumo2->product);
    if (lumo2->updates)
        om_json_destroy(lumo2->updates);
    if (lumo2->progress)
        om_lumo2_progress_destroy(lumo2->progress);
    om_free(lumo2->datadir);
    if (lumo2->random)
        om_random_destroy(lumo2->random);
    if (lumo2->randommutex)
        om_mutex_destroy(lumo2->randommutex);
    if (lumo2->http)
        om_http_destroy(lumo2->http);
    if (lumo2->lanhttp)
        om_http_destroy(lumo2->lanhttp);
    om_lumo2_local_updates_list_destroy(lumo2);
    freeChannels(&lumo2->channels);
    // The object was placed into om_cmalloc memory, so its destructor has to be run by hand before
    // that memory is given back with om_free.
    lumo2->~om_lumo2();
    om_free(lumo2);
}

void om_lumo2_uninit(void)
{
    om_https_uninit();
}

// Replaces the earlier values, despite its name; the text is appended to the User-Agent line when
// om_lumo2_set_user_agent builds it. Passing null for all three removes the suffix.
int om_lumo2_append_user_agent_utf8(om_lumo2* lumo2, const char* product, const char* version, const char* comment)
{
    OM_ASSERT(lumo2 != NULL);
    if (!product && version) {
        OM_LOG(OM_LOG_ERROR, "product version cannot be set with no product name");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    if (!product && comment) {
        OM_LOG(OM_LOG_ERROR, "comment cannot be set with no product name");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    bool failed = false;
    char* newproduct = copyOrNull(product, &failed);
    char* newversion = copyOrNull(version, &failed);
    char* newcomment = copyOrNull(comment, &failed);
    if (failed) {
        OM_LOG(OM_LOG_WARNING, "not enough memory to append User-Agent header");
        om_free(newproduct);
        om_free(newversion);
        om_free(newcomment);
        return OM_ERROR_NO_MEMORY;
    }
    // The old strings go only after all three copies have succeeded, so a failure keeps the
    // previous setting whole, and a caller may even pass in the context's current strings.
    om_free(lumo2->product);
    om_free(lumo2->productversion);
    om_free(lumo2->comment);
    lumo2->product = newproduct;
    lumo2->productversion = newversion;
    lumo2->comment = newcomment;
    return OM_ERROR_NONE;
}

// Affects the main HTTP handle only; lanhttp is left as it is.
void om_lumo2_enable_system_ca(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    om_http_enable_system_ca(lumo2->http);
}

// Stores the address with a trailing slash, adding one when it is missing. The scheme test is
// case-sensitive and also guarantees at least 7 characters, so reading url[length - 1] cannot run
// in front of the string.
int om_lumo2_set_url_utf8(om_lumo2* lumo2, const char* url)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(url != NULL);
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0) {
        OM_LOG(OM_LOG_WARNING, "the server url '%s' must begin with 'http://' or 'https://'", url);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    const size_t length = std::strlen(url);
    char* copy = url[length - 1] == '/' ? om_strdup(url) : om_strdupf("%s/", url);
    if (!copy) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for server url '%s'", url);
        return OM_ERROR_NO_MEMORY;
    }
    om_free(lumo2->baseurl);
    lumo2->baseurl = copy;
    return OM_ERROR_NONE;
}

// Drops every trailing separator, because the path builders add their own: "data//" becomes
// "data". The root "/" becomes an empty string, from which those builders still produce "/stable".
// Unlike the neighbouring setters, failure is reported as -1, with the old folder kept.
int om_lumo2_set_datadir_utf8(om_lumo2* lumo2, const char* directory)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(directory != NULL);
    const char separator = om_utf8dir_separator()[0];
    size_t length = std::strlen(directory);
    while (length > 0 && directory[length - 1] == separator)
        --length;
    char* copy = om_strndup(directory, length);
    if (!copy) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for local data directory '%s'", directory);
        return -1;
    }
    om_free(lumo2->datadir);
    lumo2->datadir = copy;
    // The local updates list is given the folder as well, so the two must change together;
    // assigning datadir alone would leave them apart.
    om_lumo2_local_updates_set_datadir(lumo2, lumo2->datadir);
    return 0;
}

// Validates and copies everything before changing the context, so a refused call leaves the
// earlier setting in force. A null address is allowed and clears the stored one.
int om_lumo2_set_lanecho_utf8(om_lumo2* lumo2, int enabled, const char* address, uint32_t port)
{
    OM_ASSERT(lumo2 != NULL);
    // The address is sent to as it is: an IPv4 address in dotted decimal
    // (four numbers without leading zeros), never a name to resolve.
    struct in_addr parsed;
    if (address && inet_pton(AF_INET, address, &parsed) != 1) {
        OM_LOG(OM_LOG_WARNING, "the lanecho address '%s' is no IPv4 address", address);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    // The port is checked only when enabled is exactly 1; with another value it is stored as
    // given, so switching off with port 0 works.
    if (enabled == 1 && (port < 1 || port > 65535)) {
        OM_LOG(OM_LOG_WARNING, "the lanecho port %u is outside the valid range 1-65535", port);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    char* copy = nullptr;
    if (address && !(copy = om_strdup(address))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the lanecho address");
        return OM_ERROR_NO_MEMORY;
    }
    om_free(lumo2->lantarget);
    lumo2->lantarget = copy;
    lumo2->lanenabled = enabled;
    lumo2->lanport = port;
    return OM_ERROR_NONE;
}

void om_lumo2_set_progress_callback(om_lumo2* lumo2, om_lumo2_progress_cb callback, void* userdata)
{
    OM_ASSERT(lumo2 != NULL);
    om_lumo2_progress_set_process_callback(lumo2->progress, callback, userdata);
}

void om_lumo2_abort(om_lumo2* lumo2)
{
    OM_ASSERT(lumo2 != NULL);
    // The flag is raised before the requests are aborted, so code returning from an interrupted
    // request already finds it at 1.
    lumo2->abortflag.store(1);
    om_http_abort(lumo2->http);
    om_http_abort(lumo2->lanhttp);
}

// Gives a version of at least 1, or a negative value: -1 for a bad name or an unreadable header,
// -2 for a number that is below 1 or does not fit 32 bits. A header version of 3,000,000,000,
// above the limit of 2,147,483,647, gives -2.
int32_t om_lumo2_get_version_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    if (om_lumo2_check_channel_name(channel) != OM_ERROR_NONE)
        return -1;
    om_lumo2_header* header = om_lumo2_header_load(lumo2, channel);
    if (!header) {
        OM_LOG(OM_LOG_WARNING, "unable to read the header");
        return -1;
    }
    int32_t version = -2;
    if (header->version > INT32_MAX || header->version < INT32_MIN)
        OM_LOG(OM_LOG_WARNING, "the version number %s exceeds the maximum that can be handled by this API function",
               header->versiontext);
    else if (header->version < 1)
        OM_LOG(OM_LOG_WARNING, "invalid version %d in channel %s header file", static_cast<int>(header->version),
               channel);
    else
        version = static_cast<int32_t>(header->version);
    om_lumo2_header_destroy(header);
    return version;
}

// With the default data folder, type "stable" and version text "12", the result is
// "lumo2data/stable/12". It uses the version's text, so the 32-bit limit of
// om_lumo2_get_version_utf8 does not apply. Whether the folder exists is not checked. The caller
// owns the string and releases it with om_lumo2_free.
char* om_lumo2_fetch_path_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    if (om_lumo2_check_channel_name(channel) != OM_ERROR_NONE)
        return nullptr;
    om_lumo2_header* header = om_lumo2_header_load(lumo2, channel);
    if (!header) {
        OM_LOG(OM_LOG_WARNING, "unable to read the header");
        return nullptr;
    }
    const char separator = om_utf8dir_separator()[0];
    char* path = om_strdupf("%s%c%s%c%s", lumo2->datadir, separator, header->type, separator, header->versiontext);
    om_lumo2_header_destroy(header);
    return path;
}

// Removes everything in the channel's folder except the current version and the two header files.
// One entry that cannot be removed does not stop the others; the result is then the last failure
// met.
int om_lumo2_clean_up_channel_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    int result = om_lumo2_check_channel_name(channel);
    if (result != OM_ERROR_NONE)
        return result;
    const int32_t version = om_lumo2_get_version_utf8(lumo2, channel);
    // Without a usable version there is no telling which folder to keep, so nothing is removed.
    // This includes versions too large for 32 bits.
    if (version < 0) {
        OM_LOG(OM_LOG_WARNING, "unable to find the version of the currently downloaded update for channel '%s'",
               channel);
        return OM_ERROR_NOT_FOUND;
    }
    const char separator = om_utf8dir_separator()[0];
    char* folder = om_strdupf("%s%c%s", lumo2->datadir, separator, channel);
    char* keep = om_strdupf("%d", version);
    om_utf8dir* dir = folder ? om_utf8dir_open(folder) : nullptr;
    if (!folder || !keep || !dir) {
        OM_LOG(OM_LOG_WARNING, "unable to read directory from %s", folder ? folder : channel);
        om_free(keep);
        om_free(folder);
        return OM_ERROR_NOT_FOUND;
    }
    while (om_utf8dir_next(dir) == 0) {
        const char* name = om_utf8dir_fetch_name(dir);
        if (!name)
            continue;
        // The backup header stays, but the folder of the version it names is removed below. A
        // later om_lumo2_revert_channel_utf8 then finds nothing to restore and leaves the channel
        // without a local copy.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, "header.json") == 0 ||
            std::strcmp(name, "header.json.bak") == 0)
            continue;
        if (std::strcmp(name, keep) == 0) {
            OM_LOG(OM_LOG_DEBUG, "keep %s", name);
            continue;
        }
        char* path = om_strdupf("%s%c%s", folder, separator, name);
        if (!path) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for path name '%s%c%s' to remove", folder, separator, name);
            result = OM_ERROR_NO_MEMORY;
            continue;
        }
        OM_LOG(OM_LOG_DEBUG, "clean up %s", path);
        // Folders only; a link is removed, never followed.
        if (om_lumo2_remove_tree(lumo2, path) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to recursively remove '%s'", path);
            result = OM_ERROR_GENERIC;
        }
        om_free(path);
    }
    om_utf8dir_destroy(dir);
    om_free(keep);
    om_free(folder);
    return result;
}

// Drops the current version. With header 12, backup 11 and folder 11 still there, header 11 is
// saved, the backup is deleted and folder 12 removed. If folder 11 is gone, both headers are
// deleted before folder 12.
int om_lumo2_revert_channel_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    int result = om_lumo2_check_channel_name(channel);
    if (result != OM_ERROR_NONE)
        return result;
    char* path = om_lumo2_header_name(lumo2, channel);
    char* backup = path ? om_strdupf("%s.bak", path) : nullptr;
    if (!backup) {
        om_free(path);
        return OM_ERROR_NO_MEMORY;
    }
    om_lumo2_header* current = om_lumo2_header_read(lumo2, path);
    om_lumo2_header* before = current ? om_lumo2_header_read(lumo2, backup) : nullptr;
    const char separator = om_utf8dir_separator()[0];
    char* folder = current ? om_strdupf("%s%c%s%c%s", lumo2->datadir, separator, channel, separator,
                                        current->versiontext)
                           : nullptr;
    char* beforeFolder = before ? om_strdupf("%s%c%s%c%s", lumo2->datadir, separator, channel, separator,
                                             before->versiontext)
                                : nullptr;
    if (!current) {
        OM_LOG(OM_LOG_WARNING, "unable to read the header");
        result = OM_ERROR_NOT_FOUND;
    } else if (!folder || (before && !beforeFolder)) {
        result = OM_ERROR_NO_MEMORY;
    } else {
        // The version before is the local copy again when its files are still
        // there (a version only goes once a newer one passed its checks);
        // else the channel has none. The header goes first, so that at no
        // moment does it name a folder that is gone.
        om_utf8stat* stat = om_utf8stat_create();
        // The versions must differ because the current version's folder is deleted further down,
        // which would take the restored copy with it. The lstat call does not follow links, so a
        // link in the folder's place does not count as a directory.
        const bool restorable = before && before->version != current->version &&
                                std::strcmp(before->type, channel) == 0 && stat &&
                                om_utf8stat_lstat(stat, beforeFolder) == 0 && om_utf8stat_is_directory(stat) == 1;
        if (stat)
            om_utf8stat_destroy(stat);
        // When saving fails, nothing has been deleted by this function yet: the backup and the
        // current version's folder are still in place.
        if (restorable && om_lumo2_header_save(lumo2, before) != OM_ERROR_NONE) {
            result = OM_ERROR_WRITE;
        } else {
            // A file that is already missing counts as deleted, so a revert that was interrupted
            // between these steps can finish on a second run. If the backup cannot be deleted, the
            // current header is not tried.
            if ((om_lumo2_delete_file(lumo2, backup) != 0 && errno != ENOENT) ||
                (!restorable && om_lumo2_delete_file(lumo2, path) != 0 && errno != ENOENT)) {
                OM_LOG(OM_LOG_WARNING, "unable to remove the header of version %s of channel '%s'",
                       current->versiontext, channel);
                result = OM_ERROR_GENERIC;
            }
            // Runs only when the header steps succeeded; otherwise the header still on disk could
            // name the folder removed here.
            if (result == OM_ERROR_NONE && om_lumo2_remove_tree(lumo2, folder) != 0 && errno != ENOENT) {
                OM_LOG(OM_LOG_WARNING, "unable to recursively remove '%s'", folder);
                result = OM_ERROR_GENERIC;
            }
        }
        if (result == OM_ERROR_NONE)
            OM_LOG(10, "version %s of channel '%s' was dropped, %s%s", current->versiontext, channel,
                   restorable ? "the local copy is version " : "no local copy is left",
                   restorable ? before->versiontext : "");
    }
    om_free(beforeFolder);
    om_free(folder);
    if (before)
        om_lumo2_header_destroy(before);
    if (current)
        om_lumo2_header_destroy(current);
    om_free(backup);
    om_free(path);
    return result;
}

// Releases strings handed out by this interface, such as the path from om_lumo2_fetch_path_utf8.
// Unlike the internal om_free calls above, which are also given null, it asserts a non-null
// pointer.
void om_lumo2_free(void* pointer)
{
    OM_ASSERT(pointer != NULL);
    om_free(pointer);
}

} // extern "C"
