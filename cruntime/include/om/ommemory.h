/* Allocation of the om_ C libraries; everything they hand out is released
 * with om_free.
 *
 * Failure injection: when the environment variable "OMMALLOC_FAILMODE" is
 * set, om_malloc, om_calloc and om_cmalloc fail once for every call stack
 * they have not failed for before, and remember that stack as one line of
 * "ommallocfail.db". Running a test program again and again thus walks every
 * allocation failure path once. The database lives in the folder named by
 * the variable's value when that is a folder, otherwise in the current
 * folder. Without the variable nothing is injected and nothing is written.
 * The mode keeps unlocked state: use it in single-threaded test runs only. */
#ifndef OM_OMMEMORY_H
#define OM_OMMEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* om_malloc(size_t size);
void* om_calloc(size_t count, size_t size);
/* Zeroed memory of `size` bytes. */
void* om_cmalloc(size_t size);
/* A size of 0 is treated as 1, so the result is always a live block. */
void* om_realloc(void* memory, size_t size);
void om_free(void* memory);
/* Frees the failure-injection list; returns null. */
void* om_malloc_uninit(void);

void* om_mallocfail_malloc(size_t size);
void* om_mallocfail_calloc(size_t count, size_t size);
void* om_mallocfail_uninit(void);
/* The current call stack as one allocated text, frames joined with ",". */
char* om_mallocfail_backtrace_stacktrace(void);

#ifdef __cplusplus
}
#endif

#endif
