/* Seam for tests: a source that omclm_PrngGetBytes serves from in place of
 * the module's generator (after the same argument and state checks), so a
 * test can make random numbers reproducible or have the generator answer a
 * chosen code. Null restores the generator. */
#ifndef OMCLM_FRAME_CLMRANDOM_H
#define OMCLM_FRAME_CLMRANDOM_H

#include "omclm/omclm_random.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*clmRandomSource)(void* out, int n, int newBlock, OmclmCallerRef callerRef);
void clmSetRandomSource(clmRandomSource source);

#ifdef __cplusplus
}
#endif

#endif
