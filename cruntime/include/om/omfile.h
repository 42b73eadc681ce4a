/* Buffered files with fixed open modes, 64-bit seeking, whole-file save and
 * load, and a crash-safe save that keeps a backup copy. Handles are closed
 * with om_file_close; loaded data is released with om_free. */
#ifndef OM_OMFILE_H
#define OM_OMFILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE* om_file_create_binary(const char* filename); /* "wb" */
FILE* om_file_open_binary(const char* filename);   /* "rb" */
FILE* om_file_update_binary(const char* filename); /* "rb+" */
FILE* om_file_create_ascii(const char* filename);  /* "w" */
FILE* om_file_open_ascii(const char* filename);    /* "r" */
FILE* om_file_append_ascii(const char* filename);  /* "a" */

FILE* om_file_get_stdin(void);
FILE* om_file_get_stdout(void);
FILE* om_file_get_stderr(void);

/* 1 when the path exists, 0 when no such entry exists, -1 on any other error. */
int om_file_exists(const char* path);
size_t om_file_read(FILE* file, void* buffer, size_t length);
size_t om_file_write(FILE* file, const void* data, size_t length);
/* Writes straight to the file's descriptor, after what stdio holds for it:
 * a buffered write that fails shows only at a later flush or at the close,
 * which a writer that never stops never reaches. The count written; when it
 * is short, errno says why (ENOSPC: the disk is full). */
size_t om_file_write_through(FILE* file, const void* data, size_t length);
char* om_file_fgets(char* buffer, int size, FILE* file);
int om_file_fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int om_file_feof(FILE* file);
int om_file_ferror(FILE* file);
int om_file_seek(FILE* file, long offset, int whence);
int om_file_seek64(FILE* file, int64_t offset, int whence);
int om_file_seek_forwards_64(FILE* file, uint64_t distance);
int om_file_seek_backwards_64(FILE* file, uint64_t distance);
int om_file_close(FILE* file);
/* Length in bytes, or -1; the position is kept. */
int64_t om_file_get_length(FILE* file);

/* 0, or -1 when the file cannot be created or not all bytes were written. */
int om_file_data_save(const char* filename, const void* data, size_t datalen);
/* 0 with the data (NUL-terminated after its length), or -1 with null data
 * and length 0. `datalen` may be null. */
int om_file_data_load(const char* filename, void** data, size_t* datalen);
/* Writes "<file>.tmp", flushes it to the disk, keeps the previous file as
 * "<file>.bak" and renames the new one into place: after a crash at any
 * point om_file_data_load_with_backup reads the old or the new content. */
int om_file_data_save_with_backup(const char* filename, const void* data, size_t datalen);
/* Loads the file, or its backup when the file cannot be opened. */
int om_file_data_load_with_backup(const char* filename, void** data, size_t* datalen);

int om_deletefile(const char* filename);
int om_rename(const char* oldpath, const char* newpath);

#ifdef __cplusplus
}
#endif

#endif
