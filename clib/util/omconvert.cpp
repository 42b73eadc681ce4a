// Range-limited number conversions, 64-bit integers as decimal text and a
// copy of a memory block.
#define OM_ASSERT_SOURCE "util/omconvert"
#include "cruntime/util/omassert.h"
#include "om/ommemory.h"
#include "om/omutil.h"

#include <cmath>
#include <cstring>

extern "C" {

unsigned int om_limit_max_unsigned_int(void)
{
    return 4294967295u;
}

size_t om_limit_max_size_t(void)
{
    return static_cast<size_t>(-1);
}

int om_convert_uint_from_size_t_and_limit(unsigned int* destptr, size_t src)
{
    OM_ASSERT(destptr != NULL);
    if (src > om_limit_max_unsigned_int()) {
        *destptr = om_limit_max_unsigned_int();
        return 1;
    }
    *destptr = static_cast<unsigned int>(src);
    return 0;
}

int64_t om_convert_i64_from_double_round(double value)
{
    // Converting a double beyond the 64-bit range is undefined in C; such
    // values saturate instead.
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    const double rounded = value >= 0 ? value + 0.5 : value - 0.5;
    if (rounded >= 9223372036854775808.0)
        return INT64_MAX;
    if (rounded <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(rounded);
}

void om_convert_cstr_from_custr(const char** destptr, const unsigned char* src)
{
    OM_ASSERT(destptr != NULL);
    *destptr = reinterpret_cast<const char*>(src);
}

char* om_i64tostr(int64_t value)
{
    char digits[24];
    char* at = digits + sizeof digits;
    *--at = '\0';
    // Negated as unsigned, so the most negative value has its digits too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    const size_t size = static_cast<size_t>(digits + sizeof digits - at);
    auto* text = static_cast<char*>(om_malloc(size));
    if (text)
        std::memcpy(text, at, size);
    return text;
}

void* om_memdup(const void* memory, size_t len)
{
    OM_ASSERT(memory != NULL);
    void* copy = om_malloc(len ? len : 1);
    if (copy && len)
        std::memcpy(copy, memory, len);
    return copy;
}

} // extern "C"
