/* Heap and wiping primitives of the crypto module. Every block the module
 * hands out or uses for secrets comes from clmMalloc and goes back through
 * omclm_free, so one seam (clmSetAllocator) lets tests fail allocations and
 * look at a block's bytes as it is released. */
#ifndef OMCLM_FRAME_CLMMEMORY_H
#define OMCLM_FRAME_CLMMEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* clmMalloc(size_t size);
void* clmCalloc(size_t count, size_t size);

/* Clears len bytes in a way the optimiser may not drop: the last clearing of
 * every block that held secrets before it is released. */
void clmSecureZero(void* p, size_t len);

/* 1 when the len bytes at a and b are equal, in a time that depends only on
 * len: MACs, digests and other secrets are compared with it. */
int clmConstTimeEqual(const void* a, const void* b, size_t len);

typedef void* (*clmAllocFunction)(size_t size);
typedef void (*clmReleaseFunction)(void* p);
/* Replaces the allocator; null restores malloc and free. */
void clmSetAllocator(clmAllocFunction allocate, clmReleaseFunction release);

#ifdef __cplusplus
}
#endif

#endif
