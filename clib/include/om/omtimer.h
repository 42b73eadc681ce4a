/* A monotonic stopwatch: started at creation, split whenever progress is
 * reported, read as the time from start to split and the rate of an amount
 * over it. */
#ifndef OM_OMTIMER_H
#define OM_OMTIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_timer om_timer;

/* A started timer, or NULL. */
om_timer* om_timer_create(void);
void om_timer_start(om_timer* omtimer);
void om_timer_split(om_timer* omtimer);
/* Time from start to split as whole seconds (low 31 bits) and microseconds,
 * and amount per second over it; each output only when its pointer is given.
 * A zero time gives an infinite or undefined rate. */
void om_timer_gettotal(const om_timer* omtimer, uint64_t amount, int* secondsptr, unsigned int* microsecondsptr,
                       double* rateptr);
void om_timer_destroy(om_timer* omtimer);

#ifdef __cplusplus
}
#endif

#endif
