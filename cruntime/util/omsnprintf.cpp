#define OM_ASSERT_SOURCE "util/omsnprintf"
#include "cruntime/util/omassert.h"
#include "om/omstring.h"

#include <cstdio>

extern "C" {

int om_vsnprintf(char* str, size_t size, const char* format, va_list args)
{
    OM_ASSERT(format != NULL);
    OM_ASSERT(str != NULL || size == 0);
    int count = std::vsnprintf(str, size, format, args);
    // Terminate whatever the platform did, so a caller never reads past the buffer.
    if (size > 0)
        str[size - 1] = '\0';
    return count;
}

int om_snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int count = om_vsnprintf(buffer, size, format, args);
    va_end(args);
    return count;
}

} // extern "C"
