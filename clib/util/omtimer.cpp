// A stopwatch on the monotonic clock. The clock already counts nanoseconds,
// so the tick ratio is 1/1; it stays a field so the conversion reads as on
// any tick counter.
#define OM_ASSERT_SOURCE "util/omtimer"
#include "om/omtimer.h"

#include "clib/util/omclock.h"
#include "cruntime/util/omassert.h"
#include "om/ommemory.h"

// The total runs from start to split, both taken from the clock; numer / denom turns their
// difference into nanoseconds.
struct om_timer {
    uint64_t start;
    uint64_t split;
    uint32_t numer;
    uint32_t denom;
};

extern "C" {

om_timer* om_timer_create(void)
{
    auto* omtimer = static_cast<om_timer*>(om_cmalloc(sizeof(om_timer)));
    if (!omtimer)
        return nullptr;
    omtimer->numer = 1;
    omtimer->denom = 1;
    om_timer_start(omtimer);
    return omtimer;
}

// Setting split as well makes the total zero until om_timer_split is called.
void om_timer_start(om_timer* omtimer)
{
    OM_ASSERT(omtimer != NULL);
    omtimer->start = om_clock_monotonic_ns();
    omtimer->split = omtimer->start;
}

// Does not stop or restart the timer: a later call replaces split, and the total still counts from
// start.
void om_timer_split(om_timer* omtimer)
{
    OM_ASSERT(omtimer != NULL);
    omtimer->split = om_clock_monotonic_ns();
}

// Reports the span up to the last split, not up to now. Each output pointer may be NULL.
void om_timer_gettotal(const om_timer* omtimer, uint64_t amount, int* secondsptr, unsigned int* microsecondsptr,
                       double* rateptr)
{
    OM_ASSERT(omtimer != NULL);
    const uint64_t ns = (omtimer->split - omtimer->start) * omtimer->numer / omtimer->denom;
    // The mask keeps the seconds within a non-negative int.
    const int seconds = static_cast<int>((ns / 1000000000u) & 0x7fffffffu);
    // 2500000999 ns gives 2 s and 500000 us; the last 999 ns are dropped.
    const unsigned int microseconds = static_cast<unsigned int>((ns % 1000000000u) / 1000u);
    if (secondsptr)
        *secondsptr = seconds;
    if (microsecondsptr)
        *microsecondsptr = microseconds;
    // The amount per second: 1000 in 2.5 s gives 400.
    if (rateptr)
        *rateptr = static_cast<double>(amount) / (seconds + microseconds / 1000000.0);
}

void om_timer_destroy(om_timer* omtimer)
{
    OM_ASSERT(omtimer != NULL);
    om_free(omtimer);
}

} // extern "C"
