/*
 * Turns a system error value into an OM_ERROR_ code and up to two log records, by walking a table
 * from the top until the value or the closing row matches.
 */
#include "clib/net/omerrmap.h"

#include "om/omlog.h"

extern "C" {

const om_errmap_row* om_errmap_find(const om_errmap_row* table, int sysvalue)
{
    const om_errmap_row* row = table;
    // Nothing else bounds the walk, so the table must end with an OM_ERRMAP_OTHER row.
    while (row->sysvalue != sysvalue && row->sysvalue != OM_ERRMAP_OTHER)
        ++row;
    return row;
}

void om_errmap_log(int level, const char* source, int line, const char* format, int value)
{
    // Source position and text are set by two calls, so the lock spans both to keep them one
    // record.
    om_log_macro_mutex_lock();
    om_log_macro_set_values(nullptr, level, source, line);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The formats are the tables' own constant texts, each taking one int.
    om_log_macro_format(format, value);
#pragma GCC diagnostic pop
    om_log_macro_mutex_unlock();
}

int om_errmap_apply(const om_errmap_row* table, int sysvalue, const char* source, int line)
{
    const om_errmap_row* row = om_errmap_find(table, sysvalue);
    if (row->message)
        om_errmap_log(row->level, source, line, row->message, sysvalue);
    if (row->detail)
        om_errmap_log(row->level, source, line, row->detail, sysvalue);
    return row->code;
}

} // extern "C"
