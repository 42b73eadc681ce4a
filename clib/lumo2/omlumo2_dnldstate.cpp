// The download state of a channel ("dnld_state.json" in its folder): what a
// broken server transfer leaves so that the next attempt of the same
// version from the same server resumes after the last complete archive
// entry with a range request; and the transport's intermediate files.
//
// The state is a small JSON object: "version", "prevversion" (only with a
// previous version), "handled" (the resume offset) and "contenturl" (the
// server base URL), written whole or not at all. A LAN peer transfer never
// stores one.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
// Keeps a small JSON record of how far an archive transfer got and turns it back into a range
// request. Storing, loading and deleting build the same path from the header's type, so a channel
// has one record at a time. The resume step loads it, compares it with the download in hand and,
// on a match, adds the header line and moves the byte counters; a failed load or a mismatch means
// the whole archive. Separately, the temporary files of a transfer are cleared in two passes,
// first by the header's records, then by a scan of the version folder.
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omdir.h"
#include "om/omerror.h"
#include "om/omfile.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cerrno>
#include <cstring>

namespace {

// This prefix alone marks a file as intermediate, both in the header's records and on the disk, so
// a file that must survive the cleanup cannot have a name starting with it.
const char kTempPrefix[] = "omlumo2_tempfile_";
const size_t kStateLimit = 64 << 10;

bool isTempName(const char* name)
{
    // sizeof counts the closing NUL, so one is taken off: 18 bytes become the 17 characters
    // compared. With the NUL included, just the bare prefix would match and no longer name.
    return std::strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) == 0;
}

} // namespace

// Fills all three fields of state only when it returns OM_ERROR_NONE; after another result some
// may be set and others not, so the caller must not use them. A missing file gives
// OM_ERROR_NOT_FOUND, while an unreadable or unfitting one gives OM_ERROR_GENERIC.
int om_lumo2_load_download_state(om_lumo2_download* download, om_lumo2_download_state* state)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(state != NULL);
    om_lumo2* lumo2 = download->lumo2;
    char* path = om_lumo2_dnldstate_name(lumo2, download->header->type);
    if (!path)
        return OM_ERROR_NO_MEMORY;
    void* text = nullptr;
    // Cleared first, so that an ENOENT left by an earlier call is not taken for a missing state
    // file.
    errno = 0;
    // Its four members take far less; a larger file is none of ours.
    const int loaded = om_beneath_load(lumo2->datadir, path, kStateLimit, &text, nullptr);
    // Saved at once, because freeing the path may change errno before it is looked at.
    const int error = errno;
    om_free(path);
    if (loaded != 0)
        return error == ENOENT ? OM_ERROR_NOT_FOUND : OM_ERROR_GENERIC;
    om_json* document = om_json_create();
    if (!document) {
        om_free(text);
        OM_LOG(OM_LOG_WARNING, "unable to create omjson context");
        return OM_ERROR_NO_MEMORY;
    }
    int result = OM_ERROR_NONE;
    const char* contenturl = nullptr;
    int handled = 0;
    if (om_json_parse(document, static_cast<const char*>(text)) != 0) {
        OM_LOG(OM_LOG_WARNING, "parsing json download state failed");
        result = OM_ERROR_GENERIC;
    } else if (om_json_fetch_string(document, &contenturl, "contenturl", NULL) == 0 &&
               (!lumo2->baseurl || std::strcmp(contenturl, lumo2->baseurl) != 0)) {
        OM_LOG(10, "download state content URLs differ, no resume");
        result = OM_ERROR_GENERIC;
    } else if (om_json_fetch_int64(document, &state->version, "version", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch version field from download state");
        result = OM_ERROR_GENERIC;
    } else {
        // The store step leaves this member out when there is no previous version, so its absence
        // is no error. It becomes 0, the same value the resume step uses for a download without a
        // previous header.
        if (om_json_fetch_int64(document, &state->prevversion, "prevversion", NULL) != 0) {
            OM_LOG(OM_LOG_DEBUG, "no previous version in download state");
            state->prevversion = 0;
        }
        // A missing or negative offset does not fail the load: it becomes 0, which the resume step
        // then refuses as nothing to skip.
        if (om_json_fetch_int(document, &handled, "handled", NULL) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to fetch handled field from download state");
            handled = 0;
        } else if (handled < 0) {
            OM_LOG(OM_LOG_ERROR, "amount of handled bytes %d is negative", handled);
            handled = 0;
        }
        state->handled = handled;
    }
    om_json_destroy(document);
    om_free(text);
    return result;
}

// Adds the key first and then gives it a value, so a failure in the second step leaves the key in
// the object. The store step then gives up the whole document instead of writing it.
int om_lumo2_json_store_integer(om_json* json, om_json_node* object, const char* key, int64_t value)
{
    OM_ASSERT(json != NULL);
    OM_ASSERT(object != NULL);
    OM_ASSERT(key != NULL);
    om_json_node* node = om_json_node_object_add(json, object, key);
    if (!node) {
        OM_LOG(OM_LOG_WARNING, "unable to add key \"%s\" to JSON object", key);
        return OM_ERROR_NO_MEMORY;
    }
    const int result = om_json_node_set_integer(json, node, value);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to set value for key \"%s\", error %d (%s)", key, result,
               om_error_string(result));
    return result;
}

// One result runs through all the steps: each later step starts only while it is still
// OM_ERROR_NONE, and every path after the JSON context exists ends in the same cleanup. Path and
// text start as null for that reason.
int om_lumo2_store_download_state(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    if (download->source == OM_LUMO2_SOURCE_LANECHO)
        return OM_ERROR_NONE;
    om_lumo2* lumo2 = download->lumo2;
    om_json* json = om_json_create();
    if (!json) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for JSON context");
        return OM_ERROR_NO_MEMORY;
    }
    om_json_node* root = nullptr;
    // The root has to become an object before the fetch below, which names no key and so yields
    // the root node that the members are added to.
    int result = om_json_node_set_object(json, nullptr);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set JSON object, error %d (%s)", result, om_error_string(result));
    } else if (om_json_fetch_node(json, &root, NULL) != 0) {
        OM_LOG(OM_LOG_ERROR, "unable to fetch JSON object node");
        result = OM_ERROR_INTERNAL;
    } else if ((result = om_lumo2_json_store_integer(json, root, "version", download->header->version)) !=
               OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set version, error %d (%s)", result, om_error_string(result));
    } else if (download->previous &&
               (result = om_lumo2_json_store_integer(json, root, "prevversion", download->previous->version)) !=
                   OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set previous version, error %d (%s)", result, om_error_string(result));
    } else if ((result = om_lumo2_json_store_integer(json, root, "handled", download->handled)) != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set handled bytes, error %d (%s)", result, om_error_string(result));
    } else if (lumo2->baseurl) {
        om_json_node* url = om_json_node_object_add(json, root, "contenturl");
        if (!url) {
            OM_LOG(OM_LOG_WARNING, "unable to add \"contenturl\" to JSON object");
            result = OM_ERROR_NO_MEMORY;
        } else {
            const int set = om_json_node_set_string(json, url, lumo2->baseurl);
            if (set != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "unable to set value for \"contenturl\", error %d (%s)", set,
                       om_error_string(set));
        }
    }
    char* path = nullptr;
    char* text = nullptr;
    // The name is built inside the condition, so after an earlier failure it is not built at all
    // and path stays null.
    if (result == OM_ERROR_NONE && !(path = om_lumo2_dnldstate_name(lumo2, download->header->type))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download state file name");
        result = OM_ERROR_NO_MEMORY;
    }
    // The folders come before the write, which needs the channel's folder to be there.
    if (result == OM_ERROR_NONE && om_lumo2_make_folders(lumo2, path) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to create directory path for file '%s'", path);
        result = OM_ERROR_WRITE;
    }
    if (result == OM_ERROR_NONE && !(text = om_json_output(json))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory to render JSON output");
        result = OM_ERROR_NO_MEMORY;
    }
    // Through "<name>.tmp" and a rename: a write that fails (a full disk)
    // leaves the earlier state whole.
    if (result == OM_ERROR_NONE && om_beneath_replace(lumo2->datadir, path, text, std::strlen(text)) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to store resume information in file %s", path);
        result = OM_ERROR_WRITE;
    }
    if (result == OM_ERROR_NONE)
        OM_LOG(10, "resume information stored in '%s'", path);
    om_free(text);
    om_free(path);
    om_json_destroy(json);
    return result;
}

// Returns nothing: a failure is only logged, and the caller goes on with the old state file
// possibly still in place.
void om_lumo2_delete_download_state(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    char* path = om_lumo2_dnldstate_name(download->lumo2, download->header->type);
    if (!path) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download state file name");
        return;
    }
    // A file that is already gone is the wanted outcome, so ENOENT is not logged. errno is read
    // directly after the call, before anything else can change it.
    if (om_lumo2_delete_file(download->lumo2, path) != 0 && errno != ENOENT)
        OM_LOG(OM_LOG_WARNING, "unable to delete download state file '%s'", path);
    om_free(path);
}

// The HTTP context, the previous header and the expected size must be set before this call, since
// it reads or changes all three. A return of 0 leaves the counters untouched, and the transfer
// starts at the first byte.
int64_t om_lumo2_resume_from_download_state(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    om_lumo2_download_state state{0, 0, 0};
    if (om_lumo2_load_download_state(download, &state) != OM_ERROR_NONE)
        return 0;
    const int64_t prevversion = download->previous ? download->previous->version : 0;
    // The previous version has to match too, because the archive may hold patches against it and
    // an offset into one archive means nothing in another. For example, a state with version 7 and
    // previous version 5 is refused when version 7 is now fetched without a local copy, as 5 is
    // not 0.
    if (state.version != download->header->version || state.prevversion != prevversion || state.handled <= 0)
        return 0;
    // The range has no end, so it asks for everything from the offset on: 400 handled bytes give
    // "Range: bytes=400-".
    char* line = om_strdupf("Range: bytes=%lld-", static_cast<long long>(state.handled));
    if (!line) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for range header");
        return 0;
    }
    const int added = om_http_add_header(download->http, line);
    om_free(line);
    if (added != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "failed to add range header");
        return 0;
    }
    // The counters move only once the header line is in the request; otherwise they would describe
    // a partial transfer while the server sends the whole archive.
    download->handled = state.handled;
    download->resumedfrom = state.handled;
    // With 1000 bytes expected and 400 handled, 600 remain. An offset at or past the expected size
    // gives 0 rather than a negative count.
    download->expectedbytes = download->expectedbytes > state.handled ? download->expectedbytes - state.handled : 0;
    return state.handled;
}

// The result is always NULL and the download is left unchanged, so a caller has to read NULL as a
// refusal of the content, not as a lack of memory.
om_lumo2_file* om_lumo2_add_intermediate_file(om_lumo2_download* download, const char* sha256)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(sha256 != NULL);
    // Content that is no file of the header is never taken in.
    OM_LOG(OM_LOG_ERROR, "Skip sha256:%s content because combined diff. updates are not allowed", sha256);
    return nullptr;
}

// Looks only among the header's own records, as om_lumo2_add_intermediate_file adds none; NULL
// means the digest is not listed there.
om_lumo2_file* om_lumo2_fetch_intermediate_file(om_lumo2_download* download, const char* sha256)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(sha256 != NULL);
    om_lumo2_file* file = om_lumo2_header_fetch_file(download->header, sha256);
    if (file)
        OM_LOG(OM_LOG_DEBUG, "Found file with sha256:%s", sha256);
    else
        OM_LOG(OM_LOG_ERROR, "Cannot find file with sha256:%s", sha256);
    return file;
}

// The first pass drops the matching records from the header together with their files. The second
// scans the folder for files that have no record or that the first pass could not delete. Failures
// are logged and do not stop the rest of the work, except when the folder cannot be named or
// opened.
void om_lumo2_delete_intermediate_files(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    om_lumo2* lumo2 = download->lumo2;
    om_lumo2_header* header = download->header;
    // The list holds plain entries, and the casts here and at the removal rely on the links
    // standing at the start of each file record.
    for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file;) {
        // Read before the record may be destroyed, since the loop could not go on from freed
        // memory.
        auto* next = file->next;
        if (isTempName(file->filename)) {
            char* path = om_lumo2_file_path(lumo2, header, file);
            if (!path) {
                OM_LOG(OM_LOG_WARNING,
                       "Cannot remove intermediate file '%s' due to memory allocation failure in om_lumo2_file_path()",
                       file->filename);
            } else {
                if (om_lumo2_delete_file(lumo2, path) != 0)
                    OM_LOG(OM_LOG_WARNING,
                           "Cannot remove intermediate file, om_utf8deletefile('%s') failed with error %d", path,
                           errno);
                else
                    OM_LOG(OM_LOG_DEBUG, "Removed intermediate file '%s'", path);
                om_free(path);
            }
            // The record goes even when its file could not be deleted. It has to leave the list
            // before it is destroyed, or the list would keep a pointer to freed memory.
            om_list_remove(&header->files, reinterpret_cast<om_list_entry*>(file));
            om_lumo2_file_destroy(file);
        }
        file = next;
    }
    const char separator = om_utf8dir_separator()[0];
    // The version's own folder: type "news" and version text "12" give "news" and then "12" below
    // the data folder.
    char* folder = om_strdupf("%s%c%s%c%s", lumo2->datadir, separator, header->type, separator, header->versiontext);
    if (!folder) {
        OM_LOG(OM_LOG_WARNING, "Cannot build 'pathname' to find and delete intermediate files");
        return;
    }
    om_dir* dir = om_dir_open(folder);
    if (!dir) {
        OM_LOG(OM_LOG_WARNING, "Cannot find and delete intermediate files, om_dir_open('%s') failed", folder);
        om_free(folder);
        return;
    }
    while (om_dir_next(dir) == 0) {
        const char* name = om_dir_fetch_name(dir);
        // Directories are passed over even when their name has the prefix, and so are the
        // version's regular files, whose names lack it.
        if (!name || om_dir_is_directory(dir) != 0 || !isTempName(name))
            continue;
        char* path = om_strdupf("%s%c%s", folder, separator, name);
        if (!path) {
            OM_LOG(OM_LOG_WARNING, "Cannot remove intermediate file '%s' due to memory allocation failure in om_strdupf()",
                   name);
            // Only this one file is left behind; the scan goes on with the next name.
            continue;
        }
        if (om_lumo2_delete_file(lumo2, path) != 0)
            OM_LOG(OM_LOG_WARNING, "Cannot remove intermediate file, om_utf8deletefile('%s') failed with error %d", path,
                   errno);
        else
            OM_LOG(OM_LOG_DEBUG, "Removed intermediate file '%s'", path);
        om_free(path);
    }
    om_dir_destroy(dir);
    om_free(folder);
}
