/* Files in a folder tree that another user may change while a program with
 * rights of its own (set-group-ID, say) reads and writes in it, such as a
 * user's download folder. Every step below the tree's base is taken by
 * name from the folder before it, without following a symbolic link: a link
 * planted at any name on the way fails the call (errno ELOOP or ENOTDIR)
 * instead of leading outside the tree, and an entry that is no regular file
 * (a FIFO, a device, a socket) is neither waited on nor read or written.
 *
 * `path` is the base itself or a path below it ("<base>/a/b"); its part
 * below the base may not hold "." or ".." (EINVAL), and a path that does not
 * begin with the base fails with EXDEV. The base is taken as it is given; an
 * empty base is the root folder. Failures return -1 or null with errno set. */
#ifndef OM_OMBENEATH_H
#define OM_OMBENEATH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the missing folders above the file path (the base too); 0 or -1. */
int om_beneath_make_folders(const char* base, const char* path);
/* The regular file at path for binary reading, and its size at the open
 * (`size` may be null). */
FILE* om_beneath_open_read(const char* base, const char* path, int64_t* size);
/* A new, empty regular file at path for binary writing, made in place of
 * whatever entry was there: a file or a link is removed first (a link is
 * never followed, so nothing it names is written), a folder stays and fails
 * the call. The missing folders on the way are made. */
FILE* om_beneath_create(const char* base, const char* path);
/* Removes the entry at path, a link itself and never what it names (a
 * folder fails with EISDIR); 0, or -1 (ENOENT when there is none). */
int om_beneath_delete(const char* base, const char* path);
/* Removes the folder at path with everything in it; links in it are
 * removed, never followed, and so is a link to a folder at path. 0, or -1:
 * ENOENT when nothing is there, ENOTDIR when the entry is no folder (a file,
 * a link to one), which then stays; after another failure part of the tree
 * may be gone. */
int om_beneath_remove_tree(const char* base, const char* path);
/* The whole regular file at path, NUL-terminated after its length (release
 * with om_free), at most `limit` bytes: a larger file fails with EFBIG.
 * `length` may be null. 0, or -1 with null data. */
int om_beneath_load(const char* base, const char* path, size_t limit, void** data, size_t* length);
/* om_beneath_load of path, or of "<path>.bak" when path cannot be opened. */
int om_beneath_load_with_backup(const char* base, const char* path, size_t limit, void** data, size_t* length);
/* Writes "<path>.tmp", flushed to the disk, and renames it over path: a
 * write that fails (a full disk) leaves the earlier file whole. 0 or -1. */
int om_beneath_replace(const char* base, const char* path, const void* data, size_t length);
/* As om_utf8file_data_save_with_backup, inside the tree: "<path>.tmp" is
 * written and flushed to the disk, the file at path becomes "<path>.bak"
 * (an older backup goes first) and the new one takes its name; the renames
 * move entries, links included, without following them. 0 or -1. */
int om_beneath_save_with_backup(const char* base, const char* path, const void* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
