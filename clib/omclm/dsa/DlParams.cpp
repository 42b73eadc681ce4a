// Discrete-log parameter records: their lifecycle, copies, the size rules
// of FIPS 186-2 parameters and the random values below q.
#include "clib/omclm/dsa/clmDsa.h"

#include "clib/omclm/frame/clmModule.h"

#include <initializer_list>

namespace clm::dsa {

namespace {

// Nulls each pointer after freeing it and skips null ones, so it serves both a half-finished
// omclm_DLParamsInit and a complete record.
void freeNumbers(OmclmDLParams* params)
{
    for (OmclmBigInt** n : {&params->p, &params->q, &params->g, &params->seed}) {
        if (*n)
            omclm_BigIntFree(*n);
        *n = nullptr;
    }
}

// An empty source counts as success and leaves dst untouched, so optional members can be copied
// without a test at the call.
int copyNumber(const OmclmBigInt* src, OmclmBigInt* dst)
{
    return isEmpty(src) ? OMCLM_SUCCESS : omclm_BigIntAssign(src, dst);
}

} // namespace

// Both records must already hold allocated numbers. Copying stops at the first failure, which
// leaves dst partly filled.
int copyParams(const OmclmDLParams* src, OmclmDLParams* dst, bool withSeed)
{
    dst->dsaMode = src->dsaMode;
    dst->pBits = src->pBits;
    dst->qBits = src->qBits;
    dst->generatorKind = src->generatorKind;
    int result = copyNumber(src->p, dst->p);
    if (result == OMCLM_SUCCESS)
        result = copyNumber(src->q, dst->q);
    if (result == OMCLM_SUCCESS)
        result = copyNumber(src->g, dst->g);
    // The seed is useful only together with its length and counter, so the three go as a set.
    // Otherwise dst keeps its own seed values.
    if (result == OMCLM_SUCCESS && withSeed && src->seedLength != 0 && !isEmpty(src->seed)) {
        result = copyNumber(src->seed, dst->seed);
        dst->seedLength = src->seedLength;
        dst->counter = src->counter;
    }
    return result;
}

// Accepts 512, 576, 640 and so on up to 1024; 1000 fails because 1000 % 64 is 40.
bool fipsSizes(uint32_t pBits)
{
    return pBits >= 512 && pBits <= 1024 && pBits % 64 == 0;
}

// Counters run from 0 to one below this limit: 4096 for pBits up to 1024, 8192 from 1025 to 2048.
// The search and the seed check share it, so a counter the search can store passes the check.
uint32_t counterLimit(uint32_t pBits)
{
    return 4096 + 4096 * ((pBits - 1) / 1024);
}

// The result lies in 1 to q - 1: the remainder modulo q - 1 starts at 0 and the final addition
// shifts it up. For q = 11 the remainders 0 to 9 become 1 to 10.
int randomBelowQ(const OmclmBigInt* q, OmclmBigInt* out, int newBlock, OmclmCallerRef callerRef)
{
    bigint::Temp qMinusOne;
    // The 64 bits beyond q's length keep the bias of the reduction negligible.
    int result = omclm_BigIntGetRandom(out, bitLength(q) + 64, 0, newBlock, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSubUInt(q, 1, qMinusOne.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(out, qMinusOne.get(), out);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntAddUInt(out, 1, out);
    return result;
}

int isPrime(const OmclmBigInt* n, bool* prime, OmclmProgressCallback progress, void* user)
{
    int answer = 0;
    int result = omclm_BigIntIsPrime(n, &answer, 0, kPrimeRounds, progress, user);
    *prime = result == OMCLM_SUCCESS && answer;
    return result;
}

} // namespace clm::dsa

extern "C" {

int omclm_DLParamsInit(OmclmDLParams* params)
{
    if (!params)
        return OMCLM_ERR_NULL_POINTER;
    // The magic is read before anything is written, so the caller must hand over memory whose
    // magic field is already set to something else, such as zero.
    if (params->magic == OMCLM_DL_PARAMS_MAGIC)
        return OMCLM_ERR_EXISTS;
    params->dsaMode = params->pBits = params->qBits = params->generatorKind = 0;
    params->seedLength = params->counter = 0;
    params->p = omclm_BigIntAllocate();
    params->q = omclm_BigIntAllocate();
    params->g = omclm_BigIntAllocate();
    params->seed = omclm_BigIntAllocate();
    if (!params->p || !params->q || !params->g || !params->seed) {
        clm::dsa::freeNumbers(params);
        return OMCLM_ERR_NO_MEMORY;
    }
    // Set last, so a record whose allocation failed is never taken for a live one.
    params->magic = OMCLM_DL_PARAMS_MAGIC;
    return OMCLM_SUCCESS;
}

int omclm_DLParamsZeroize(OmclmDLParams* params)
{
    if (!params)
        return OMCLM_ERR_NULL_POINTER;
    if (params->magic != OMCLM_DL_PARAMS_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    clm::dsa::freeNumbers(params);
    params->dsaMode = params->pBits = params->qBits = params->generatorKind = 0;
    params->seedLength = params->counter = 0;
    // Clearing the magic lets the record be initialised again and makes a second zeroize return
    // OMCLM_ERR_BAD_OBJECT.
    params->magic = 0;
    return OMCLM_SUCCESS;
}

int omclm_DLParamsGenerate(OmclmDLParams* params, int withSubgroup, int check, OmclmProgressCallback progress,
                           void* progressUser, OmclmCallerRef callerRef)
{
    if (!params)
        return OMCLM_ERR_NULL_POINTER;
    // A refused entry returns directly; only work that was let in passes through clmAPIExitCheck.
    // The record's magic is tested later, in generateParams.
    int result = clmAPIEntryCheck(0, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    return clmAPIExitCheck(clm::dsa::generateParams(params, withSubgroup, check, progress, progressUser, callerRef));
}

int omclm_DLParamsVerify(OmclmDLParams* params, int* okOut, OmclmProgressCallback progress, void* progressUser,
                         OmclmCallerRef callerRef)
{
    if (!params || !okOut)
        return OMCLM_ERR_NULL_POINTER;
    *okOut = 0;
    int result = clmAPIEntryCheck(0, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // okOut was cleared before the entry check, so a caller that ignores the return code still
    // reads 0 after a refusal.
    return clmAPIExitCheck(clm::dsa::verifyParams(params, okOut, progress, progressUser));
}

} // extern "C"
