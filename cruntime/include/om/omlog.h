/* The C log: each message goes to up to five sinks (a caller's callback, a
 * log file, standard output, standard error and syslog), each with its own
 * switch and level threshold. Levels run from 0 to 16, smaller is more
 * severe; a sink writes a message when its threshold is at least the
 * message's level. Every function taking a record accepts null for the
 * process-wide default record.
 *
 * Without om_log_init_threaded nothing is locked and the log must be used
 * from one thread. */
#ifndef OM_OMLOG_H
#define OM_OMLOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_log om_log_t;

/* (message, its length, level, time in seconds, user data); non-zero is a failure. */
typedef int (*om_log_callback_t)(const char* message, size_t length, int level, time_t seconds, void* userdata);

#define OM_LOG_LEVEL_MAX 16

int om_log_init(void);
int om_log_init_threaded(void);
void om_log_uninit(void);

om_log_t* om_log_create(void);
void om_log_destroy(om_log_t* omlog);

/* 0, or -1 for a level outside 0 to 16. */
int om_log_syslog_map(om_log_t* omlog, int level, int priority);

void om_log_callback_set(om_log_t* omlog, om_log_callback_t callback, void* userdata);
void om_log_callback_enable(om_log_t* omlog);
void om_log_callback_disable(om_log_t* omlog);
void om_log_callback_set_level(om_log_t* omlog, int level);

/* Copies the name; an open file is closed and reopened on the next write.
 * Without a name the file is "omdefault.log" in the current folder. */
int om_log_logfile_set_name(om_log_t* omlog, const char* name);
void om_log_logfile_set_filehandle(om_log_t* omlog, FILE* file);
void om_log_logfile_enable(om_log_t* omlog);
void om_log_logfile_disable(om_log_t* omlog);
void om_log_logfile_set_level(om_log_t* omlog, int level);
int om_log_logfile_recreate(om_log_t* omlog);

void om_log_stdout_enable(om_log_t* omlog);
void om_log_stdout_disable(om_log_t* omlog);
void om_log_stdout_set_level(om_log_t* omlog, int level);
void om_log_stderr_enable(om_log_t* omlog);
void om_log_stderr_disable(om_log_t* omlog);
void om_log_stderr_set_level(om_log_t* omlog, int level);
void om_log_syslog_enable(om_log_t* omlog);
void om_log_syslog_disable(om_log_t* omlog);
void om_log_syslog_set_level(om_log_t* omlog, int level);
void om_log_syslog_set_facility(om_log_t* omlog, int facility);

/* 0 when every selected sink succeeded, else -1. */
int om_log(om_log_t* omlog, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* As om_log, without the time stamp. */
int om_log_raw(om_log_t* omlog, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* As om_log, with the prefix "<source>:<line>[<level>]". */
int om_log_macro(om_log_t* omlog, int level, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void om_log_macro_mutex_lock(void);
void om_log_macro_mutex_unlock(void);
void om_log_macro_set_values(om_log_t* omlog, int level, const char* source, int line);
int om_log_macro_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* One message with the caller's source name and line, to the default record.
 * A file sets OM_LOG_SOURCE to its short name before using it. */
#ifndef OM_LOG_SOURCE
#define OM_LOG_SOURCE __FILE__
#endif
#define OM_LOG(level, ...)                                                  \
    do {                                                                    \
        om_log_macro_mutex_lock();                                          \
        om_log_macro_set_values(NULL, (level), OM_LOG_SOURCE, __LINE__);    \
        om_log_macro_format(__VA_ARGS__);                                   \
        om_log_macro_mutex_unlock();                                        \
    } while (0)

#define OM_LOG_ERROR 6
#define OM_LOG_WARNING 7
#define OM_LOG_DEBUG 13

#ifdef __cplusplus
}
#endif

#endif
