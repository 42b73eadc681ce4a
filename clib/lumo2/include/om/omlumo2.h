/* The update transport: keeps a local copy of the newest version of update
 * channels, fetched from the update server.
 *
 * One context per updater: create it, set the data directory, the server's
 * base URL ("http://" or "https://"), the User-Agent product and the
 * progress callback; then refresh the updates list, check a channel and
 * download its latest version into
 * <data directory>/<channel>/<version>/, with the channel's "header.json"
 * describing the local copy. A channel name is a folder name: it may not be
 * empty, ".", "..", hold a "/" or a control byte; channel names and the
 * server's values that go into request URLs may hold only printable ASCII
 * other than the space and ";?#%&".
 *
 * A context is used by one thread at a time; om_lumo2_abort may come from
 * another thread while an operation runs, which then ends with 125. The
 * progress callback runs on the operation's thread at most once a second;
 * a non-zero answer aborts the operation. Codes are OM_ERROR_ values. */
#ifndef OM_OMLUMO2_H
#define OM_OMLUMO2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_lumo2 om_lumo2;

/* (bytes processed, bytes in all or -1, user data); non-zero aborts. */
typedef int (*om_lumo2_progress_cb)(uint64_t done, int64_t total, void* userdata);

om_lumo2* om_lumo2_create(void);
void om_lumo2_destroy(om_lumo2* lumo2);
/* Process-wide clean-up after the last context is destroyed. */
void om_lumo2_uninit(void);
/* 0, or -1 when memory runs out. Trailing "/" are removed. */
int om_lumo2_set_datadir_utf8(om_lumo2* lumo2, const char* directory);
/* 22 unless the URL begins with "http://" or "https://"; a "/" is added
 * when it does not end with one. */
int om_lumo2_set_url_utf8(om_lumo2* lumo2, const char* url);
/* TLS connections to the server trust the system's certificate store. */
void om_lumo2_enable_system_ca(om_lumo2* lumo2);
/* The User-Agent gets " product[/version][ (comment)]"; 22 for a version
 * or comment without a product. */
int om_lumo2_append_user_agent_utf8(om_lumo2* lumo2, const char* product, const char* version, const char* comment);
void om_lumo2_set_progress_callback(om_lumo2* lumo2, om_lumo2_progress_cb callback, void* userdata);
/* The LAN client: when enabled is 1, a download first asks peers on the
 * local network for the version, at the IPv4 address (dotted decimal; NULL:
 * the broadcast address 255.255.255.255) and UDP port 1..65535. Disabled
 * at creation. 22 for another address or port, 12. */
int om_lumo2_set_lanecho_utf8(om_lumo2* lumo2, int enabled, const char* address, uint32_t port);
void om_lumo2_abort(om_lumo2* lumo2);
/* Fetches the updates list of the known channels. */
int om_lumo2_refresh(om_lumo2* lumo2);
/* The offered version when it differs from the local copy's, 0 when the
 * local copy has it, -1 on failure. Adds the channel to the known ones. */
int32_t om_lumo2_update_check_utf8(om_lumo2* lumo2, const char* channel);
/* 0 downloaded; 17 already there; 115 try again later; 207 channel not
 * offered; 211 the server's answer does not fit; 22 no updates list. */
int om_lumo2_download_latest_utf8(om_lumo2* lumo2, const char* channel);
/* The local copy's version; -1 without a readable header, -2 when its
 * version is below 1 or beyond 32 bits. */
int32_t om_lumo2_get_version_utf8(om_lumo2* lumo2, const char* channel);
/* The local copy's folder (release with om_lumo2_free), or NULL. */
char* om_lumo2_fetch_path_utf8(om_lumo2* lumo2, const char* channel);
/* Removes the channel's other versions; 207 without a local version. */
int om_lumo2_clean_up_channel_utf8(om_lumo2* lumo2, const char* channel);
/* Drops the local copy's version, for a caller whose own checks refused
 * what the last download made the local copy (a signature that does not
 * verify, say): its folder goes, and the local copy before it, when its
 * folder is still there, is the local copy again; otherwise the channel is
 * left without one. 0; 207 without a local copy. */
int om_lumo2_revert_channel_utf8(om_lumo2* lumo2, const char* channel);
/* Checks every file of the local copy and fetches the broken ones again. */
int om_lumo2_verify_and_repair_utf8(om_lumo2* lumo2, const char* channel);
void om_lumo2_free(void* pointer);

#ifdef __cplusplus
}
#endif

#endif
