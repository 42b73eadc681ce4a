/* File, directory and status operations on UTF-8 paths. Directory entry
 * names are handed out in composed Unicode form (NFC), whatever form the
 * file system stores them in. */
#ifndef OM_OMUTF8_H
#define OM_OMUTF8_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_utf8dir om_utf8dir;
typedef struct om_utf8stat om_utf8stat;

/* Null path: the current folder. Null when the folder cannot be opened. */
om_utf8dir* om_utf8dir_open(const char* path);
void om_utf8dir_destroy(om_utf8dir* omutf8dir);
/* 0 with a new entry, -1 at the end, or the platform's error number. */
int om_utf8dir_next(om_utf8dir* omutf8dir);
/* The entry's NFC name, owned by the handle until the next step; null on failure. */
const char* om_utf8dir_fetch_name(om_utf8dir* omutf8dir);
/* An allocated copy of that name, or null. */
char* om_utf8dir_copy_name(om_utf8dir* omutf8dir);
/* 1, 0, or -1 on failure; a link to a folder counts as a folder. */
int om_utf8dir_is_directory(om_utf8dir* omutf8dir);
int om_utf8dir_is_symlink(om_utf8dir* omutf8dir);
int64_t om_utf8dir_get_size(om_utf8dir* omutf8dir);
/* 22 when an entry was asked for before a successful step, 0 at the end. */
int om_utf8dir_get_error(om_utf8dir* omutf8dir);
const char* om_utf8dir_separator(void);
/* Removes the tree; symbolic links inside it are unlinked, never followed. */
int om_utf8dir_remove_recursive(const char* path);

int om_utf8file_exists(const char* path);
FILE* om_utf8file_create_binary(const char* path);
FILE* om_utf8file_open_binary(const char* path);
FILE* om_utf8file_create_ascii(const char* path);
FILE* om_utf8file_append_ascii(const char* path);
int om_utf8file_data_save(const char* path, const void* data, size_t datalen);
int om_utf8file_data_load(const char* path, void** data, size_t* datalen);
int om_utf8file_data_save_with_backup(const char* path, const void* data, size_t datalen);
int om_utf8file_data_load_with_backup(const char* path, void** data, size_t* datalen);

/* The platform's mkdir result; permission bits 0777 before the umask. */
int om_utf8mkdir(const char* path);
/* An OM_ERROR_ code, 0 on success or when the folder exists. */
int om_utf8mkdir_recursive(const char* path);
/* Creates the folders above a file path; 0, or -1. */
int om_utf8mkdir_file_path(const char* path);
int om_utf8rename(const char* oldpath, const char* newpath);
int om_utf8rmdir(const char* path);
int om_utf8deletefile(const char* path);

om_utf8stat* om_utf8stat_create(void);
void om_utf8stat_destroy(om_utf8stat* omutf8stat);
/* Status of the path itself (links not followed); 0 or -1. */
int om_utf8stat_lstat(om_utf8stat* omutf8stat, const char* path);
/* 1 or 0, -1 when the context holds no valid result. */
int om_utf8stat_is_directory(const om_utf8stat* omutf8stat);
int om_utf8stat_is_symlink(const om_utf8stat* omutf8stat);
int64_t om_utf8stat_get_size(const om_utf8stat* omutf8stat);

#ifdef __cplusplus
}
#endif

#endif
