/* Time and standard-error printing. */
#ifndef OM_OMTIME_H
#define OM_OMTIME_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds since the epoch; also stored in *out when out is not null. */
time_t om_time(time_t* out);
/* Broken-down local time of *timep in *result; both are required. */
struct tm* om_localtime_r(const time_t* timep, struct tm* result);
/* Characters written to standard error. */
int om_stdio_printf_stderr(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
