// The generator's lifecycle and output: creation with its priming block,
// release, the reset of the fatal-error latch, block generation with fork
// detection, the continuous test, the key update and the reseeding, and the
// deep poll the module initialisation asks for.
//
// The state pointer and everything behind it are read and written under the
// PRNG lock only; the module creates that lock before the generator and
// deletes it after the generator is gone.
#include "clib/omclm/random/clmPrng.h"

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/ModuleContext.h"
#include "clib/omclm/frame/clmMemory.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

clmPrngState* gState = nullptr; // under the PRNG lock

struct PrngLock {
    PrngLock() { AcquirePRNGSyncObj(); }
    ~PrngLock() { ReleasePRNGSyncObj(); }
    PrngLock(const PrngLock&) = delete;
    PrngLock& operator=(const PrngLock&) = delete;
};

void releaseState(clmPrngState* state)
{
    omclm_OverwriteMemory(state, sizeof *state, 1, nullptr, 0);
    clmSecureZero(state, sizeof *state);
    omclm_free(state);
}

// XKEY = (XKEY + X + 1) mod 2^(8 * xkeyLength), written back big-endian
// over the window.
int updateKey(clmPrngState* state)
{
    using clm::bigint::Temp;
    Temp xkey, x;
    unsigned char* window = state->pool + state->xkeyOffset;
    uint32_t size = state->xkeyLength;
    int result = omclm_BigIntFromBuffer(xkey.get(), window, &size, 0, 0, 0);
    size = CLM_PRNG_BLOCK_SIZE;
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntFromBuffer(x.get(), state->x, &size, 0, 0, 0);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntAdd(xkey.get(), x.get(), xkey.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntAddUInt(xkey.get(), 1, xkey.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModPowerOfTwo(xkey.get(), 8 * state->xkeyLength, xkey.get());
    if (result == OMCLM_SUCCESS) {
        size = state->xkeyLength;
        result = omclm_BigIntToBuffer(xkey.get(), window, &size, nullptr, 0, 0, 1);
    }
    if (result == OMCLM_ERR_NO_MEMORY || result == OMCLM_SUCCESS)
        return result;
    return OMCLM_ERR_INTERNAL;
}

// The next block X' of the current window, checked against X.
int nextBlock(clmPrngState* state, bool* noiseCollected)
{
    if (state->windowOutputs >= state->outputsPerWindow) {
        state->xkeyOffset += state->xkeyLength;
        if (state->xkeyOffset + state->xkeyLength > CLM_PRNG_POOL_SIZE) {
            clmPrngMixPool(state, *noiseCollected ? 0 : 1);
            *noiseCollected = true;
        } else {
            state->windowOutputs = 0;
        }
    } else if (state->windowOutputs != 0) {
        int result = updateKey(state);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    unsigned char next[CLM_PRNG_BLOCK_SIZE];
    clmPrngG(state->pool + state->xkeyOffset, state->xkeyLength, next);
    if (std::memcmp(next, state->x, sizeof next) == 0) {
        clmSecureZero(next, sizeof next);
        clmSetFatalError(2, nullptr);
        return OMCLM_ERR_PRNG_FAILURE;
    }
    std::memcpy(state->x, next, sizeof next);
    clmSecureZero(next, sizeof next);
    ++state->windowOutputs;
    state->available = CLM_PRNG_BLOCK_SIZE;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

clmPrngState* clmPrngCurrentState(void)
{
    return gState;
}

int clmPrngInit(void)
{
    PrngLock lock;
    if (gState)
        return OMCLM_ERR_EXISTS;
    auto* state = static_cast<clmPrngState*>(clmMalloc(sizeof(clmPrngState)));
    if (!state)
        return OMCLM_ERR_NO_MEMORY;
    // The pool starts from zeros: the noise is folded into known bytes, not
    // into whatever the heap held before.
    std::memset(state, 0, sizeof *state);
    state->pid = ::getpid();
    state->mixPasses = 2;
    state->outputsPerWindow = 2;
    state->xkeyLength = 32;
    state->reseedThreshold = 16384;
    state->deepPollHandle = 0;
    clmPrngMixPool(state, 1);
    // The first block only gives the continuous test something to compare
    // with.
    unsigned char scratch[CLM_PRNG_BLOCK_SIZE];
    int result = clmPrngGenerate(state, scratch, sizeof scratch, 0);
    clmSecureZero(scratch, sizeof scratch);
    if (result != OMCLM_SUCCESS) {
        releaseState(state);
        return result;
    }
    state->bytesSinceReseed = 0;
    gState = state;
    return OMCLM_SUCCESS;
}

int clmPrngFree(void)
{
    PrngLock lock;
    if (!gState)
        return OMCLM_SUCCESS;
    if (gState->deepPollHandle != 0)
        TerminateDeepPoll();
    releaseState(gState);
    gState = nullptr;
    return OMCLM_SUCCESS;
}

void clmPrngReset(int lock)
{
    if (lock)
        AcquirePRNGSyncObj();
    if (gState) {
        if (omclm_GetErrorCode(nullptr) != 0)
            clmSecureZero(gState->pool, sizeof gState->pool);
        else
            clmPrngMixPool(gState, 1);
        omclm_OverwriteMemory(gState->x, sizeof gState->x, 1, nullptr, 0);
        gState->available = 0;
    }
    if (lock)
        ReleasePRNGSyncObj();
}

int clmPrngGenerate(clmPrngState* state, unsigned char* out, int n, int newBlock)
{
    bool noiseCollected = false;
    const pid_t pid = ::getpid();
    if (pid != state->pid) {
        // A forked child must not repeat its parent's stream.
        state->pid = pid;
        clmPrngMixPool(state, 1);
        state->available = 0;
        state->windowOutputs = state->outputsPerWindow;
        noiseCollected = true;
    } else if (newBlock != 0) {
        state->available = 0;
        state->windowOutputs = state->outputsPerWindow;
    }
    int written = 0;
    while (written < n) {
        if (state->available == 0) {
            int result = nextBlock(state, &noiseCollected);
            if (result != OMCLM_SUCCESS)
                return result;
        }
        const int count = std::min(state->available, n - written);
        std::memcpy(out + written, state->x + CLM_PRNG_BLOCK_SIZE - state->available, static_cast<size_t>(count));
        state->available -= count;
        written += count;
    }
    state->bytesSinceReseed += static_cast<uint64_t>(n);
    if (state->bytesSinceReseed >= state->reseedThreshold) {
        state->bytesSinceReseed = 0;
        DeepPRNGSeeding(state);
    }
    return OMCLM_SUCCESS;
}

// The module's source of random bytes (after the argument and entry checks
// of omclm_PrngGetBytes): 1011 without a generator, 1012 for output of a
// generator that has not been deep-seeded yet.
int clmPrngRequest(void* out, int n, int newBlock)
{
    PrngLock lock;
    if (!gState)
        return OMCLM_ERR_INTERNAL;
    WaitForSeedingCompletion(gState);
    const bool seeded = gState->seeded != 0;
    int result = clmPrngGenerate(gState, static_cast<unsigned char*>(out), n, newBlock);
    if (result == OMCLM_SUCCESS && !seeded)
        result = OMCLM_ERR_PRNG_NOT_SEEDED;
    return result;
}

int omclm_PrngDeepPoll(OmclmCallerRef callerRef)
{
    int result = clmAPIEntryCheck(0, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    {
        PrngLock lock;
        if (!gState)
            return OMCLM_ERR_INTERNAL;
        WaitForSeedingCompletion(gState);
        result = DeepPRNGSeeding(gState);
    }
    return clmAPIExitCheck(result);
}

// This system seeds on the calling thread: there is no background job to
// wait for or to stop.
void WaitForSeedingCompletion(clmPrngState*) {}
void TerminateDeepPoll(void) {}

} // extern "C"
