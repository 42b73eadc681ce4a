// The download flow behind om_lumo2_download_latest_utf8: the channel's
// entry in the updates list, its header, the local copy, the download
// options, and the hand-over to the archive transfer, which makes the new
// version the local copy. Also the download context that the archive
// transfer, the verification and the repair work on.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_internal.h"
#include "clib/lumo2/omlumo2_lanecho.h"
#include "clib/lumo2/omlumo2_updates.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/omsha256.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cstring>

namespace {

const char kArchiveMethod[] = "lumo2ar1";

bool isVersionName(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Before a version is fetched, every other version folder of the channel
// but the local copy's goes: each is what a download that broke off left
// for its resume, which only the newest offer could still use. So at most
// one unfinished version is ever kept beside the local copy.
void removeOtherVersions(om_lumo2* lumo2, const om_lumo2_header* header, const om_lumo2_header* local)
{
    const char separator = om_utf8dir_separator()[0];
    char* folder = om_strdupf("%s%c%s", lumo2->datadir, separator, header->type);
    om_utf8dir* dir = folder ? om_utf8dir_open(folder) : nullptr;
    while (dir && om_utf8dir_next(dir) == 0) {
        const char* name = om_utf8dir_fetch_name(dir);
        if (!name || !isVersionName(name) || std::strcmp(name, header->versiontext) == 0 ||
            (local && std::strcmp(name, local->versiontext) == 0))
            continue;
        char* path = om_strdupf("%s%c%s", folder, separator, name);
        if (path && om_lumo2_remove_tree(lumo2, path) == 0)
            OM_LOG(10, "the unfinished version %s was removed", name);
        else if (path)
            OM_LOG(OM_LOG_WARNING, "unable to remove the unfinished version in '%s'", path);
        om_free(path);
    }
    if (dir)
        om_utf8dir_destroy(dir);
    om_free(folder);
}

// The archive named by the options, handed to the archive transfer.
int downloadFromServer(om_lumo2* lumo2, om_lumo2_header* header, om_json* options, om_lumo2_header* local)
{
    const char* id = nullptr;
    if (om_json_fetch_string(options, &id, kArchiveMethod, "id", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch lumo2ar1 id field from options");
        return OM_ERROR_INTERNAL;
    }
    if (!om_lumo2_url_value_valid(id)) {
        OM_LOG(OM_LOG_WARNING, "the archive id holds a character that cannot be sent in a request URL");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    int size = 0;
    if (om_json_fetch_int(options, &size, kArchiveMethod, "size", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch lumo2ar1 size field from options");
        size = 0;
    }
    char* url = om_strdupf("%sf/%s", lumo2->baseurl, id);
    if (!url) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download URL");
        return OM_ERROR_NO_MEMORY;
    }
    OM_LOG(OM_LOG_DEBUG, "id %s", id);
    const int64_t declared = static_cast<int64_t>(size & 0x7fffffff);
    // The archive's transfer may take its declared size at the floor rate;
    // the requests after it are documents again.
    om_lumo2_limit_transfer(lumo2, lumo2->http, declared);
    const int result = lumo2->archivetransfer(lumo2, url, OM_LUMO2_SOURCE_SERVER, header, declared, local);
    om_lumo2_limit_transfer(lumo2, lumo2->http, 0);
    if (result != OM_ERROR_NONE)
        OM_LOG(result == OM_ERROR_CANCELED ? 10 : OM_LOG_WARNING,
               "downloading lumo2ar1 update from '%s' failed, error %d (%s)", url, result, om_error_string(result));
    om_free(url);
    return result;
}

// Steps from the header to the new local copy, for one offered version.
int updateDownload(om_lumo2* lumo2, const char* channel, const om_lumo2_update* update)
{
    om_lumo2_reset(lumo2);
    om_lumo2_header* header = nullptr;
    int result = om_lumo2_header_fetch(lumo2, channel, update->version, update->cookie, &header);
    if (result != OM_ERROR_NONE) {
        OM_LOG(result == OM_ERROR_IN_PROGRESS ? 10 : OM_LOG_WARNING,
               "unable to fetch the header information for channel '%s' version %s, error %d (%s)", channel,
               update->versiontext, result, om_error_string(result));
        return result;
    }
    om_lumo2_header* local = om_lumo2_header_load(lumo2, channel);
    const int64_t prevversion = local ? local->version : -1;
    if (prevversion == update->version) {
        OM_LOG(10, "we already have version %s of the update", update->versiontext);
        om_lumo2_local_updates_set_downloaded_version(lumo2, channel, update->version);
        om_lumo2_header_destroy(local);
        om_lumo2_header_destroy(header);
        return OM_ERROR_EXISTS;
    }
    om_json* options = nullptr;
    // A local copy with a negative version cannot be patched: ask without it.
    const bool withprevious = local && prevversion >= 0;
    result = om_lumo2_download_options(lumo2, channel, update->version, update->cookie,
                                       withprevious ? prevversion : -1, withprevious ? local->cookie : nullptr,
                                       &options, nullptr);
    if (result != OM_ERROR_NONE) {
        OM_LOG(result == OM_ERROR_IN_PROGRESS ? 10 : OM_LOG_WARNING,
               "unable to fetch download options for channel '%s' version %s; error %d (%s)", channel,
               update->versiontext, result, om_error_string(result));
    } else {
        result = om_lumo2_download_update(lumo2, header, options, local);
        om_lumo2_progress_force_next_update(lumo2->progress);
        om_lumo2_update_progress(lumo2);
        if (result == OM_ERROR_NONE)
            om_lumo2_local_updates_set_downloaded_version(lumo2, channel, update->version);
        // A missing archive or file: the server is not ready yet.
        if (result == OM_ERROR_NOT_FOUND)
            result = OM_ERROR_IN_PROGRESS;
        om_json_destroy(options);
    }
    if (local)
        om_lumo2_header_destroy(local);
    om_lumo2_header_destroy(header);
    return result;
}

} // namespace

int om_lumo2_download_update(om_lumo2* lumo2, om_lumo2_header* header, om_json* options, om_lumo2_header* local)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    OM_ASSERT(options != NULL);
    OM_LOG(OM_LOG_DEBUG, "version %s", header->versiontext);
    OM_LOG(OM_LOG_DEBUG, "prevversion %s", local ? local->versiontext : "N/A");
    OM_LOG(10, "downloading %s version %s", header->type, header->versiontext);
    const om_json_node* method = nullptr;
    if (om_json_fetch_node_const(options, &method, kArchiveMethod, NULL) != 0) {
        OM_LOG(OM_LOG_ERROR, "no known packaging method found for %s version %s", header->type, header->versiontext);
        return OM_ERROR_INTERNAL;
    }
    OM_LOG(OM_LOG_DEBUG, "lumo2ar1 available");
    removeOtherVersions(lumo2, header, local);
    int result = OM_ERROR_NOT_FOUND;
    if (lumo2->lanenabled == 1) {
        OM_LOG(9, "lanecho client enabled");
        result = om_lumo2_download_lanecho(lumo2, header, local);
        // Peers still fetching the version: wait for them, but not forever.
        if (result == OM_ERROR_IN_PROGRESS)
            result = om_lumo2_local_updates_handle_lanecho_trylater_response(lumo2, header->type);
        if (result != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "failed to download update using lanecho, error %d (%s)", result,
                   om_error_string(result));
            if (result != OM_ERROR_IN_PROGRESS)
                OM_LOG(9, "trying without lanecho");
            om_lumo2_progress_set_update_size(lumo2->progress, -1);
        }
    }
    // An abort stops the download here rather than in the server's transfer.
    if (result != OM_ERROR_NONE && result != OM_ERROR_IN_PROGRESS && result != OM_ERROR_CANCELED)
        result = downloadFromServer(lumo2, header, options, local);
    if (result == OM_ERROR_CANCELED)
        OM_LOG(10, "downloading update was aborted");
    else if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "downloading update failed: error %d (%s)", result, om_error_string(result));
    return result;
}

om_lumo2_download* om_lumo2_download_create(om_lumo2* lumo2, om_lumo2_header* header)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    auto* download = static_cast<om_lumo2_download*>(om_cmalloc(sizeof(om_lumo2_download)));
    if (!download) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 download context");
        return nullptr;
    }
    download->lumo2 = lumo2;
    download->header = header;
    for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file; file = file->next) {
        OM_LOG(OM_LOG_DEBUG, "file #%lu size %lu", static_cast<unsigned long>(download->filecount),
               static_cast<unsigned long>(file->size));
        ++download->filecount;
        // An unknown size (-1) is added once the content tells it.
        if (file->size != -1)
            download->totalsize += file->size;
        file->verified = 0;
    }
    om_lumo2_progress_set_update_size(lumo2->progress, download->totalsize);
    return download;
}

void om_lumo2_download_destroy(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    om_lumo2_progress_set_update_size(download->lumo2->progress, -1);
    om_lumo2_lumo2ar1_cleanup(download);
    if (download->sha256)
        om_sha256_destroy(download->sha256);
    om_free(download);
}

extern "C" {

int om_lumo2_download_latest_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    int result = om_lumo2_check_channel_name(channel);
    if (result != OM_ERROR_NONE)
        return result;
    if (!om_lumo2_url_value_valid(channel)) {
        OM_LOG(OM_LOG_WARNING, "the channel name holds a character that cannot be sent in a request URL");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    result = om_lumo2_check_channel(lumo2, channel);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "checking channel '%s' failed, error %d (%s)", channel, result,
               om_error_string(result));
        return result;
    }
    if (!lumo2->updates) {
        OM_LOG(OM_LOG_ERROR, "no updates refreshed from the server");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    om_lumo2_update* update = om_lumo2_fetch_update(lumo2->updates, channel);
    if (!update) {
        OM_LOG(OM_LOG_ERROR, "channel '%s' not found", channel);
        return OM_ERROR_NOT_FOUND;
    }
    // An entry without a usable version names nothing to download; the
    // local copy stays as it is.
    if (update->version < 1) {
        OM_LOG(OM_LOG_WARNING, "the server offers no valid version of channel '%s'", channel);
        result = OM_ERROR_SERVER;
    } else {
        result = updateDownload(lumo2, channel, update);
    }
    om_lumo2_update_destroy(update);
    return result;
}

} // extern "C"
