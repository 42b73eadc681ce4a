/*
 * Prints the failed condition and its place to stderr, flushes it and aborts, so control never
 * returns.
 */
#include "cruntime/util/omassert.h"

#include <cstdio>
#include <cstdlib>

extern "C" void om_assert_fail(const char* condition, const char* function, const char* source, int line)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition, function, source,
                 line);
    std::fflush(stderr);
    std::abort();
}
