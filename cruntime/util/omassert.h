// Assertions of the C runtime: a failed one is a programming error (a null
// pointer where one is required, an impossible count) and stops the process
// with the failed condition, the function, the library's source name and the
// line, so the report points at the caller's mistake.
#pragma once

extern "C" [[noreturn]] void om_assert_fail(const char* condition, const char* function, const char* source, int line);

// Each source file defines OM_ASSERT_SOURCE ("io/omfile", ...) first.
#define OM_ASSERT(condition) \
    ((condition) ? (void)0 : om_assert_fail(#condition, __func__, OM_ASSERT_SOURCE, __LINE__))
