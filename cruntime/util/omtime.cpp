// Thin layer over the platform's time functions; the local time conversion asserts both pointers.
#define OM_ASSERT_SOURCE "util/omtime"
#include "cruntime/util/omassert.h"
#include "om/omtime.h"

extern "C" {

time_t om_time(time_t* out)
{
    return time(out);
}

struct tm* om_localtime_r(const time_t* timep, struct tm* result)
{
    OM_ASSERT(timep);
    OM_ASSERT(result);
    return localtime_r(timep, result);
}

} // extern "C"
