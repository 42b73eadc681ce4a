// Decimal text to a signed 64-bit integer with explicit range checks: the
// digits are gathered unsigned and the sign applied once they are known to
// fit.
#define OM_ASSERT_SOURCE "util/omstrtoi64"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omutil.h"

#include <cctype>

extern "C" int om_strtoi64(const char* str, int64_t* out)
{
    OM_ASSERT(str != NULL);
    OM_ASSERT(out != NULL);
    *out = 0;
    const char* at = str;
    while (std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    if (*at < '0' || *at > '9')
        return OM_ERROR_INVALID_SYNTAX;
    uint64_t magnitude = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        if (magnitude > (UINT64_MAX - digit) / 10)
            return OM_ERROR_OUT_OF_RANGE;
        magnitude = magnitude * 10 + digit;
    }
    const int result = *at == '\0' ? OM_ERROR_NONE : OM_ERROR_INCOMPLETE;
    if (negative ? magnitude > uint64_t(INT64_MAX) + 1 : magnitude > uint64_t(INT64_MAX))
        return OM_ERROR_OUT_OF_RANGE;
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return result;
}
