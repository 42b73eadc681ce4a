// A deadline: remaining time plus the moment of the last set or check. Each
// check takes off the time since that moment. The moment comes from the
// monotonic clock: on the wall clock a clock change would expire or stretch
// every network deadline at once.
#define OM_ASSERT_SOURCE "util/omtimeout"
#include "om/omtimeout.h"

#include "clib/util/omclock.h"
#include "cruntime/util/omassert.h"
#include "om/ommemory.h"

#include <cstdint>

struct om_timeout {
    int64_t refseconds;
    int64_t refmicroseconds;
    int64_t secondsleft; // -1: no deadline
    int microsecondsleft;
};

namespace {

void now(int64_t* seconds, int64_t* microseconds)
{
    const uint64_t ns = om_clock_monotonic_ns();
    *seconds = static_cast<int64_t>(ns / 1000000000u);
    *microseconds = static_cast<int64_t>((ns % 1000000000u) / 1000u);
}

} // namespace

extern "C" {

om_timeout* om_timeout_create(void)
{
    return static_cast<om_timeout*>(om_cmalloc(sizeof(om_timeout)));
}

void om_timeout_set(om_timeout* omtimeout, int seconds, unsigned int microseconds)
{
    OM_ASSERT(omtimeout != NULL);
    OM_ASSERT(microseconds < 1000000);
    if (seconds < 0) {
        omtimeout->secondsleft = -1;
        omtimeout->microsecondsleft = 0;
        return;
    }
    omtimeout->secondsleft = seconds;
    omtimeout->microsecondsleft = static_cast<int>(microseconds);
    now(&omtimeout->refseconds, &omtimeout->refmicroseconds);
}

int om_timeout_check(om_timeout* omtimeout, int* secondsleftptr, unsigned int* microsecondsleftptr)
{
    OM_ASSERT(omtimeout != NULL);
    if (omtimeout->secondsleft < 0) {
        if (secondsleftptr)
            *secondsleftptr = -1;
        if (microsecondsleftptr)
            *microsecondsleftptr = 0;
        return -1;
    }
    int64_t seconds;
    int64_t microseconds;
    now(&seconds, &microseconds);
    int64_t elapsedseconds = seconds - omtimeout->refseconds;
    int64_t elapsedmicroseconds = microseconds - omtimeout->refmicroseconds;
    if (elapsedmicroseconds < 0) {
        elapsedmicroseconds += 1000000;
        --elapsedseconds;
    }
    int result = 0;
    // A clock that went back (only an injected one can) leaves the time left
    // as it was.
    if (elapsedseconds >= 0) {
        if (elapsedseconds > omtimeout->secondsleft ||
            (elapsedseconds == omtimeout->secondsleft && elapsedmicroseconds >= omtimeout->microsecondsleft)) {
            omtimeout->secondsleft = 0;
            omtimeout->microsecondsleft = 0;
            result = 1;
        } else {
            omtimeout->secondsleft -= elapsedseconds;
            int64_t left = omtimeout->microsecondsleft - elapsedmicroseconds;
            if (left < 0) {
                left += 1000000;
                --omtimeout->secondsleft;
            }
            omtimeout->microsecondsleft = static_cast<int>(left);
        }
    }
    omtimeout->refseconds = seconds;
    omtimeout->refmicroseconds = microseconds;
    if (secondsleftptr)
        *secondsleftptr = static_cast<int>(omtimeout->secondsleft);
    if (microsecondsleftptr)
        *microsecondsleftptr = static_cast<unsigned int>(omtimeout->microsecondsleft);
    return result;
}

void om_timeout_destroy(om_timeout* omtimeout)
{
    OM_ASSERT(omtimeout != NULL);
    om_free(omtimeout);
}

} // extern "C"
