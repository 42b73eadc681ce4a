/* System error values mapped to OM_ERROR_ codes as tables of rows, one table
 * per family of system calls. The last row of a table has the system value
 * OM_ERRMAP_OTHER and catches every value the rows above do not name. */
#ifndef CLIB_NET_OMERRMAP_H
#define CLIB_NET_OMERRMAP_H

#include <limits.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OM_ERRMAP_OTHER INT_MIN

typedef struct om_errmap_row {
    int sysvalue;
    int code;
    int level;
    /* printf format taking the system value as its one int, or NULL for
     * no record */
    const char* message;
    /* a second record at the same level, or for the resolver the text of
     * the resolver code; NULL for none */
    const char* detail;
} om_errmap_row;

/* The row for the value: its own, or the table's last. */
const om_errmap_row* om_errmap_find(const om_errmap_row* table, int sysvalue);

/* Writes a record as the file and line the caller names. */
void om_errmap_log(int level, const char* source, int line, const char* format, int value);

/* Finds the row, writes its message and detail records with the value, as
 * the caller's file and line, and returns its code. */
int om_errmap_apply(const om_errmap_row* table, int sysvalue, const char* source, int line);

#ifdef __cplusplus
}
#endif

#endif
