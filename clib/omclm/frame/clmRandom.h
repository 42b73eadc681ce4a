/* Where omclm_PrngGetBytes takes its bytes from: the module's generator is
 * installed as the source; tests install their own. Without a source,
 * requests fail with 1011, as they do after an initialisation without
 * self-tests. */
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
