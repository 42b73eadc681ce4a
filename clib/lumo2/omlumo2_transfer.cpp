// The archive transfer: one HTTP request for an archive from the update
// server or a LAN peer, read by the archive reader, then the completion of
// what the archive left out, the header save and the download state (kept
// for a resume, or dropped when it led nowhere).
//
// A version that cannot be completed (its files do not verify from any
// source, the disk has no room for it, or its header cannot be stored)
// leaves nothing of its own behind: only a completed version becomes the
// local copy that later clean-ups keep the channel to, so what it wrote
// would stay on the disk for good. A transfer that broke off keeps what came
// whole, for the resume its stored state allows (the next download of
// another version removes it), and so does one whose archive the server
// does not have yet.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/omsha256.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cerrno>

namespace {

// Removes the version folder of a version that failed for good, its patch
// file and its download state; never the folder of the local copy.
void removeFailedVersion(om_lumo2_download* download)
{
    om_lumo2* lumo2 = download->lumo2;
    const om_lumo2_header* header = download->header;
    if (download->previous && download->previous->version == header->version)
        return;
    const char separator = om_utf8dir_separator()[0];
    char* folder = om_strdupf("%s%c%s%c%s", lumo2->datadir, separator, header->type, separator, header->versiontext);
    char* patch = om_strdupf("%s%c%s%cpatch.bsdiff", lumo2->datadir, separator, header->type, separator);
    if (folder) {
        if (om_lumo2_remove_tree(lumo2, folder) == 0)
            OM_LOG(10, "the files of the failed version %s were removed", header->versiontext);
        else if (errno != ENOENT)
            OM_LOG(OM_LOG_WARNING, "unable to remove the files of the failed version in '%s'", folder);
    }
    if (patch)
        om_lumo2_remove_unverified(lumo2, patch);
    om_free(patch);
    om_free(folder);
    om_lumo2_delete_download_state(download);
}

} // namespace

int om_lumo2_download_update_lumo2ar1_url(om_lumo2* lumo2, const char* url, uint32_t source,
                                          om_lumo2_header* header, int64_t expectedsize,
                                          om_lumo2_header* prevheader)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(url != NULL);
    OM_ASSERT(header != NULL);
    om_http* http = source == OM_LUMO2_SOURCE_LANECHO ? lumo2->lanhttp : lumo2->http;
    OM_LOG(10, "downloading archive '%s'", url);
    int result = om_http_set_url(http, url);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set HTTP URL '%s'", url);
        return result;
    }
    om_lumo2_download* download = om_lumo2_download_create(lumo2, header);
    if (!download) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download context");
        om_http_reset(http);
        return OM_ERROR_NO_MEMORY;
    }
    if (!(download->sha256 = om_sha256_create())) {
        OM_LOG(OM_LOG_WARNING, "unable to create omsha256 context");
        om_lumo2_download_destroy(download);
        om_http_reset(http);
        return OM_ERROR_NO_MEMORY;
    }
    download->http = http;
    download->previous = prevheader;
    download->expectedbytes = expectedsize > 0 ? expectedsize : 0;
    download->announced = download->expectedbytes;
    om_lumo2_lumo2ar1_start(download);
    download->source = source;
    om_lumo2_progress* progress = lumo2->progress;
    om_lumo2_progress_set_download_size(progress, static_cast<uint64_t>(download->expectedbytes));
    om_lumo2_update_progress(lumo2);
    om_http_set_response_body_callback(http, om_lumo2_lumo2ar1_callback, download);
    result = om_lumo2_set_user_agent(lumo2, http);
    int status = 0;
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set User-Agent header");
    } else {
        om_lumo2_progress_reset_update_transferred(progress);
        om_http_set_download_progress_callback(http, om_lumo2_progress_callback, lumo2);
        // Peers never resume: their transfers leave no state.
        if (source == OM_LUMO2_SOURCE_SERVER) {
            const int64_t offset = om_lumo2_resume_from_download_state(download);
            if (offset > 0)
                OM_LOG(10, "start download from position %lu", static_cast<unsigned long>(offset));
        }
        result = om_http_perform(http);
        status = om_http_get_status_code(http);
        om_http_set_download_progress_callback(http, nullptr, nullptr);
        // An entry still open when the request ended did not come whole:
        // its partial file goes (a resumed transfer writes it anew).
        om_lumo2_lumo2ar1_discard(download);
        // An answer without a body never reached the reader's status check.
        if (result == OM_ERROR_NONE && status != 200 && status != 206) {
            OM_LOG(OM_LOG_WARNING, "unexpected HTTP status code %d, expected 200 or 206", status);
            result = OM_ERROR_NOT_FOUND;
        }
        // 214: the reader ended the transfer at an entry that cannot give
        // its file. What the archive did bring is completed first, so that
        // only the rest is fetched singly.
        if (result == OM_ERROR_NONE || result == OM_ERROR_INCOMPLETE) {
            result = om_lumo2_lumo2ar1_check(download);
            if (result != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "checking the missing files returned error %d (%s)", result,
                       om_error_string(result));
        }
        om_lumo2_lumo2ar1_cleanup(download);
        om_lumo2_progress_force_next_update(progress);
        om_lumo2_update_progress(lumo2);
    }
    bool complete = false;
    bool resumable = false;
    if (result == OM_ERROR_INCOMPLETE) {
        om_lumo2_progress_download_complete(progress, static_cast<uint64_t>(download->expectedbytes));
        OM_LOG(OM_LOG_WARNING, "update was incomplete, trying to recover");
        const int missing = om_lumo2_download_missing(download);
        if (missing != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "unable to download missing files, error %d (%s)", missing,
                   om_error_string(missing));
            // An abort and a full disk stay what they are; the rest means
            // the version is not complete.
            result = missing == OM_ERROR_CANCELED || missing == OM_ERROR_NO_SPACE ? missing : OM_ERROR_INCOMPLETE;
        } else {
            complete = true;
        }
    } else if (result != OM_ERROR_NONE) {
        // The state stays as it was when the server has no archive yet, and
        // so do the files an earlier transfer left for it.
        resumable = result != OM_ERROR_NO_SPACE;
        if (result == OM_ERROR_NOT_FOUND && status == 404) {
            OM_LOG(OM_LOG_WARNING, "archive was not present, retrying may help");
        } else if (result == OM_ERROR_NOT_FOUND && status == 503) {
            OM_LOG(10, "server returned HTTP status code 503 (try again later)");
            result = OM_ERROR_IN_PROGRESS;
        } else {
            if (result == OM_ERROR_NOT_FOUND)
                result = OM_ERROR_SERVER;
            if (result != OM_ERROR_CANCELED)
                OM_LOG(OM_LOG_WARNING, "unable to perform the HTTP operation, error %d (%s)", result,
                       om_error_string(result));
            // Without room for the version there is nothing to resume.
            if (download->dropstate || result == OM_ERROR_NO_SPACE)
                om_lumo2_delete_download_state(download);
            else
                om_lumo2_store_download_state(download);
        }
    } else {
        complete = true;
    }
    if (complete) {
        if (download->verifiedcount == download->filecount && download->verifiedbytes == download->totalsize) {
            om_lumo2_delete_intermediate_files(download);
            result = om_lumo2_header_save(lumo2, header);
            if (result != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "unable to save the header, error %d (%s)", result, om_error_string(result));
            else
                om_lumo2_delete_download_state(download);
        } else {
            OM_LOG(OM_LOG_WARNING, "download succeeded but the update is still incomplete");
            result = OM_ERROR_INCOMPLETE;
        }
    }
    if (result != OM_ERROR_NONE && !resumable)
        removeFailedVersion(download);
    const int reset = om_http_reset(http);
    if (reset != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to reset the HTTP context, error %d (%s)", reset, om_error_string(reset));
    om_lumo2_download_destroy(download);
    return result;
}
