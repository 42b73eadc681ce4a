// Builds a formatted string of exactly the needed size by formatting twice, first to measure and
// then to write. The caller owns the result.
#define OM_ASSERT_SOURCE "util/omstrdupf"
#include "cruntime/util/omassert.h"
#include "om/ommemory.h"
#include "om/omstring.h"

extern "C" {

char* om_vstrdupf(const char* format, va_list args)
{
    OM_ASSERT(format != NULL);
    va_list measure;
    // The measuring pass uses up its argument list, so the original is saved for the second pass.
    va_copy(measure, args);
    int needlen = om_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needlen < 0)
        return nullptr;
    char* text = static_cast<char*>(om_malloc(static_cast<size_t>(needlen) + 1));
    if (!text)
        return nullptr;
    int count = om_vsnprintf(text, static_cast<size_t>(needlen) + 1, format, args);
    OM_ASSERT(count == needlen);
    return text;
}

char* om_strdupf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = om_vstrdupf(format, args);
    va_end(args);
    return text;
}

} // extern "C"
