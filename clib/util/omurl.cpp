// Absolute URL splitting. The authority is scanned once from left to right:
// an optional user-information part ends at '@', then the host part holds a
// host name or a bracketed IPv6 literal and an optional ':' port. A '?' or
// '#' does not end the authority, so it stays in the host (or fails the
// port); only '/' or the end of the text do.
#define OM_ASSERT_SOURCE "util/omurl"
#define OM_LOG_SOURCE "util/omurl"
#include "om/omurl.h"

#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cstdlib>
#include <cstring>

struct om_url {
    char* scheme;
    char* host;
    int port;
    char* localpart;
};

namespace {

struct DefaultPort {
    const char* scheme;
    int port;
};

// Matched by exact, case-sensitive name, so "HTTP" finds no row.
const DefaultPort kDefaultPorts[] = {{"ftp", 21}, {"http", 80}, {"https", 443}, {"icap", 1344}};

// Where the host and port sit inside the authority.
struct Authority {
    const char* hoststart; // first byte of the host part ('[' included)
    const char* end;       // '/' or the terminating NUL
    const char* portcolon; // the host part's ':', or NULL
    bool ipv6;             // the host part is a bracketed literal
};

// 0, or 22 after logging the refusal.
int scanAuthority(const char* url, const char* start, Authority* out)
{
    // Traced for user:pw@host:8080/x: the first ':' sets colon, '@' clears it and moves hoststart
    // to the 'h', the second ':' sets it again and '/' ends the loop. That leaves "host" as the
    // host and "8080" as the port text.
    const char* hoststart = start;
    const char* colon = nullptr;
    bool atseen = false;
    bool bracketopen = false;
    bool ipv6 = false;
    const char* closed = nullptr; // the ']' that ended the literal
    const char* p = start;
    for (; *p != '\0' && *p != '/'; ++p) {
        // Right after ']' only ':' is acceptable. '@', '[' and ']' pass this test just so that the
        // switch below refuses each with its own message.
        if (closed && p == closed + 1 && *p != ':' && *p != '@' && *p != ']' && *p != '[') {
            OM_LOG(OM_LOG_ERROR, "URL '%s' has characters after the IPv6 address", url);
            return OM_ERROR_INVALID_ARGUMENT;
        }
        switch (*p) {
        case '[':
            // A literal may open only on the first byte of the host part: at the start of the
            // authority or right after '@'.
            if (p != hoststart || ipv6) {
                OM_LOG(OM_LOG_ERROR, "URL '%s' has '[' in hostname or username that does not start an IPv6 address",
                       url);
                return OM_ERROR_INVALID_ARGUMENT;
            }
            bracketopen = true;
            ipv6 = true;
            break;
        case ']':
            if (!bracketopen) {
                OM_LOG(OM_LOG_ERROR, "URL '%s' has ']' in hostname or username that does not end an IPv6 address",
                       url);
                return OM_ERROR_INVALID_ARGUMENT;
            }
            bracketopen = false;
            closed = p;
            break;
        case '@':
            if (atseen) {
                OM_LOG(OM_LOG_ERROR, "URL '%s' has multiple user names ('@') in network locality", url);
                return OM_ERROR_INVALID_ARGUMENT;
            }
            // ipv6 is set from '[' on, so this refuses an '@' inside the brackets as well as one
            // after them.
            if (ipv6) {
                OM_LOG(OM_LOG_ERROR, "URL '%s' has '@' in network locality after an IPv6 address", url);
                return OM_ERROR_INVALID_ARGUMENT;
            }
            atseen = true;
            // Everything before '@' was user information, which is skipped and not stored. A ':'
            // seen so far stood between user name and password, so it must not be taken for the
            // port's.
            hoststart = p + 1;
            colon = nullptr;
            break;
        case ':':
            // Colons inside the brackets belong to the address: in [::1]:80 only the one after ']'
            // is recorded.
            if (bracketopen)
                break;
            // One ':' is allowed on each side of '@'. An IPv6 address written without brackets
            // fails here at its second colon.
            if (colon) {
                OM_LOG(OM_LOG_ERROR, "URL '%s' has two colons in hostname or username", url);
                return OM_ERROR_INVALID_ARGUMENT;
            }
            colon = p;
            break;
        default:
            break;
        }
    }
    if (bracketopen) {
        OM_LOG(OM_LOG_ERROR, "URL '%s' has an IPv6 address without ']'", url);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    out->hoststart = hoststart;
    out->end = p;
    out->portcolon = colon;
    out->ipv6 = ipv6;
    return OM_ERROR_NONE;
}

// The port after the host part's ':', or the scheme's default.
int readPort(const char* url, const char* scheme, const Authority& authority, int* port)
{
    // An empty port, as in "host:/x", gets the default too.
    if (!authority.portcolon || authority.portcolon + 1 == authority.end) {
        for (const DefaultPort& row : kDefaultPorts) {
            if (std::strcmp(row.scheme, scheme) == 0) {
                *port = row.port;
                return OM_ERROR_NONE;
            }
        }
        // An unknown scheme is not an error: the port becomes 0, a value that an explicit port can
        // never have.
        OM_LOG(OM_LOG_DEBUG, "unrecognized scheme '%s' in URL '%s'", scheme, url);
        *port = 0;
        return OM_ERROR_NONE;
    }
    char* after = nullptr;
    // strtoul stops at the first character that is not a digit: "80?x" gives 80 with after at '?',
    // which is refused below. Text without digits gives 0 and an overflow gives ULONG_MAX, so both
    // fail the range check.
    const unsigned long value = std::strtoul(authority.portcolon + 1, &after, 10);
    if (value == 0 || value > 65535) {
        OM_LOG(OM_LOG_ERROR, "the port number must be between 1-65535");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    if (*after != '/' && *after != '\0') {
        OM_LOG(OM_LOG_ERROR, "invalid character '%c' in port number", *after);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    *port = static_cast<int>(value);
    return OM_ERROR_NONE;
}

} // namespace

extern "C" {

om_url* om_url_create(void)
{
    auto* omurl = static_cast<om_url*>(om_cmalloc(sizeof(om_url)));
    if (!omurl)
        OM_LOG(OM_LOG_WARNING, "not enough memory for url parsing context");
    return omurl;
}

// Works on local copies and stores them only once every step has succeeded, so a failure leaves
// the previous URL of omurl in place. Each error return frees what was allocated up to that point.
int om_url_set_url(om_url* omurl, const char* url)
{
    OM_ASSERT(omurl != NULL);
    OM_ASSERT(url != NULL);
    // The first ':' has to be the one of "://", so "host:80/x" is refused.
    const char* colon = std::strchr(url, ':');
    if (!colon) {
        OM_LOG(OM_LOG_ERROR, "URL '%s' has no colon after scheme", url);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    if (std::strncmp(colon, "://", 3) != 0) {
        OM_LOG(OM_LOG_ERROR, "URL '%s' has no :// after scheme", url);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    Authority authority;
    int result = scanAuthority(url, colon + 3, &authority);
    if (result != OM_ERROR_NONE)
        return result;

    char* scheme = om_strndup(url, static_cast<size_t>(colon - url));
    if (!scheme) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for URL scheme");
        return OM_ERROR_NO_MEMORY;
    }
    int port = 0;
    result = readPort(url, scheme, authority, &port);
    if (result != OM_ERROR_NONE) {
        om_free(scheme);
        return result;
    }
    const char* hostend = authority.portcolon ? authority.portcolon : authority.end;
    const char* hoststart = authority.hoststart;
    if (authority.ipv6) {
        // Without the brackets: '[' first, ']' right before the ':' or the end.
        ++hoststart;
        // scanAuthority accepts a '[' only with its ']' before the end of the authority, so strchr
        // finds one here.
        hostend = std::strchr(hoststart, ']');
    }
    char* host = om_strndup(hoststart, static_cast<size_t>(hostend - hoststart));
    if (!host) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for host");
        om_free(scheme);
        return OM_ERROR_NO_MEMORY;
    }
    // The local part keeps its leading '/' and runs to the end of the text, query and fragment
    // included; with no path it is "/".
    char* localpart = om_strdup(*authority.end == '/' ? authority.end : "/");
    if (!localpart) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for localpart part of the URL");
        om_free(host);
        om_free(scheme);
        return OM_ERROR_NO_MEMORY;
    }
    om_free(omurl->scheme);
    om_free(omurl->host);
    om_free(omurl->localpart);
    omurl->scheme = scheme;
    omurl->host = host;
    omurl->port = port;
    omurl->localpart = localpart;
    return OM_ERROR_NONE;
}

const char* om_url_get_scheme(const om_url* omurl)
{
    OM_ASSERT(omurl != NULL);
    return omurl->scheme;
}

// The string stays owned by omurl; it is valid until the next successful om_url_set_url or
// om_url_destroy. The same holds for the host and the local part.
const char* om_url_get_host(const om_url* omurl)
{
    OM_ASSERT(omurl != NULL);
    return omurl->host;
}

const char* om_url_get_localpart(const om_url* omurl)
{
    OM_ASSERT(omurl != NULL);
    return omurl->localpart;
}

int om_url_get_port(const om_url* omurl)
{
    OM_ASSERT(omurl != NULL);
    return omurl->port;
}

void om_url_destroy(om_url* omurl)
{
    OM_ASSERT(omurl != NULL);
    om_free(omurl->scheme);
    om_free(omurl->host);
    om_free(omurl->localpart);
    om_free(omurl);
}

} // extern "C"
