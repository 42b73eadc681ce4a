// The module's entry for random bytes, with its argument and state checks
// around the generator (or a source a test installed in its place).
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/frame/clmRandom.h"
#include "clib/omclm/random/clmPrng.h"

#include <atomic>

namespace {

std::atomic<clmRandomSource> gSource{nullptr};

} // namespace

extern "C" {

void clmSetRandomSource(clmRandomSource source)
{
    gSource.store(source);
}

int omclm_PrngGetBytes(void* out, int n, int newBlock, OmclmCallerRef callerRef)
{
    if (!out && n != 0)
        return OMCLM_ERR_NULL_POINTER;
    if (n == 0)
        return OMCLM_SUCCESS;
    // A negative count would be read as a huge unsigned one.
    if (n < 0)
        return OMCLM_ERR_ZERO_INPUT;
    int result = clmAPIEntryCheck(0, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    clmRandomSource source = gSource.load();
    result = source ? source(out, n, newBlock, callerRef) : clmPrngRequest(out, n, newBlock);
    return clmAPIExitCheck(result);
}

int clmRandomBytes(void* out, unsigned n, OmclmCallerRef callerRef)
{
    if (n > 0x7FFFFFFFu)
        return OMCLM_ERR_SIZE;
    int result = omclm_PrngGetBytes(out, static_cast<int>(n), 0, callerRef);
    if (result == OMCLM_ERR_PRNG_NOT_SEEDED && omclm_GetModuleStatus(callerRef) == OMCLM_STATE_SELF_TEST)
        result = OMCLM_SUCCESS;
    return result;
}

} // extern "C"
