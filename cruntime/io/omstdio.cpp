// Formats a printf-style message onto stderr and returns vfprintf's character count, which is
// negative on a failure.
#define OM_ASSERT_SOURCE "io/omstdio"
#include "cruntime/util/omassert.h"
#include "om/omtime.h"

#include <cstdarg>
#include <cstdio>

extern "C" int om_stdio_printf_stderr(const char* format, ...)
{
    OM_ASSERT(format != NULL);
    va_list args;
    va_start(args, format);
    int count = std::vfprintf(stderr, format, args);
    va_end(args);
    return count;
}
