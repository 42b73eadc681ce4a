/* The module's random generator as its other parts see it: a FIPS 186-2
 * style generator whose 32-byte key XKEY is a window sliding through a
 * 960-byte entropy pool. The pool is stirred by chained SHA-1 compressions
 * and folded with operating-system noise; every 20-byte output block is
 * compared with the one before it (a repeat latches the module with error
 * code 2), and the pool is reseeded from the system after every 16384 bytes
 * handed out. Every access to the state happens under the PRNG lock. */
#ifndef OMCLM_RANDOM_CLMPRNG_H
#define OMCLM_RANDOM_CLMPRNG_H

#include "omclm/omclm_random.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CLM_PRNG_POOL_SIZE = 960,
    CLM_PRNG_BLOCK_SIZE = 20,
    CLM_PRNG_POOL_BLOCKS = CLM_PRNG_POOL_SIZE / CLM_PRNG_BLOCK_SIZE
};

typedef struct clmPrngState {
    uint32_t seeded; /* 1 after the first deep seeding */
    unsigned char pool[CLM_PRNG_POOL_SIZE];
    uint32_t xkeyOffset;
    unsigned char x[CLM_PRNG_BLOCK_SIZE]; /* last output block, kept for the continuous test */
    int32_t available;                    /* bytes of x not handed out yet, from 20 - available on */
    uint32_t windowOutputs;               /* outputs made at the current window */
    uint64_t bytesSinceReseed;
    uint64_t deepPollHandle; /* a background seeding job; never started here */
    uint32_t mixPasses;
    uint32_t outputsPerWindow;
    uint32_t xkeyLength;
    uint64_t reseedThreshold;
    pid_t pid; /* process at the last use: a forked child mixes again */
} clmPrngState;

/* Lifecycle, called by the module frame under its own rules. */
int clmPrngInit(void);
int clmPrngFree(void);
void clmPrngReset(int lock);

/* The module's source of random bytes behind omclm_PrngGetBytes: 1011
 * without a generator, 1012 for output made before the first deep seeding,
 * 1013 when the continuous test failed. */
int clmPrngRequest(void* out, int n, int newBlock);

/* Random bytes for padding, salts, IVs and keys: omclm_PrngGetBytes,
 * whose 1012 (an unseeded generator) is accepted only while the module runs
 * its self-tests, as for random big integers. */
int clmRandomBytes(void* out, unsigned n, OmclmCallerRef callerRef);

/* The generator steps; the caller holds the PRNG lock. */
void clmPrngMixPool(clmPrngState* state, int collectNoise);
int clmPrngGenerate(clmPrngState* state, unsigned char* out, int n, int newBlock);
int DeepPRNGSeeding(clmPrngState* state);
void PrngCollectEnvironmentalNoise(clmPrngState* state);
int PrngPoolXorDword(clmPrngState* state, unsigned* offset, unsigned value);
int PrngPoolXorBuffer(clmPrngState* state, unsigned* offset, const char* bytes, unsigned len);
void WaitForSeedingCompletion(clmPrngState* state);
void TerminateDeepPoll(void);

/* Known answer of the G function: 0 or 2007. */
int clmPrng_KAT(void);

/* Seam for tests: the G function (one SHA-1 compression of the zero-padded
 * key window from the standard initial value). Null restores it. */
typedef void (*clmPrngGFunction)(const unsigned char* xkey, unsigned len, unsigned char out[CLM_PRNG_BLOCK_SIZE]);
void clmPrngSetGFunction(clmPrngGFunction g);
void clmPrngStandardG(const unsigned char* xkey, unsigned len, unsigned char out[CLM_PRNG_BLOCK_SIZE]);
/* The G function in use. */
void clmPrngG(const unsigned char* xkey, unsigned len, unsigned char out[CLM_PRNG_BLOCK_SIZE]);

/* Seam for tests: what the mixing folds in as environmental noise (null
 * restores the system's noise). clmPrngCollectNoise runs the one in use. */
typedef void (*clmPrngNoiseCollector)(clmPrngState* state);
void clmPrngSetNoiseCollector(clmPrngNoiseCollector collector);
void clmPrngCollectNoise(clmPrngState* state);

/* The generator state (null without one); tests read it under the PRNG
 * lock. */
clmPrngState* clmPrngCurrentState(void);

#ifdef __cplusplus
}
#endif

#endif
