/* Random bytes from the module's generator. */
#ifndef OMCLM_RANDOM_H
#define OMCLM_RANDOM_H

#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* n random bytes: 0, or 1012 when the generator has not been seeded
 * properly (the bytes are written all the same). n 0 gives 0 at once; a
 * null out with n not 0 gives 1001, a negative n 1002; 1011 without a
 * generator (the module was initialised without self-tests). newBlock 1
 * drops the rest of the current output block and starts from a new one.
 * 1013 when the generator repeated a block: the module is then in its
 * error state until cleanup. */
int omclm_PrngGetBytes(void* out, int n, int newBlock, OmclmCallerRef callerRef);

/* Reseeds the generator from the process table, "/dev/random" and the
 * environment; from then on requests answer 0. 1011 without a generator. */
int omclm_PrngDeepPoll(OmclmCallerRef callerRef);

#ifdef __cplusplus
}
#endif

#endif
