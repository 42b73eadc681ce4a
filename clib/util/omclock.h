/* The monotonic clock behind timeouts and timers. It never jumps when the
 * wall clock is set, so deadlines and elapsed times stay true. Tests put
 * their own clock in its place. */
#ifndef CLIB_UTIL_OMCLOCK_H
#define CLIB_UTIL_OMCLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nanoseconds since an arbitrary fixed point. */
uint64_t om_clock_monotonic_ns(void);

typedef uint64_t (*om_clock_source)(void);
/* Replaces the clock for the whole process; NULL restores CLOCK_MONOTONIC. */
void om_clock_set_monotonic_source(om_clock_source source);

#ifdef __cplusplus
}
#endif

#endif
