/* Directory listings and the status of a path. A listing gives every entry
 * in the platform's order, "." and ".." included, and tells for each whether
 * it is a directory; the status of a path is read without following a final
 * symbolic link, but a link to a directory counts as a directory. */
#ifndef OM_OMDIR_H
#define OM_OMDIR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_dir om_dir;
typedef struct om_statinfo om_statinfo;

/* Opens the directory ("." for null); null on failure, logged unless the
 * directory does not exist. */
om_dir* om_dir_open(const char* path);
/* 0 with a new entry, -1 at the end, or the platform's error number. */
int om_dir_next(om_dir* omdir);
/* The entry's name, owned by the listing until the next step; null (logged)
 * without a current entry. */
const char* om_dir_fetch_name(om_dir* omdir);
/* 1 for a directory or a link to one, 0 for anything else, -1 on failure. */
int om_dir_is_directory(om_dir* omdir);
char om_dir_separator(void);
void om_dir_destroy(om_dir* omdir);

om_statinfo* om_stat_create(void);
/* 0, or -1 when the path cannot be examined. */
int om_stat_lstat(om_statinfo* omstat, const char* path);
/* 1 or 0; -1 without a successful om_stat_lstat. */
int om_stat_is_directory(const om_statinfo* omstat);
void om_stat_destroy(om_statinfo* omstat);

#ifdef __cplusplus
}
#endif

#endif
