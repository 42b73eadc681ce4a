// Directory enumeration. Names reach callers in composed form (NFC); the
// entry's own status and the recursive removal use the name exactly as the
// file system stores it, because on this platform the file system does not
// normalise names: a file stored decomposed is not found under its composed
// name.
#define OM_ASSERT_SOURCE "io/omutf8dir"
#define OM_LOG_SOURCE "io/omutf8dir"
#include "cruntime/io/omutf8stat_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utf8proc.h>

// One open listing and its position. The handle owns `path`, `stream`, `nfcName` and `stat`, which
// om_utf8dir_destroy releases; `entry` belongs to the stream.
struct om_utf8dir {
    char* path; // null for the current folder
    DIR* stream;
    // Non-zero while `entry` is current: zero again after the end of the listing or a read error.
    int entryValid;
    // Points into memory of `stream`; the next readdir or closedir invalidates it.
    struct dirent* entry;
    // Composed name of the current entry, made on the first request and dropped at the next step.
    char* nfcName;
    om_utf8stat* stat;
    int statValid;
    int error;
};

namespace {

// With `noFollow` a folder that has been swapped for a symbolic link is
// refused instead of entered.
om_utf8dir* openDirectory(const char* path, bool noFollow)
{
    // No field is set here, so the flags and the null checks in om_utf8dir_destroy depend on
    // om_cmalloc clearing the memory.
    auto* omutf8dir = static_cast<om_utf8dir*>(om_cmalloc(sizeof(om_utf8dir)));
    if (!omutf8dir) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for directory handle");
        return nullptr;
    }
    if (path) {
        omutf8dir->path = om_strdup(path);
        if (!omutf8dir->path) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for path '%s'", path);
            om_utf8dir_destroy(omutf8dir);
            return nullptr;
        }
    }
    const char* name = path ? path : ".";
    if (noFollow) {
        int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // On success the stream takes over the descriptor and closedir closes it; only after a
        // failure must it be closed here.
        omutf8dir->stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (fd >= 0 && !omutf8dir->stream)
            ::close(fd);
    } else {
        omutf8dir->stream = ::opendir(name);
    }
    if (!omutf8dir->stream) {
        // Kept because logging and cleanup may change errno, which the caller gets back. A missing
        // folder is reported without a warning.
        int error = errno;
        if (error != ENOENT)
            OM_LOG(OM_LOG_WARNING, "unable to open directory '%s', error %d", name, error);
        om_utf8dir_destroy(omutf8dir);
        errno = error;
        return nullptr;
    }
    return omutf8dir;
}

// The current entry's path as stored on disk; allocated.
char* rawEntryPath(const om_utf8dir* omutf8dir)
{
    // Without a path the bare name is enough, as it is relative to the current folder; with path
    // "a" and entry "b" the result is "a/b".
    if (!omutf8dir->path)
        return om_strdup(omutf8dir->entry->d_name);
    return om_strdupf("%s%c%s", omutf8dir->path, '/', omutf8dir->entry->d_name);
}

// Fills the entry's status context once per step; 0, or -1.
int ensureStatus(om_utf8dir* omutf8dir)
{
    if (!omutf8dir->entryValid) {
        OM_LOG(OM_LOG_ERROR, "om_utf8dir_next() has not been successfully called");
        return -1;
    }
    // `statValid` is set only on success: repeated queries for one entry cost one lstat, while a
    // failed one is tried again at the next query.
    if (!omutf8dir->statValid) {
        if (!omutf8dir->stat) {
            omutf8dir->stat = om_utf8stat_create();
            if (!omutf8dir->stat) {
                OM_LOG(OM_LOG_WARNING, "unable to create omutf8stat context");
                return -1;
            }
        }
        char* path = rawEntryPath(omutf8dir);
        if (!path) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for stat path");
            return -1;
        }
        if (om_utf8stat_lstat(omutf8dir->stat, path) == 0)
            omutf8dir->statValid = 1;
        else
            OM_LOG(OM_LOG_WARNING, "unable to stat '%s'", path);
        om_free(path);
    }
    if (!omutf8dir->statValid) {
        OM_LOG(OM_LOG_ERROR, "calling stat() has failed");
        return -1;
    }
    if (!omutf8dir->stat->valid) {
        OM_LOG(OM_LOG_ERROR, "INTERNAL ERROR: stat result was not valid");
        return -1;
    }
    return 0;
}

// Removes the folder's contents and then the folder; links inside are
// unlinked, never entered. 0, or -1.
int removeTree(const char* path)
{
    om_utf8dir* omutf8dir = openDirectory(path, true);
    if (!omutf8dir) {
        OM_LOG(OM_LOG_DEBUG, "unable to open directory %s", path);
        return -1;
    }
    // A failure with one entry does not stop the loop: the others are still removed, but the
    // folder itself is kept and the result is -1.
    bool failed = false;
    for (;;) {
        int step = om_utf8dir_next(omutf8dir);
        if (step == -1)
            break;
        if (step != 0) {
            OM_LOG(OM_LOG_WARNING, "an error occurred reading the directory");
            failed = true;
            break;
        }
        const char* name = omutf8dir->entry->d_name;
        // The listing includes the folder itself and its parent; following ".." would delete
        // outside the tree.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        char* child = rawEntryPath(omutf8dir);
        if (!child) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for path");
            failed = true;
            continue;
        }
        // 1 also for a link to a folder, hence the link test before the recursion. Links to files
        // and broken links count as non-folders and are unlinked in the branch below.
        int isDirectory = om_utf8dir_is_directory(omutf8dir);
        if (isDirectory < 0) {
            failed = true;
        } else if (!isDirectory) {
            OM_LOG(OM_LOG_DEBUG, "om_utf8deletefile(%s)", child);
            if (om_utf8deletefile(child) != 0) {
                OM_LOG(OM_LOG_WARNING, "unable to delete file '%s'", child);
                failed = true;
            }
        } else if (om_utf8dir_is_symlink(omutf8dir) == 1) {
            if (om_utf8deletefile(child) != 0) {
                OM_LOG(OM_LOG_WARNING, "unable to delete symbolic link '%s'", child);
                failed = true;
            }
        } else if (removeTree(child) != 0) {
            failed = true;
        }
        om_free(child);
    }
    // The stream stays open during the recursion, so each level of depth holds one descriptor
    // until its own entries are done.
    om_utf8dir_destroy(omutf8dir);
    if (failed)
        return -1;
    int result = om_utf8rmdir(path);
    if (result != 0)
        OM_LOG(OM_LOG_WARNING, "unable to remove directory '%s', errno %d", path, errno);
    return result;
}

} // namespace

extern "C" {

om_utf8dir* om_utf8dir_open(const char* path)
{
    return openDirectory(path, false);
}

void om_utf8dir_destroy(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    if (omutf8dir->stat)
        om_utf8stat_destroy(omutf8dir->stat);
    om_free(omutf8dir->nfcName);
    if (omutf8dir->stream)
        ::closedir(omutf8dir->stream);
    om_free(omutf8dir->path);
    om_free(omutf8dir);
}

// Moves to the next entry: 0 for an entry, -1 at the end, or the positive errno of a failed read.
// The name from om_utf8dir_fetch_name is released here, so callers must not hold it across a step.
int om_utf8dir_next(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    om_free(omutf8dir->nfcName);
    omutf8dir->nfcName = nullptr;
    omutf8dir->statValid = 0;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must start at 0.
    errno = 0;
    struct dirent* entry = ::readdir(omutf8dir->stream);
    if (!entry) {
        // No entry stays current once the stream has moved past it.
        omutf8dir->entryValid = 0;
        omutf8dir->entry = nullptr;
        if (errno != 0)
            return errno;
        omutf8dir->error = 0;
        return -1;
    }
    omutf8dir->entry = entry;
    omutf8dir->entryValid = 1;
    return 0;
}

// Returns the handle's own copy, valid until the next step or the destroy; null without a current
// entry or when the conversion fails.
const char* om_utf8dir_fetch_name(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    if (!omutf8dir->entryValid) {
        omutf8dir->error = 22;
        OM_LOG(OM_LOG_ERROR, "om_utf8dir_next() has not been successfully called");
        return nullptr;
    }
    if (omutf8dir->nfcName)
        return omutf8dir->nfcName;
    const char* nfd = omutf8dir->entry->d_name;
    OM_ASSERT(nfd != NULL);
    utf8proc_uint8_t* composed = nullptr;
    // UTF8PROC_NULLTERM makes the call read up to the terminator, so the length of 0 is ignored.
    // An "e" followed by U+0301, 3 bytes, becomes U+00E9, 2 bytes. Invalid UTF-8 gives a negative
    // length.
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(nfd), 0, &composed,
                                           static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                                          UTF8PROC_COMPOSE));
    if (length < 0) {
        OM_LOG(OM_LOG_WARNING, "unable to convert NFD string to NFC");
        return nullptr;
    }
    // Sized for the composed text itself: a few characters compose to a
    // longer encoding than their stored form.
    char* name = static_cast<char*>(om_malloc(static_cast<size_t>(length) + 1));
    if (!name) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for NFC string buffer (%lu bytes)",
               static_cast<unsigned long>(length + 1));
        std::free(composed);
        return nullptr;
    }
    // Moved into om_malloc memory because om_free releases `nfcName`, while utf8proc's buffer must
    // go to std::free. The extra byte is the terminator.
    std::memcpy(name, composed, static_cast<size_t>(length) + 1);
    std::free(composed);
    omutf8dir->nfcName = name;
    return name;
}

// The copy belongs to the caller and outlives the next step.
char* om_utf8dir_copy_name(om_utf8dir* omutf8dir)
{
    const char* name = om_utf8dir_fetch_name(omutf8dir);
    return name ? om_strdup(name) : nullptr;
}

// 1, 0, or -1 when there is no current entry or its status cannot be read. A link to a folder
// gives 1.
int om_utf8dir_is_directory(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    return ensureStatus(omutf8dir) == 0 ? om_utf8stat_is_directory(omutf8dir->stat) : -1;
}

int om_utf8dir_is_symlink(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    return ensureStatus(omutf8dir) == 0 ? om_utf8stat_is_symlink(omutf8dir->stat) : -1;
}

int64_t om_utf8dir_get_size(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    return ensureStatus(omutf8dir) == 0 ? om_utf8stat_get_size(omutf8dir->stat) : -1;
}

int om_utf8dir_get_error(om_utf8dir* omutf8dir)
{
    OM_ASSERT(omutf8dir != NULL);
    return omutf8dir->error;
}

const char* om_utf8dir_separator(void)
{
    return "/";
}

// Only a folder or a link to one is accepted; a file, or a link to a file, gives -1 and stays
// untouched.
int om_utf8dir_remove_recursive(const char* path)
{
    OM_ASSERT(path != NULL);
    om_utf8stat* info = om_utf8stat_create();
    if (!info) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omutf8stat context");
        return -1;
    }
    int result = -1;
    if (om_utf8stat_lstat(info, path) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to stat path '%s'", path);
    } else if (om_utf8stat_is_directory(info) != 1) {
        OM_LOG(OM_LOG_WARNING, "path '%s' is not a directory", path);
    } else if (om_utf8stat_is_symlink(info) == 1) {
        // A link to a folder: the link goes, what it points at stays.
        result = om_utf8deletefile(path);
        if (result != 0)
            OM_LOG(OM_LOG_WARNING, "unable to delete '%s'", path);
    } else {
        result = removeTree(path);
    }
    om_utf8stat_destroy(info);
    return result;
}

} // extern "C"
