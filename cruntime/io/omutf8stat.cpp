// Reads a path's status into a reusable context from which the query functions then answer.
// om_utf8stat_lstat must succeed first: after a failed call `valid` is 0 and the queries return
// -1.
#define OM_ASSERT_SOURCE "io/omutf8stat"
#include "cruntime/io/omutf8stat_internal.h"
#include "cruntime/util/omassert.h"
#include "om/ommemory.h"

extern "C" {

om_utf8stat* om_utf8stat_create(void)
{
    return static_cast<om_utf8stat*>(om_cmalloc(sizeof(om_utf8stat)));
}

void om_utf8stat_destroy(om_utf8stat* omutf8stat)
{
    OM_ASSERT(omutf8stat != NULL);
    om_free(omutf8stat);
}

int om_utf8stat_lstat(om_utf8stat* omutf8stat, const char* path)
{
    OM_ASSERT(omutf8stat != NULL);
    OM_ASSERT(path != NULL);
    omutf8stat->valid = ::lstat(path, &omutf8stat->info) == 0;
    omutf8stat->isDirectory = 0;
    if (!omutf8stat->valid)
        return -1;
    if (S_ISDIR(omutf8stat->info.st_mode)) {
        omutf8stat->isDirectory = 1;
    } else if (S_ISLNK(omutf8stat->info.st_mode)) {
        // The link's own status stays in `info`; its target is only asked whether it is a folder.
        // A broken link counts as no folder.
        struct stat target;
        omutf8stat->isDirectory = ::stat(path, &target) == 0 && S_ISDIR(target.st_mode);
    }
    return 0;
}

int om_utf8stat_is_directory(const om_utf8stat* omutf8stat)
{
    OM_ASSERT(omutf8stat != NULL);
    return omutf8stat->valid ? (omutf8stat->isDirectory ? 1 : 0) : -1;
}

int om_utf8stat_is_symlink(const om_utf8stat* omutf8stat)
{
    OM_ASSERT(omutf8stat != NULL);
    return omutf8stat->valid ? (S_ISLNK(omutf8stat->info.st_mode) ? 1 : 0) : -1;
}

// For a link, the size of the link itself.
int64_t om_utf8stat_get_size(const om_utf8stat* omutf8stat)
{
    OM_ASSERT(omutf8stat != NULL);
    return omutf8stat->valid ? static_cast<int64_t>(omutf8stat->info.st_size) : -1;
}

} // extern "C"
