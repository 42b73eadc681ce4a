// Directory listing: entries in the platform's order with their names as
// stored; the status of an entry is read once, on the first question about
// it.
#define OM_ASSERT_SOURCE "io/omdir"
#define OM_LOG_SOURCE "io/omdir"
#include "clib/io/omstat_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omdir.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cerrno>
#include <dirent.h>

// A failed om_dir_open() hands the half-built object to om_dir_destroy(), which tests stat and
// stream, so the allocation has to come back zeroed.
struct om_dir {
    char* path; // null: the working directory
    DIR* stream;
    int entryValid;
    // Points into storage of the stream: the next readdir() may overwrite it and closedir() ends
    // its life.
    struct dirent* entry;
    int statValid;
    // Created on the first status question and reused for later entries; statValid, not this
    // pointer, tells whether it describes the current one.
    om_statinfo* stat;
};

namespace {

// Reads the current entry's status unless already read; 0, or -1 (logged).
int readStatus(om_dir* omdir)
{
    if (omdir->statValid)
        return 0;
    const char* name = om_dir_fetch_name(omdir);
    if (!name) {
        OM_LOG(OM_LOG_ERROR, "unable to fetch the entry name");
        return -1;
    }
    if (!omdir->stat) {
        omdir->stat = om_stat_create();
        if (!omdir->stat) {
            OM_LOG(OM_LOG_WARNING, "unable to create omstat context");
            return -1;
        }
    }
    char* built = nullptr;
    if (omdir->path) {
        // Path "/a" and name "b" give "/a/b". Without a path the bare name is used, so the working
        // directory must still be the one that was opened.
        built = om_strdupf("%s%c%s", omdir->path, om_dir_separator(), name);
        if (!built) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for stat path");
            return -1;
        }
    }
    const char* path = built ? built : name;
    int result = 0;
    if (om_stat_lstat(omdir->stat, path) == 0) {
        // A failed status call leaves this at 0, so the next question about the same entry tries
        // again.
        omdir->statValid = 1;
    } else {
        OM_LOG(OM_LOG_WARNING, "unable to stat '%s'", path);
        result = -1;
    }
    om_free(built);
    return result;
}

} // namespace

extern "C" {

om_dir* om_dir_open(const char* path)
{
    auto* omdir = static_cast<om_dir*>(om_cmalloc(sizeof(om_dir)));
    if (!omdir) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for directory handle");
        return nullptr;
    }
    if (path) {
        omdir->path = om_strdup(path);
        if (!omdir->path) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for path '%s'", path);
            om_dir_destroy(omdir);
            return nullptr;
        }
    }
    const char* name = path ? path : ".";
    omdir->stream = ::opendir(name);
    if (!omdir->stream) {
        // Logging and om_dir_destroy() may change errno, so it is kept here and put back for the
        // caller, who can then tell a missing directory from other failures.
        const int error = errno;
        // A missing directory is an expected answer, not a failure.
        if (error != ENOENT)
            OM_LOG(OM_LOG_WARNING, "unable to open directory '%s', error %d", name, error);
        om_dir_destroy(omdir);
        errno = error;
        return nullptr;
    }
    return omdir;
}

// Gives 0 when there is an entry, -1 at the end of the directory and the errno value when reading
// fails.
int om_dir_next(om_dir* omdir)
{
    OM_ASSERT(omdir != NULL);
    omdir->statValid = 0;
    // readdir() returns null both at the end and on failure; errno tells them apart only if it was
    // cleared first.
    errno = 0;
    omdir->entry = ::readdir(omdir->stream);
    omdir->entryValid = omdir->entry != nullptr;
    if (omdir->entry)
        return 0;
    return errno != 0 ? errno : -1;
}

// The name lives inside the current entry, so a caller who needs it after the next om_dir_next()
// or om_dir_destroy() must copy it.
const char* om_dir_fetch_name(om_dir* omdir)
{
    OM_ASSERT(omdir != NULL);
    if (omdir->entryValid != 1) {
        OM_LOG(OM_LOG_ERROR, "om_dir_next() has not been successfully called");
        return nullptr;
    }
    return omdir->entry->d_name;
}

// A negative answer means unknown, so a plain test for non-zero would take a failure for a
// directory.
int om_dir_is_directory(om_dir* omdir)
{
    OM_ASSERT(omdir != NULL);
    if (omdir->entryValid != 1) {
        OM_LOG(OM_LOG_ERROR, "om_dir_next() has not been successfully called");
        return -1;
    }
    if (readStatus(omdir) != 0) {
        OM_LOG(OM_LOG_ERROR, "calling stat() has failed");
        return -1;
    }
    const int result = om_stat_is_directory(omdir->stat);
    if (result < 0)
        OM_LOG(OM_LOG_ERROR, "INTERNAL ERROR: stat result was not valid");
    return result;
}

char om_dir_separator(void)
{
    return '/';
}

void om_dir_destroy(om_dir* omdir)
{
    OM_ASSERT(omdir != NULL);
    if (omdir->stat)
        om_stat_destroy(omdir->stat);
    if (omdir->stream)
        ::closedir(omdir->stream);
    om_free(omdir->path);
    om_free(omdir);
}

} // extern "C"
