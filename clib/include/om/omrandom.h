/* Random numbers from a 1024-byte entropy pool.
 *
 * Operating-system noise ("/dev/urandom", the time, a few "/proc" files,
 * skipped when absent) is folded into the pool and the pool is mixed with
 * SHA-256. A context seeds itself on its first output request and refreshes
 * the pool whenever its 1024 bytes have been handed out. A context belongs to
 * one thread at a time; the process-wide default context (a NULL context) is
 * created once, however many threads ask for it first. */
#ifndef OM_OMRANDOM_H
#define OM_OMRANDOM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_random om_random;

/* A context with a zero, not yet seeded pool, or NULL. */
om_random* om_random_create(void);
void om_random_destroy(om_random* omrandom);
/* Creates the default context unless it exists: 0, or -1 on failure. */
int om_random_init(void);
/* Fills length bytes (0 only seeds); NULL uses the default context.
 * 0, or -1 when the default context cannot be had. */
int om_random_buffer(om_random* omrandom, void* buffer, size_t length);
/* Four random bytes read big-endian; 0xDEADBEEF when none can be had. */
uint32_t om_random_uint(om_random* omrandom);

#ifdef __cplusplus
}
#endif

#endif
