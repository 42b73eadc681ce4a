// The module's entry for random bytes, with its argument and state checks
// around the installed source.
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/frame/clmRandom.h"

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
    if (!source)
        return OMCLM_ERR_INTERNAL;
    return clmAPIExitCheck(source(out, n, newBlock, callerRef));
}

} // extern "C"
