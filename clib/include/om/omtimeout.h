/* A deadline that network waits consult.
 *
 * A timeout is (seconds, microseconds below 1000000); negative seconds mean
 * no deadline. Each check consumes the time since the previous set or check,
 * measured on the monotonic clock, so setting the wall clock neither expires
 * nor stretches a deadline. A timeout never set, or once expired, stays
 * expired. */
#ifndef OM_OMTIMEOUT_H
#define OM_OMTIMEOUT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_timeout om_timeout;

om_timeout* om_timeout_create(void);
void om_timeout_set(om_timeout* omtimeout, int seconds, unsigned int microseconds);
/* -1 without a deadline (reporting -1 seconds and 0 microseconds), 1 when
 * expired, 0 otherwise; the time left goes to the optional outputs. */
int om_timeout_check(om_timeout* omtimeout, int* secondsleftptr, unsigned int* microsecondsleftptr);
void om_timeout_destroy(om_timeout* omtimeout);

#ifdef __cplusplus
}
#endif

#endif
