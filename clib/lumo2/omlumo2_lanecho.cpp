// The LAN peer download ("LEC2"). Every datagram is outside input from
// anyone on the network: each field is checked against the bytes that
// actually came before it is read, a session reply counts only from the
// peer the request went to, and nothing from a reply reaches a URL except
// the peer's own address, its port number and the cookie as hexadecimal
// text. The files asked for by digest are the header's, checked to be
// SHA-256 texts before the LAN path is taken at all.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_lanecho.h"

#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omhandle.h"
#include "om/omhandle_udp.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omtimeout.h"
#include "om/omutf8.h"
#include "om/omutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kMagic[4] = {'L', 'E', 'C', '2'};
const uint8_t kTypeFindServers = 10;
const uint8_t kTypeFindServersReply = 100;
const uint8_t kTypeSessionOpen = 20;
const uint8_t kTypeSessionOpenReply = 120;
const size_t kMaxSeriesName = 256;
const size_t kMaxCookie = 64;
// The longest find reply that the parser accepts without surplus bytes fits: 4 magic, 1 type, 4 +
// 256 name, 8 version, 1 client count and 4 + 64 cookie make 342 bytes.
const size_t kMaxDatagram = 512;
const int kPasses = 3;
const int kSessionAttempts = 3;
// Collecting stops at this many distinct peers, so a crowded network cannot grow the list further.
const size_t kMaxServers = 15;
const size_t kMaxMissed = 15;
// Room for one "&hN=" item: with at most 15 items the index has two digits, so an item takes 2 + 2
// + 1 + 64 = 69 characters. It only sizes the reservation; the string would still grow if an item
// were longer.
const size_t kItemRoom = 78;

// Writes the value in network byte order whatever the host's own order is: 300 becomes 00 00 01
// 2c. The caller provides four bytes of room.
void putUint32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

void putInt64(unsigned char* at, int64_t value)
{
    // The shifts work on the unsigned value, so the byte pattern does not depend on how a signed
    // shift behaves. Version 258 ends in the bytes 01 02 after six zero bytes.
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
}

uint32_t getUint32(const unsigned char* at)
{
    // Each byte is widened before its shift: a byte of 0x80 or more, promoted to a signed int,
    // would not fit there after a shift by 24. The caller has already checked that four bytes are
    // present.
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

// Undoes putInt64: each step moves the bytes read so far up by eight bits and adds the next one
// below. Eight bytes must be present.
int64_t getInt64(const unsigned char* at)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | at[i];
    return static_cast<int64_t>(value);
}

// Checks the magic and the packet type shared by both replies.
int checkMagicAndType(const unsigned char* packet, size_t length, uint8_t wanted, const char* mismatch)
{
    // The length is checked in two steps, so a foreign datagram of exactly four bytes is reported
    // for its magic and not for its missing type. A packet that passes has at least five bytes,
    // and the callers read on from offset 5.
    if (length < 4) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain magic bytes", static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    if (std::memcmp(packet, kMagic, 4) != 0) {
        OM_LOG(OM_LOG_ERROR, "magic 0x%02x%02x%02x%02x does not match expected ('LEC2')", packet[0], packet[1],
               packet[2], packet[3]);
        return OM_ERROR_IDENTIFIER_MISMATCH;
    }
    if (length < 5) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain the packet type",
               static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    OM_LOG(OM_LOG_DEBUG, "packet type %u", packet[4]);
    if (packet[4] != wanted) {
        OM_LOG(OM_LOG_ERROR, mismatch, packet[4], wanted);
        return OM_ERROR_IDENTIFIER_MISMATCH;
    }
    return OM_ERROR_NONE;
}

// The cookie length and cookie at `at`: 0 and the hexadecimal text.
int readCookie(const unsigned char* packet, size_t length, size_t at, char** cookie, const char* memory)
{
    // The subtraction is unsigned, so the caller must have made sure that `at` is not beyond
    // `length`; otherwise it would wrap to a huge number and the check would pass. Comparing the
    // bytes left also avoids adding an unchecked size from the packet to an offset.
    if (length - at < 4) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain session cookie length (4 bytes)",
               static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    const uint32_t size = getUint32(packet + at);
    at += 4;
    // The size is capped before it is compared with the bytes left, so a huge value in the field
    // never reaches the conversion.
    if (size > kMaxCookie) {
        OM_LOG(OM_LOG_ERROR, "session cookie length %lu too long", static_cast<unsigned long>(size));
        return OM_ERROR_OUT_OF_RANGE;
    }
    if (length - at < size) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain session cookie of length %lu",
               static_cast<unsigned long>(length), static_cast<unsigned long>(size));
        return OM_ERROR_OUT_OF_RANGE;
    }
    // A zero-length cookie still needs a valid pointer for the conversion.
    static const unsigned char kNone = 0;
    // A cookie of 16 bytes becomes 32 hexadecimal characters. The caller owns the text and
    // releases it with om_free; the failures before this point leave `*cookie` as it was.
    if (!(*cookie = om_bin2hex(size ? packet + at : &kNone, size))) {
        OM_LOG(OM_LOG_WARNING, "%s", memory);
        return OM_ERROR_NO_MEMORY;
    }
    // Surplus bytes after the cookie are only logged, and the reply still counts.
    if (length > at + size)
        OM_LOG(8, "packet length %lu exceeds the expected length %lu", static_cast<unsigned long>(length),
               static_cast<unsigned long>(at + size));
    return OM_ERROR_NONE;
}

// The IPv4 sender of the datagram just read: 0 and its address, or a code
// (the packet is skipped).
int senderOf(om_handle* handle, uint32_t* ipv4)
{
    // The generic storage has room for an IPv4 or an IPv6 address, so the family can be looked at
    // before the address is read as either. `length` carries the room in and the size of the
    // address out.
    struct sockaddr_storage address;
    size_t length = sizeof address;
    std::memset(&address, 0, sizeof address);
    const int result = om_handle_get_peer_name(handle, reinterpret_cast<struct sockaddr*>(&address), &length);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "fetching the peer address failed, error %d (%s)", result, om_error_string(result));
        return result;
    }
    if (length == 0) {
        OM_LOG(OM_LOG_WARNING, "the peer address length %lu is too short", static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    if (address.ss_family == AF_INET6) {
        OM_LOG(OM_LOG_ERROR, "IPv6 support for lanecho not implemented");
        return OM_ERROR_UNSUPPORTED;
    }
    if (address.ss_family != AF_INET) {
        OM_LOG(OM_LOG_ERROR, "unsupported address family %d", address.ss_family);
        return OM_ERROR_UNSUPPORTED;
    }
    *ipv4 = ntohl(reinterpret_cast<const struct sockaddr_in*>(&address)->sin_addr.s_addr);
    OM_LOG(OM_LOG_DEBUG, "received packet from %u.%u.%u.%u", *ipv4 >> 24, (*ipv4 >> 16) & 0xff, (*ipv4 >> 8) & 0xff,
           *ipv4 & 0xff);
    return OM_ERROR_NONE;
}

// Frees the record and both texts it owns. It must already be out of the list, since its links go
// with it.
void destroyServer(om_lumo2_lanecho_server* server)
{
    om_free(server->address);
    om_free(server->cookie);
    om_free(server);
}

// Adds the peer's answer, replacing an earlier one of the same address, at
// a random end of the list so that peers are tried in random order. The
// number of distinct peers, or -1 when memory runs out.
long addServer(om_lumo2* lumo2, om_list* servers, uint32_t ipv4, uint32_t port, char* cookie, size_t count)
{
    // Both allocations are made before the list is touched, so running out of memory leaves the
    // earlier peers as they were. The cookie belongs to this function from the call on: it ends up
    // in the record or is freed on failure, and the caller must not free it again.
    auto* server = static_cast<om_lumo2_lanecho_server*>(om_cmalloc(sizeof(om_lumo2_lanecho_server)));
    char* address = om_strdupf("%u.%u.%u.%u", ipv4 >> 24, (ipv4 >> 16) & 0xff, (ipv4 >> 8) & 0xff, ipv4 & 0xff);
    if (!server || !address) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lanecho server list entry");
        om_free(server);
        om_free(address);
        om_free(cookie);
        return -1;
    }
    server->address = address;
    server->ipv4 = ipv4;
    server->port = port;
    server->cookie = cookie;
    bool replaced = false;
    // A peer may answer more than once, for instance to the repeated query of a later pass; its
    // latest cookie is the one kept. The loop has to end right after the removal, because the step
    // to `old->next` would read the freed record. The count stays the same for a replacement.
    for (auto* old = reinterpret_cast<om_lumo2_lanecho_server*>(servers->first); old; old = old->next) {
        if (old->ipv4 == ipv4) {
            OM_LOG(OM_LOG_DEBUG, "lanecho server '%s' is already added", address);
            om_list_remove(servers, reinterpret_cast<om_list_entry*>(old));
            destroyServer(old);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        OM_LOG(OM_LOG_DEBUG, "add lanecho server '%s' to list", address);
        ++count;
    }
    // The random generator is used under its mutex, which is held for the single draw only.
    om_mutex_lock(lumo2->randommutex);
    const uint32_t draw = om_random_uint(lumo2->random);
    om_mutex_unlock(lumo2->randommutex);
    // An odd draw appends and an even one prepends. An empty list always takes the append, because
    // the branch that prepends needs a first record to link to.
    if ((draw & 1u) || !servers->first) {
        om_list_append(servers, reinterpret_cast<om_list_entry*>(server));
    } else {
        auto* first = reinterpret_cast<om_lumo2_lanecho_server*>(servers->first);
        server->next = first;
        first->prev = server;
        servers->first = reinterpret_cast<om_list_entry*>(server);
    }
    return static_cast<long>(count);
}

// The peer download URL, with "&hN=" items for the missing files when only
// a few are missing and enough is there to copy.
char* peerUrl(om_lumo2_header* header, om_lumo2_header* local, const char* address, uint32_t port,
              const char* cookie)
{
    std::string url = "http://" + std::string(address) + ":" + std::to_string(port) + "/LEC2?cookie=" + cookie;
    // Without a local version that has files, the URL carries just the cookie and no digests.
    if (local && local->files.first) {
        size_t files = 0, missed = 0;
        int64_t total = 0, missedsize = 0;
        // Which files are missing, in header order; the header's own
        // verified flags belong to the download and stay untouched.
        std::vector<bool> missing;
        for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file; file = file->next) {
            ++files;
            total += file->size;
            // A file counts as present when the local version has its digest, or when an earlier
            // file of this header has it. Three missing files with the same content therefore put
            // the digest into the URL once, and count once in `missed` and `missedsize`.
            const bool there = om_lumo2_header_fetch_file_before_specified(header, file->sha256, file) ||
                               om_lumo2_header_fetch_file(local, file->sha256);
            missing.push_back(!there);
            if (!there) {
                ++missed;
                missedsize += file->size;
            }
        }
        OM_LOG(10, "downloading update, files: %u (%u missed), size %lu (%lu missed)", static_cast<unsigned>(files),
               static_cast<unsigned>(missed), static_cast<unsigned long>(total), static_cast<unsigned long>(missedsize));
        // Digests are listed only for 1 to 15 missing files, and only when more than a sixteenth
        // of the bytes is present. With a total of 1000 the limit is 62: 937 missing bytes leave
        // 63 and the digests are listed, while 938 leave 62 and they are not. A total of 0 never
        // passes.
        if (missed >= 1 && missed <= kMaxMissed && total - missedsize > total / 16) {
            url.reserve(url.size() + missed * kItemRoom);
            int index = 0;
            size_t at = 0;
            // This second walk must visit the files in the same order as the first, since
            // `missing` is matched by position: `at` moves on for each file, but `index` only for
            // a listed one. If files 0 and 3 are missing, their items are "&h0=" and "&h1=".
            for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file; file = file->next)
                if (missing[at++])
                    url += "&h" + std::to_string(index++) + "=" + file->sha256;
        }
    }
    char* copy = om_strdup(url.c_str());
    if (!copy)
        OM_LOG(OM_LOG_WARNING, "not enough memory for download URL");
    return copy;
}

} // namespace

// Sets how long one discovery pass and one wait for a session reply last. The values are read anew
// for each pass and each attempt, so with three passes a search that finds nobody can take about
// three times this long.
void om_lumo2_set_lanecho_wait(om_lumo2* lumo2, int seconds, unsigned int microseconds)
{
    OM_ASSERT(lumo2 != NULL);
    lumo2->lanwaitseconds = seconds;
    lumo2->lanwaitmicroseconds = microseconds;
}

// Accepts NULL, which is what a failed search leaves in the caller's pointer. Each record is
// unlinked before it is freed, so the list never points at released memory.
void om_lumo2_lanecho_servers_destroy(om_list* servers)
{
    if (!servers)
        return;
    while (servers->first) {
        auto* server = reinterpret_cast<om_lumo2_lanecho_server*>(servers->first);
        om_list_remove(servers, servers->first);
        destroyServer(server);
    }
    om_free(servers);
}

// Checks a discovery reply against the request, field by field: type, series name, version, client
// count, cookie. Every offset is covered by a length check before it is read. On success the
// caller owns the cookie text, which may be empty; on failure `*cookie` is NULL.
int om_lumo2_parse_lanecho_find_servers_response(om_lumo2* lumo2, const char* series, int64_t version,
                                                 const unsigned char* packet, size_t length, char** cookie)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(series != NULL);
    OM_ASSERT(version > 0);
    OM_ASSERT(packet != NULL);
    OM_ASSERT(length > 0);
    OM_ASSERT(cookie != NULL);
    *cookie = nullptr;
    OM_LOG(OM_LOG_DEBUG, "Parsing unicast proxy response");
    int result = checkMagicAndType(packet, length, kTypeFindServersReply,
                                   "the packet type %u does not match the expected %u");
    if (result != OM_ERROR_NONE)
        return result;
    if (length < 9) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain the series name length",
               static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    // The name length is capped at 256 and then held against the bytes that came, so the later
    // offsets built from it can neither overflow nor leave the packet.
    const uint32_t namelength = getUint32(packet + 5);
    if (namelength > kMaxSeriesName) {
        OM_LOG(OM_LOG_ERROR, "series name length %lu too long", static_cast<unsigned long>(namelength));
        return OM_ERROR_NAME_TOO_LONG;
    }
    if (length - 9 < namelength) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain the series name of length %lu",
               static_cast<unsigned long>(length), static_cast<unsigned long>(namelength));
        return OM_ERROR_OUT_OF_RANGE;
    }
    const char* name = reinterpret_cast<const char*>(packet + 9);
    // The lengths are compared first, which keeps memcmp inside both texts and refuses a name that
    // merely begins like the series. The name in the packet has no terminating zero, hence the
    // "%.*s" in the message.
    if (namelength != std::strlen(series) || std::memcmp(name, series, namelength) != 0) {
        OM_LOG(OM_LOG_ERROR, "series name in the response '%.*s' does not match the requested series name '%s'",
               static_cast<int>(namelength), name, series);
        return OM_ERROR_IDENTIFIER_MISMATCH;
    }
    OM_LOG(OM_LOG_DEBUG, "series name '%s'", series);
    size_t at = 9 + namelength;
    if (length - at < 8) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain series version number",
               static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    const int64_t received = getInt64(packet + at);
    OM_LOG(OM_LOG_DEBUG, "received version %ld", static_cast<long>(received));
    if (received != version) {
        OM_LOG(OM_LOG_ERROR, "the received version %ld does not match the requested version %ld",
               static_cast<long>(received), static_cast<long>(version));
        // Version 0 is kept apart from other mismatches: the search turns it into a try-later
        // result if no usable peer answers. It cannot be mistaken for a match, since the requested
        // version is asserted to be above 0.
        return received == 0 ? OM_ERROR_IN_PROGRESS : OM_ERROR_IDENTIFIER_MISMATCH;
    }
    at += 8;
    if (length - at < 1) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain the number of connected clients",
               static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    OM_LOG(OM_LOG_DEBUG, "number of connected clients: %u", packet[at]);
    ++at;
    return readCookie(packet, length, at, cookie,
                      "not enough memory to convert the binary session cookie into hexadecimal");
}

// Checks the peer's session reply and, when it is good, carries out the whole download before it
// returns. A result other than 0 can therefore come from the reply or from the transfer. `local`
// may be NULL; the URL then lists no digests.
int om_lumo2_parse_lanecho_session_open_response(om_lumo2* lumo2, om_lumo2_header* header, om_lumo2_header* local,
                                                 const unsigned char* packet, size_t length, const char* cookie,
                                                 const char* address)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    OM_ASSERT(packet != NULL);
    OM_ASSERT(cookie != NULL);
    OM_ASSERT(address != NULL);
    OM_LOG(OM_LOG_DEBUG, "parsing unicast session open response");
    int result = checkMagicAndType(packet, length, kTypeSessionOpenReply,
                                   "the packet type %u does not match the expected 120");
    if (result != OM_ERROR_NONE)
        return result;
    if (length < 9) {
        OM_LOG(OM_LOG_ERROR, "packet length %lu too short to contain the HTTP port number (4 bytes)",
               static_cast<unsigned long>(length));
        return OM_ERROR_OUT_OF_RANGE;
    }
    const uint32_t port = getUint32(packet + 5);
    OM_LOG(OM_LOG_DEBUG, "HTTP port %u", port);
    // The field is 32 bits wide, so it can hold numbers that are no port. The range is checked
    // before the number goes into the URL.
    if (port < 1 || port > 65535) {
        OM_LOG(OM_LOG_ERROR, "HTTP port %u is outside the valid range 1-65535", port);
        return OM_ERROR_PROTOCOL;
    }
    char* received = nullptr;
    result = readCookie(packet, length, 9, &received,
                        "not enough memory to convert the received binary session cookie into hexadecimal");
    if (result != OM_ERROR_NONE)
        return result;
    OM_LOG(OM_LOG_DEBUG, "cookie '%s'", received);
    // The peer must repeat the cookie it gave in its discovery reply. Both texts come from
    // om_bin2hex, so equal bytes give equal text. The URL is then built with the expected cookie,
    // and the received copy is released on either path.
    if (std::strcmp(received, cookie) != 0) {
        OM_LOG(OM_LOG_ERROR, "the cookie '%s' in the response does not match the expected cookie '%s'", received,
               cookie);
        om_free(received);
        return OM_ERROR_IDENTIFIER_MISMATCH;
    }
    om_free(received);
    char* url = peerUrl(header, local, address, port, cookie);
    if (!url)
        return OM_ERROR_NO_MEMORY;
    // A LAN download never resumes a server transfer.
    char* state = om_lumo2_dnldstate_name(lumo2, header->type);
    if (!state) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download state file name");
        om_free(url);
        return OM_ERROR_NO_MEMORY;
    }
    // A state file that does not exist is the normal case. Any other failure to delete it is
    // logged, and the download still goes ahead.
    if (om_lumo2_delete_file(lumo2, state) != 0 && errno != ENOENT)
        OM_LOG(OM_LOG_WARNING, "unable to delete download state file '%s'", state);
    om_free(state);
    // A peer declares no archive size: the version's files bound it.
    om_lumo2_limit_transfer(lumo2, lumo2->lanhttp, om_lumo2_header_bytes(header));
    result = om_lumo2_download_update_lumo2ar1_url(lumo2, url, OM_LUMO2_SOURCE_LANECHO, header, 0, local);
    // Done whether the transfer worked or not: the deadline that counted this version's bytes is
    // taken back, and later requests on this HTTP object get the plain allowance.
    om_lumo2_limit_transfer(lumo2, lumo2->lanhttp, 0);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "downloading update via lanecho returned error %d (%s)", result,
               om_error_string(result));
    om_free(url);
    return result;
}

// Sends the query and gathers replies until a pass has brought at least one usable peer. With
// result 0 the caller gets a list that is not empty and releases it with
// om_lumo2_lanecho_servers_destroy; with any other result `*servers` is NULL.
int om_lumo2_download_lanecho_find_servers(om_lumo2* lumo2, om_lumo2_header* header, om_list** servers)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    OM_ASSERT(servers != NULL);
    *servers = nullptr;
    // With no target configured, the query goes to the limited broadcast address, which reaches
    // the hosts of the local network.
    const char* target = lumo2->lantarget ? lumo2->lantarget : "255.255.255.255";
    const uint32_t port = lumo2->lanport;
    if (port < 1 || port > 65535) {
        OM_LOG(OM_LOG_WARNING, "unable to generate UDP socket for sending to %s:%u", target, port);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    const size_t namelength = std::strlen(header->type);
    // The fixed fields take 4 magic, 1 type, 4 name length and 8 version bytes, 17 in all. A type
    // of 6 characters gives 23 bytes, with the version at offset 15.
    const size_t querylength = 17 + namelength;
    auto* query = static_cast<unsigned char*>(om_malloc(querylength));
    auto* list = static_cast<om_list*>(om_cmalloc(sizeof(om_list)));
    om_timeout* timeout = om_timeout_create();
    auto* buffer = static_cast<unsigned char*>(om_malloc(kMaxDatagram));
    // All memory is obtained before the socket is opened, so this failure has no handle to close.
    if (!query || !list || !timeout || !buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory");
        om_free(query);
        om_free(list);
        om_free(buffer);
        if (timeout)
            om_timeout_destroy(timeout);
        return OM_ERROR_NO_MEMORY;
    }
    om_list_init(list);
    om_handle* handle = om_handle_udp_connect(target, static_cast<int>(port));
    int result = OM_ERROR_NONE;
    bool trylater = false;
    size_t count = 0;
    if (!handle) {
        OM_LOG(OM_LOG_WARNING, "unable to generate UDP socket for sending to %s:%u", target, port);
        result = OM_ERROR_GENERIC;
    } else {
        OM_LOG(OM_LOG_DEBUG, "created UDP socket for sending to %s:%u", target, port);
        OM_LOG(OM_LOG_DEBUG, "Generate a broadcast request");
        OM_LOG(OM_LOG_DEBUG, "series name '%s', length %lu", header->type, static_cast<unsigned long>(namelength));
        std::memcpy(query, kMagic, 4);
        query[4] = kTypeFindServers;
        putUint32(query + 5, static_cast<uint32_t>(namelength));
        std::memcpy(query + 9, header->type, namelength);
        putInt64(query + 9 + namelength, header->version);
    }
    // The same query is sent up to three times, because a datagram may be lost without notice.
    // Without a handle the loop is skipped and the error set above is what remains.
    for (int pass = 0; handle && pass < kPasses && result == OM_ERROR_NONE; ++pass) {
        OM_LOG(OM_LOG_DEBUG, "sending broadcast query for series + version, length %lu",
               static_cast<unsigned long>(querylength));
        if (om_handle_write(handle, query, querylength) != querylength) {
            OM_LOG(OM_LOG_WARNING, "unable to send broadcast query for series and version");
            result = OM_ERROR_GENERIC;
            break;
        }
        // The deadline is set once for the pass and checked before each read, so a steady stream
        // of useless packets does not prolong the pass.
        om_timeout_set(timeout, lumo2->lanwaitseconds, lumo2->lanwaitmicroseconds);
        for (;;) {
            int seconds = 0;
            unsigned int microseconds = 0;
            if (om_timeout_check(timeout, &seconds, &microseconds) == 1)
                break;
            om_handle_set_read_timeout(handle, seconds, microseconds);
            const size_t got = om_handle_read(handle, buffer, kMaxDatagram);
            // An empty read ends only this pass. `result` stays 0, so the next pass sends the
            // query again.
            if (got == 0) {
                const int error = om_handle_get_error(handle);
                OM_LOG(OM_LOG_WARNING, "om_handle_read() returned error %d (%s)", error, om_error_string(error));
                break;
            }
            OM_LOG(OM_LOG_DEBUG, "got a packet of size %lu", static_cast<unsigned long>(got));
            if (om_lumo2_aborted(lumo2)) {
                result = OM_ERROR_CANCELED;
                break;
            }
            uint32_t ipv4 = 0;
            // A packet whose sender cannot be told is dropped here, since the address is what the
            // session request will be sent to.
            if (senderOf(handle, &ipv4) != OM_ERROR_NONE)
                continue;
            char* cookie = nullptr;
            const int parsed =
                om_lumo2_parse_lanecho_find_servers_response(lumo2, header->type, header->version, buffer, got, &cookie);
            if (parsed != OM_ERROR_NONE) {
                OM_LOG(OM_LOG_WARNING, "processing lanecho find servers response failed, error %d (%s)", parsed,
                       om_error_string(parsed));
                // The flag stays set once a peer has reported version 0, whatever later packets
                // bring. Bad replies never end the pass, as a good one from another peer may still
                // follow.
                trylater = trylater || parsed == OM_ERROR_IN_PROGRESS;
                continue;
            }
            // The parser accepts a cookie of length 0, but a peer without one is not listed.
            if (*cookie == '\0') {
                OM_LOG(OM_LOG_ERROR, "the received cookie is empty, rejecting");
                om_free(cookie);
                continue;
            }
            // Here the limit applies to the hexadecimal text, two characters a byte, so a peer is
            // listed only with a cookie of up to 32 bytes, although readCookie takes 64.
            if (std::strlen(cookie) > kMaxCookie) {
                OM_LOG(OM_LOG_ERROR, "the received cookie length %lu is suspiciously high, rejecting",
                       static_cast<unsigned long>(std::strlen(cookie)));
                om_free(cookie);
                continue;
            }
            // The port stored is the one the query went to, not one taken from the packet; the
            // session request goes to the same port. addServer takes over the cookie even when it
            // fails.
            const long added = addServer(lumo2, list, ipv4, port, cookie, count);
            if (added < 0) {
                result = OM_ERROR_NO_MEMORY;
                break;
            }
            count = static_cast<size_t>(added);
            if (count >= kMaxServers)
                break;
        }
        // Catches an abort during a pass that ended without another packet, since the check inside
        // the loop runs only after a read has brought data.
        if (result == OM_ERROR_NONE && om_lumo2_aborted(lumo2))
            result = OM_ERROR_CANCELED;
        // One usable peer is enough to skip the remaining passes. The current pass still runs to
        // its end, so there may be several peers to choose from.
        if (list->first)
            break;
    }
    if (handle)
        om_handle_destroy(handle);
    om_free(query);
    om_free(buffer);
    om_timeout_destroy(timeout);
    // An abort outweighs any peers found: the list is dropped, and the caller sees only the
    // cancellation.
    if (result == OM_ERROR_CANCELED) {
        om_lumo2_lanecho_servers_destroy(list);
        return result;
    }
    OM_LOG(OM_LOG_DEBUG, "%lu lanecho servers were collected", static_cast<unsigned long>(count));
    // Peers already collected are used even if the pass ended in an error, such as no memory for
    // one more record.
    if (list->first) {
        *servers = list;
        return OM_ERROR_NONE;
    }
    om_lumo2_lanecho_servers_destroy(list);
    // When nobody is usable, a peer that reported version 0 decides the result, ahead of any send
    // or memory error. Silence without an error becomes OM_ERROR_NOT_FOUND.
    if (trylater)
        return OM_ERROR_IN_PROGRESS;
    return result != OM_ERROR_NONE ? result : OM_ERROR_NOT_FOUND;
}

// Opens a session with one peer and, through the reply's parser, downloads from it. There are up
// to three attempts, each sending the same request; if all fail, the result of the last one is
// returned. The server record stays the caller's.
int om_lumo2_download_lanecho_from_server(om_lumo2* lumo2, om_lumo2_lanecho_server* server, om_lumo2_header* header,
                                          om_lumo2_header* local)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(server != NULL);
    OM_ASSERT(header != NULL);
    unsigned char* cookie = nullptr;
    size_t cookielength = 0;
    // The record keeps the cookie as text for the URL, while the packet carries the raw bytes, so
    // it is converted back here.
    int result = om_hex2bin(server->cookie, &cookie, &cookielength);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to convert hexadecimal cookie '%s' into binary, error %d (%s)", server->cookie,
               result, om_error_string(result));
        return result;
    }
    const size_t namelength = std::strlen(header->type);
    // The 21 fixed bytes are the 17 of a query plus 4 for the cookie length. A type of 6
    // characters and a cookie of 16 bytes give 43 bytes: version at offset 15, cookie length at
    // 23, cookie at 27.
    const size_t requestlength = 21 + namelength + cookielength;
    auto* request = static_cast<unsigned char*>(om_malloc(requestlength));
    auto* buffer = static_cast<unsigned char*>(om_malloc(kMaxDatagram));
    if (!request || !buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for unicast session open message (%lu bytes)",
               static_cast<unsigned long>(requestlength));
        om_free(request);
        om_free(buffer);
        om_free(cookie);
        return OM_ERROR_NO_MEMORY;
    }
    std::memcpy(request, kMagic, 4);
    request[4] = kTypeSessionOpen;
    putUint32(request + 5, static_cast<uint32_t>(namelength));
    std::memcpy(request + 9, header->type, namelength);
    putInt64(request + 9 + namelength, header->version);
    putUint32(request + 17 + namelength, static_cast<uint32_t>(cookielength));
    if (cookielength)
        std::memcpy(request + 21 + namelength, cookie, cookielength);
    om_free(cookie);
    om_handle* handle = om_handle_udp_connect(server->address, static_cast<int>(server->port));
    if (!handle) {
        OM_LOG(OM_LOG_WARNING, "unable to generate UDP socket for sending to %s:%u", server->address, server->port);
        result = OM_ERROR_GENERIC;
    }
    for (int attempt = 0; handle && attempt < kSessionAttempts; ++attempt) {
        OM_LOG(OM_LOG_DEBUG, "sending unicast session open, length %lu", static_cast<unsigned long>(requestlength));
        if (om_handle_write(handle, request, requestlength) != requestlength) {
            OM_LOG(OM_LOG_WARNING, "unable to send unicast session open");
            result = OM_ERROR_GENERIC;
            break;
        }
        // Each attempt waits the full time again, unlike a discovery pass, where all reads share
        // one deadline.
        om_handle_set_read_timeout(handle, lumo2->lanwaitseconds, lumo2->lanwaitmicroseconds);
        const size_t got = om_handle_read(handle, buffer, kMaxDatagram);
        if (got == 0) {
            // The read's error becomes the result for now; a later attempt overwrites it.
            result = om_handle_get_error(handle);
            OM_LOG(OM_LOG_WARNING, "om_handle_read() returned error %d (%s)", result, om_error_string(result));
            continue;
        }
        if (om_lumo2_aborted(lumo2)) {
            result = OM_ERROR_CANCELED;
            break;
        }
        uint32_t ipv4 = 0;
        if ((result = senderOf(handle, &ipv4)) != OM_ERROR_NONE)
            continue;
        // The reply has to come from the address that answered the discovery. A packet from
        // elsewhere uses up the attempt, and the request is sent again if any are left.
        if (ipv4 != server->ipv4) {
            OM_LOG(OM_LOG_WARNING, "received packet from unexpected address %u.%u.%u.%u, expected it to be from %u.%u.%u.%u",
                   ipv4 >> 24, (ipv4 >> 16) & 0xff, (ipv4 >> 8) & 0xff, ipv4 & 0xff, server->ipv4 >> 24,
                   (server->ipv4 >> 16) & 0xff, (server->ipv4 >> 8) & 0xff, server->ipv4 & 0xff);
            result = OM_ERROR_IDENTIFIER_MISMATCH;
            continue;
        }
        result = om_lumo2_parse_lanecho_session_open_response(lumo2, header, local, buffer, got, server->cookie,
                                                              server->address);
        // These three results are final for this peer: done, try later, or aborted. After any
        // other, including a failed transfer, a new session is opened while attempts remain.
        if (result == OM_ERROR_NONE || result == OM_ERROR_IN_PROGRESS || result == OM_ERROR_CANCELED)
            break;
        OM_LOG(OM_LOG_WARNING, "processing unicast session open response failed, error %d (%s)", result,
               om_error_string(result));
    }
    if (handle)
        om_handle_destroy(handle);
    om_free(request);
    om_free(buffer);
    return result;
}

// Tries the peers that have the version one after another until one delivers it. `local` is the
// version already stored, or NULL. An error from the search, such as no peer found, is returned as
// it is.
int om_lumo2_download_lanecho(om_lumo2* lumo2, om_lumo2_header* header, om_lumo2_header* local)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    // Missing files are asked for by digest in the peer's URL: a header
    // whose digests are not all SHA-256 texts is not taken to the peers.
    for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file; file = file->next) {
        if (!om_lumo2_digest_text_valid(file->sha256)) {
            OM_LOG(OM_LOG_WARNING, "the digest of '%s' is no SHA-256 text, the version is not asked of LAN peers",
                   file->filename);
            return OM_ERROR_INVALID_ARGUMENT;
        }
    }
    om_list* servers = nullptr;
    int result = om_lumo2_download_lanecho_find_servers(lumo2, header, &servers);
    if (result != OM_ERROR_NONE)
        return result;
    bool trylater = false;
    // The list order is the random one made by addServer, so clients do not all turn to the same
    // peer first. The list is not empty here, so `result` comes from at least one attempt.
    for (auto* server = reinterpret_cast<om_lumo2_lanecho_server*>(servers->first); server; server = server->next) {
        result = om_lumo2_download_lanecho_from_server(lumo2, server, header, local);
        if (result == OM_ERROR_NONE) {
            OM_LOG(10, "Successfully downloaded '%s:%lu' from lanecho server '%s'", header->type,
                   static_cast<unsigned long>(header->version), server->address);
            break;
        }
        // After an abort the peer's own error no longer matters: the result becomes the
        // cancellation, and no further peer is tried.
        if (om_lumo2_aborted(lumo2)) {
            result = OM_ERROR_CANCELED;
            break;
        }
        OM_LOG(OM_LOG_ERROR, "Can not download '%s:%lu' from lanecho server '%s', error %d (%s)", header->type,
               static_cast<unsigned long>(header->version), server->address, result, om_error_string(result));
        trylater = trylater || result == OM_ERROR_IN_PROGRESS;
    }
    om_lumo2_lanecho_servers_destroy(servers);
    // Both HTTP objects are reset on every way out of the loop, after success as well. A failed
    // reset is logged and leaves the download's result unchanged.
    if (om_http_reset(lumo2->http) != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to reset the HTTP context");
    if (om_http_reset(lumo2->lanhttp) != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to reset the Lanecho HTTP context");
    // Without this the last peer's error would decide. If the first peer says try later and the
    // second fails otherwise, the caller still gets OM_ERROR_IN_PROGRESS; success and cancellation
    // are left alone.
    if (result != OM_ERROR_NONE && result != OM_ERROR_CANCELED && trylater)
        result = OM_ERROR_IN_PROGRESS;
    return result;
}
