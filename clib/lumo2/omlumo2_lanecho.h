// Downloads from peers on the local network that hold the same version
// (the "LEC2" protocol): a find-servers query (type 10) to the configured
// address (the IPv4 broadcast address when none is set), replies (type 100)
// carrying a session cookie, a session open (type 20, reply 120) with one
// peer at a time over unicast, then the archive of the files the client
// lacks over HTTP from that peer. Every integer in the datagrams is
// big-endian. Runs only when the LAN client is enabled.
#pragma once

#include "clib/lumo2/omlumo2_internal.h"

#include <cstddef>
#include <cstdint>

// One peer that answered the query.
struct om_lumo2_lanecho_server {
    om_lumo2_lanecho_server* next;
    om_lumo2_lanecho_server* prev;
    char* address;  // "a.b.c.d"
    uint32_t ipv4;  // host order
    uint32_t port;  // the configured port
    char* cookie;   // hexadecimal, at most 64 characters
};

// 0 when a peer delivered the version; 115 when none did and one said to
// try later; 125 aborted; 207 when no peer answered; another code else.
int om_lumo2_download_lanecho(om_lumo2* lumo2, om_lumo2_header* header, om_lumo2_header* local);
// 0 and a non-empty list (release with om_lumo2_lanecho_servers_destroy);
// 115, 125, 202, 207, 22 or 12 and none.
int om_lumo2_download_lanecho_find_servers(om_lumo2* lumo2, om_lumo2_header* header, om_list** servers);
void om_lumo2_lanecho_servers_destroy(om_list* servers);
// The session with one peer and its download.
int om_lumo2_download_lanecho_from_server(om_lumo2* lumo2, om_lumo2_lanecho_server* server, om_lumo2_header* header,
                                          om_lumo2_header* local);
// A find-servers reply: 0 and a new hexadecimal cookie (om_free); 34 too
// short, 36 a series name over 256 bytes, 115 version 0 (try later), 215
// not the reply asked for, 12.
int om_lumo2_parse_lanecho_find_servers_response(om_lumo2* lumo2, const char* series, int64_t version,
                                                 const unsigned char* packet, size_t length, char** cookie);
// A session-open reply, and on success the download from the peer: 0, 34,
// 71 (HTTP port 0), 215, 12, or the download's code.
int om_lumo2_parse_lanecho_session_open_response(om_lumo2* lumo2, om_lumo2_header* header, om_lumo2_header* local,
                                                 const unsigned char* packet, size_t length, const char* cookie,
                                                 const char* address);
// The wait of one discovery pass and of one session reply (3 s); tests
// shorten it.
void om_lumo2_set_lanecho_wait(om_lumo2* lumo2, int seconds, unsigned int microseconds);
