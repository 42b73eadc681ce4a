// The update transport's context and what its source files share: the
// channel list, the server protocol's steps, the context-level progress
// functions, the checks on names and URL values, and the two seams that
// tests fill (the clock of the try-later wait, the archive transfer).
#pragma once

#include "clib/lumo2/omlumo2_download.h"
#include "clib/lumo2/omlumo2_header.h"
#include "clib/lumo2/omlumo2_progress.h"
#include "om/omhttp.h"
#include "om/ombeneath.h"
#include "om/omjson.h"
#include "om/omlist.h"
#include "om/omlumo2.h"
#include "om/ommutex.h"
#include "om/omrandom.h"

#include <atomic>
#include <cstdint>
#include <ctime>

// Seconds of the wall clock, as om_time gives them.
typedef time_t (*om_lumo2_time_source)(void);
// Fetches the archive at url (expected size in bytes) from the server
// (source 0) and makes the header's version the local copy: 0, 207 when the
// archive is missing, 115 to try later, 125 aborted, or another failure.
// om_lumo2_download_update_lumo2ar1_url unless a test puts another in.
typedef int (*om_lumo2_archive_transfer)(om_lumo2* lumo2, const char* url, uint32_t source,
                                         om_lumo2_header* header, int64_t size, om_lumo2_header* prevheader);

struct om_lumo2_channel {
    om_lumo2_channel* next;
    om_lumo2_channel* prev;
    char* name;
};

struct om_lumo2_local_update {
    om_lumo2_local_update* next;
    om_lumo2_local_update* prev;
    char* channel;
    int64_t version;       // newest stored, 0: none known
    int64_t trylaterstart; // om_time seconds, 0: no wait running
};

struct om_lumo2 {
    om_http* http;     // requests to the update server
    om_list channels;  // om_lumo2_channel, ascending byte order
    om_http* lanhttp;  // downloads from a peer on the local network
    om_mutex* randommutex;
    om_random* random;
    char* datadir; // never ends with the separator
    om_lumo2_progress* progress;
    int combineddiff;
    char* product;
    char* productversion;
    char* comment;
    char* baseurl; // "http://" or "https://" ... "/"
    // Written by om_lumo2_abort from another thread.
    std::atomic<int> abortflag;
    om_json* updates;
    om_mutex* localupdatesmutex;
    om_list* localupdates; // om_lumo2_local_update, in order of first sight
    int lanenabled;
    char* lantarget;
    uint32_t lanport;
    int64_t trylaterlimit;
    // How long a discovery pass and a session reply are waited for.
    int lanwaitseconds;
    unsigned int lanwaitmicroseconds;
    om_lumo2_time_source now;
    om_lumo2_archive_transfer archivetransfer;
    // Every request's deadline for its whole transfer: this allowance in
    // seconds, plus what the request is declared to bring at the floor rate
    // (bytes a second). Without it a server that sends a byte now and then
    // holds a request, and whatever waits on the update, for ever.
    int requestseconds;
    int64_t floorrate;
};

extern const char kOmLumo2Version[];

// The files and folders of the data folder. The data folder is its user's,
// who may replace any entry in it at any moment, while the process may have
// rights of its own (Tavelo runs set-group-ID): every entry below the data
// folder is reached without following a link, and only regular files are
// read or written (om/ombeneath.h). A file is always made anew, never
// written through an entry that was there.
inline FILE* om_lumo2_open_read(om_lumo2* lumo2, const char* path, int64_t* size)
{
    return om_beneath_open_read(lumo2->datadir, path, size);
}
inline FILE* om_lumo2_create_file(om_lumo2* lumo2, const char* path)
{
    return om_beneath_create(lumo2->datadir, path);
}
inline int om_lumo2_make_folders(om_lumo2* lumo2, const char* path)
{
    return om_beneath_make_folders(lumo2->datadir, path);
}
inline int om_lumo2_delete_file(om_lumo2* lumo2, const char* path)
{
    return om_beneath_delete(lumo2->datadir, path);
}
inline int om_lumo2_remove_tree(om_lumo2* lumo2, const char* path)
{
    return om_beneath_remove_tree(lumo2->datadir, path);
}

// Whether om_lumo2_abort has been called; long loops look between steps.
inline bool om_lumo2_aborted(om_lumo2* lumo2)
{
    return lumo2->abortflag.load() != 0;
}

// Seams: the clock of the try-later wait and the archive transfer.
void om_lumo2_set_time_source(om_lumo2* lumo2, om_lumo2_time_source source);
void om_lumo2_set_archive_transfer(om_lumo2* lumo2, om_lumo2_archive_transfer transfer);
// Seam: the allowance of every request (seconds, 0 or more) and the floor
// rate (bytes a second, 1 or more); both HTTP objects get the allowance.
void om_lumo2_set_transfer_limits(om_lumo2* lumo2, int requestseconds, int64_t floorrate);

// Gives the next requests on `http` their deadline for the whole transfer:
// the allowance, and `declaredbytes` (what a request is to bring as the
// server or the header declared it: the archive's size, a file's; 0 for a
// document) at the floor rate.
void om_lumo2_limit_transfer(om_lumo2* lumo2, om_http* http, int64_t declaredbytes);
// The sum of the sizes of the header's files.
int64_t om_lumo2_header_bytes(const om_lumo2_header* header);

// 0 when the name can be a channel (a folder name: not empty, not "." or
// "..", no "/" and no control byte); else 22, logged.
int om_lumo2_check_channel_name(const char* channel);
// Whether a value may go into a request URL as it is: printable ASCII other
// than the space and ";?#%&" (no escaping happens, so anything else could
// change the request).
bool om_lumo2_url_value_valid(const char* value);
// Whether the text is a SHA-256 digest: 64 hexadecimal digits, nothing else
// (what a file is asked for by, from the server or a LAN peer).
bool om_lumo2_digest_text_valid(const char* digest);

void om_lumo2_reset(om_lumo2* lumo2);
// 0, 17 when already listed, 12.
int om_lumo2_channel_list_add(om_lumo2* lumo2, const char* channel);
bool om_lumo2_channel_list_has(om_lumo2* lumo2, const char* channel);
// Adds the User-Agent line to the server HTTP object.
int om_lumo2_set_user_agent(om_lumo2* lumo2, om_http* http);

int om_lumo2_check_progress(om_lumo2* lumo2);
int om_lumo2_update_progress(om_lumo2* lumo2);
int om_lumo2_http_callback(int64_t done, int64_t total, void* data, om_http_progress* record);
int om_lumo2_progress_callback(int64_t done, int64_t total, void* data, om_http_progress* record);

// The server protocol.
struct om_lumo2_update {
    int64_t version;   // -1 when the entry has none
    char* versiontext;
    const char* cookie; // inside the updates list
};
om_lumo2_update* om_lumo2_fetch_update(om_json* updates, const char* channel);
void om_lumo2_update_destroy(om_lumo2_update* update);
int om_lumo2_check_channel(om_lumo2* lumo2, const char* channel);
int om_lumo2_header_fetch(om_lumo2* lumo2, const char* channel, int64_t version, const char* cookie,
                          om_lumo2_header** header);
int om_lumo2_download_options(om_lumo2* lumo2, const char* channel, int64_t version, const char* cookie,
                              int64_t prevversion, const char* prevcookie, om_json** options, int* retryafter);
int om_lumo2_download_update(om_lumo2* lumo2, om_lumo2_header* header, om_json* options, om_lumo2_header* local);
// A download context for the header: its files counted and summed, their
// verified flags cleared, the progress's update size set; or NULL.
om_lumo2_download* om_lumo2_download_create(om_lumo2* lumo2, om_lumo2_header* header);
void om_lumo2_download_destroy(om_lumo2_download* download);
