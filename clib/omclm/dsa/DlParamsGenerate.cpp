// Parameter generation and verification: safe-prime groups with either
// kind of generator, and subgroup parameters by the FIPS 186-2 seed and
// counter search, whose seed lets verification recompute p and q.
#include "clib/omclm/dsa/clmDsa.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/random/clmPrng.h"

#include <vector>

namespace clm::dsa {

namespace {

using bigint::Temp;

bool equalsOne(const OmclmBigInt* n)
{
    return BigIntK_CompareUInt(n, 1) == 0;
}

// 1 < g < p.
bool insideGroup(const OmclmBigInt* g, const OmclmBigInt* p)
{
    return BigIntK_CompareUInt(g, 1) > 0 && BigIntK_CompareAbs(g, p) < 0;
}

// The callback cancels by returning 0; without a callback the work cannot be cancelled here.
int cancelled(OmclmProgressCallback progress, void* user)
{
    return progress && progress(2, user) == 0 ? OMCLM_ERR_CANCELLED : OMCLM_SUCCESS;
}

// Number of seeds between two cancel polls, smaller for larger q because each seed costs more: 120
// for 160 bits, 120 / 2 = 60 for 640. From 38720 bits the division would give 0, which searchSeed
// would then use as a divisor, hence the fixed 1.
uint32_t seedInterval(uint32_t qBits)
{
    if (qBits < 640)
        return 120;
    return qBits < 38720 ? 120 / (qBits / 320) : 1;
}

// Number of p candidates between two cancel polls. For 1024 bits h is 16 * 4 / 5 = 12, giving 50;
// for 1536 bits h stays 36, giving 16. An h above 600 yields 1, since the interval is a divisor in
// searchSeed.
uint32_t counterInterval(uint32_t pBits)
{
    if (pBits < 512)
        return 600;
    if (pBits < 768)
        return 300;
    uint32_t h = (pBits / 256) * (pBits / 256);
    if (pBits <= 1535)
        h = h * (pBits / 256) / 5;
    return h <= 600 ? 600 / h : 1;
}

// A safe prime p: p and (p - 1) / 2 prime.
int safePrime(const OmclmBigInt* p, bool* safe, OmclmProgressCallback progress, void* user)
{
    Temp half;
    // For odd p the shift drops the low 1 bit and gives exactly (p - 1) / 2; p = 23 gives 11.
    int result = omclm_BigIntSHR(p, 1, half.get());
    bool prime = false, halfPrime = false;
    if (result == OMCLM_SUCCESS)
        result = isPrime(p, &prime, progress, user);
    // The half is tested only once p has passed, which spares the second costly test for most
    // composites.
    if (result == OMCLM_SUCCESS && prime)
        result = isPrime(half.get(), &halfPrime, progress, user);
    *safe = prime && halfPrime;
    return result;
}

// The generator test of a safe-prime group: kind 1 g is a quadratic
// residue, kind 0 g generates the whole group (g^((p-1)/2) and g^2 not 1).
int validGenerator(const OmclmDLParams* params, bool* valid)
{
    *valid = false;
    // A g out of range is an answer, not an error: valid stays false and the call succeeds.
    if (!insideGroup(params->g, params->p))
        return OMCLM_SUCCESS;
    // Relies on p being a safe prime, so that an element's order can only be 1, 2, (p - 1) / 2 or
    // p - 1. Callers must have established that first.
    Temp half, power, square;
    int result = omclm_BigIntSHR(params->p, 1, half.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModExp(params->g, half.get(), params->p, power.get());
    if (result != OMCLM_SUCCESS)
        return result;
    // With p = 23, g = 2 passes here because 2^11 mod 23 is 1.
    if (params->generatorKind == 1) {
        *valid = equalsOne(power.get());
        return OMCLM_SUCCESS;
    }
    // The square test shuts out p - 1, whose order is 2. With p = 23, g = 22 gives 22^11 = 22 but
    // 22^2 = 1 and fails, while g = 5 gives 22 and 2 and passes.
    result = omclm_BigIntModMul(params->g, params->g, params->p, square.get());
    *valid = result == OMCLM_SUCCESS && BigIntK_CompareUInt(power.get(), 1) > 0
             && BigIntK_CompareUInt(square.get(), 1) > 0;
    return result;
}

// Draws random elements until one fits the wanted kind, so it has no fixed number of rounds; only
// a failing call ends it early. params->p must be a safe prime.
int makeGenerator(OmclmDLParams* params, OmclmCallerRef callerRef)
{
    Temp a, half;
    int result = omclm_BigIntSHR(params->p, 1, half.get());
    const uint32_t bits = bitLength(params->p);
    while (result == OMCLM_SUCCESS) {
        result = omclm_BigIntGetRandom(a.get(), bits, 0, 0, callerRef);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMod(a.get(), params->p, a.get());
        if (result != OMCLM_SUCCESS)
            break;
        // A square is a quadratic residue by construction, so no exponentiation is needed; only 0
        // and 1 are turned down. For p = 23, a = 5 gives g = 2, while a = 22 gives 1 and is drawn
        // again.
        if (params->generatorKind == 1) {
            result = omclm_BigIntModMul(a.get(), a.get(), params->p, params->g);
            if (result == OMCLM_SUCCESS && BigIntK_CompareUInt(params->g, 1) > 0)
                return OMCLM_SUCCESS;
        } else {
            // The candidate goes into params->g first because validGenerator reads it from the
            // record. About half of all elements generate the whole group, so few rounds are
            // expected.
            result = omclm_BigIntAssign(a.get(), params->g);
            bool valid = false;
            if (result == OMCLM_SUCCESS)
                result = validGenerator(params, &valid);
            if (result == OMCLM_SUCCESS && valid)
                return OMCLM_SUCCESS;
        }
    }
    return result;
}

// g = h^((p - 1) / q) mod p for h = 2, 3, ... until g is not 1.
int subgroupGenerator(OmclmDLParams* params)
{
    Temp exponent, remainder, pMinusOne;
    int result = omclm_BigIntSubUInt(params->p, 1, pMinusOne.get());
    // The remainder is not looked at: q must already be known to divide p - 1, either from
    // checkSubgroup or because pCandidate built p that way.
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntDiv(pMinusOne.get(), params->q, exponent.get(), remainder.get());
    // Since g^q = h^(p - 1) = 1 and q is prime, a g other than 1 has order exactly q. For p = 7
    // and q = 2 the exponent is 3: h = 2 gives 1 and is passed over, h = 3 gives 6.
    for (uint32_t h = 2; result == OMCLM_SUCCESS; ++h) {
        result = omclm_BigIntModExpUInt(h, exponent.get(), params->p, params->g);
        if (result == OMCLM_SUCCESS && !equalsOne(params->g))
            return OMCLM_SUCCESS;
    }
    return result;
}

// The seed of a record as its seedLength big-endian bytes.
int seedBytes(const OmclmDLParams* params, std::vector<unsigned char>& out)
{
    // A number does not keep leading zero bytes, yet hashAt hashes the seed at its full length, so
    // the width has to come from seedLength.
    out.assign(params->seedLength, 0);
    uint32_t size = params->seedLength;
    return omclm_BigIntToBuffer(params->seed, out.data(), &size, nullptr, 0, 0, 1);
}

// The checks of subgroup parameters; g only when present, the seed only
// when the record says it has one.
int checkSubgroup(const OmclmDLParams* params, bool* ok, OmclmProgressCallback progress, void* user)
{
    *ok = false;
    const uint32_t pBits = params->pBits, qBits = params->qBits;
    // Unsuitable sizes, like the other failed tests on p, q and g, return success with ok still
    // false. Error codes are left for failing calls and unusable seed data.
    if (qBits < 2 || qBits >= pBits || (params->dsaMode && (!fipsSizes(pBits) || qBits != 160)))
        return OMCLM_SUCCESS;
    bool pPrime = false, qPrime = false;
    int result = isPrime(params->p, &pPrime, progress, user);
    if (result == OMCLM_SUCCESS && pPrime)
        result = isPrime(params->q, &qPrime, progress, user);
    // Covers a composite p as well, because q is not tested then and qPrime stays false.
    if (result != OMCLM_SUCCESS || !qPrime)
        return result;
    Temp pMinusOne, quotient, remainder, power;
    result = omclm_BigIntSubUInt(params->p, 1, pMinusOne.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntDiv(pMinusOne.get(), params->q, quotient.get(), remainder.get());
    // A nonzero remainder means q does not divide p - 1, so there is no subgroup of order q.
    if (result != OMCLM_SUCCESS || remainder.n.length != 0)
        return result;
    // generateParams may come here before g exists and makes it afterwards, so an absent g is no
    // failure.
    if (!isEmpty(params->g) && params->g->length != 0) {
        if (!insideGroup(params->g, params->p))
            return OMCLM_SUCCESS;
        // With q prime and g above 1, g^q = 1 proves that the order of g is q.
        result = omclm_BigIntModExp(params->g, params->q, params->p, power.get());
        if (result != OMCLM_SUCCESS || !equalsOne(power.get()))
            return result;
    }
    if (params->seedLength != 0) {
        // The seed must have at least as many bits as q: for 160 bits, 20 bytes pass and 19 give
        // 152 and fail. The 64-bit product keeps a huge seedLength from wrapping.
        if (isEmpty(params->seed) || uint64_t(params->seedLength) * 8 < qBits || params->counter >= counterLimit(pBits))
            return OMCLM_ERR_RANGE;
        std::vector<unsigned char> seed;
        Temp q, p;
        uint32_t offset = 0;
        result = seedBytes(params, seed);
        // q has to be rebuilt first, since pCandidate needs both that q and the offset of the
        // first seed value q did not use.
        if (result == OMCLM_SUCCESS)
            result = qFromSeed(seed.data(), params->seedLength, qBits, q.get(), &offset);
        if (result == OMCLM_SUCCESS)
            result = pCandidate(seed.data(), params->seedLength, offset, params->counter, pBits, q.get(), p.get());
        // Wiped before the result is looked at, so failures and mismatches clear the copy too.
        clmSecureZero(seed.data(), seed.size());
        if (result != OMCLM_SUCCESS || BigIntK_Compare(q.get(), params->q) != 0 || BigIntK_Compare(p.get(), params->p) != 0)
            return result;
    }
    *ok = true;
    return OMCLM_SUCCESS;
}

// The seed and counter search of FIPS 186-2 for sizes pBits and qBits.
int searchSeed(OmclmDLParams* params, OmclmProgressCallback progress, void* user, OmclmCallerRef callerRef)
{
    const uint32_t pBits = params->pBits, qBits = params->qBits;
    // Outside dsaMode the length is qBits rounded up to bytes, so 161 bits take 21. That satisfies
    // the minimum checkSubgroup demands.
    const unsigned seedLen = params->dsaMode ? 20 : (qBits + 7) / 8;
    const uint32_t seedEvery = seedInterval(qBits), counterEvery = counterInterval(pBits);
    const uint32_t limit = counterLimit(pBits);
    std::vector<unsigned char> seed(seedLen);
    int result = OMCLM_SUCCESS;
    // Counts candidates across all seeds, so the polling rhythm does not restart with each new q.
    uint32_t steps = 0;
    for (uint32_t seeds = 0; result == OMCLM_SUCCESS; ++seeds) {
        if (seeds > 0 && seeds % seedEvery == 0 && (result = cancelled(progress, user)) != OMCLM_SUCCESS)
            break;
        uint32_t offset = 0;
        int qPrime = 0;
        result = clmRandomBytes(seed.data(), seedLen, callerRef);
        if (result == OMCLM_SUCCESS)
            result = qFromSeed(seed.data(), seedLen, qBits, params->q, &offset);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntIsPrime(params->q, &qPrime, 0, 0, progress, user);
        // After an error the loop condition ends the search; after a composite q the next seed is
        // drawn.
        if (result != OMCLM_SUCCESS || !qPrime)
            continue;
        for (uint32_t counter = 0; counter < limit && result == OMCLM_SUCCESS; ++counter) {
            if (++steps % counterEvery == 0 && (result = cancelled(progress, user)) != OMCLM_SUCCESS)
                break;
            result = pCandidate(seed.data(), seedLen, offset, counter, pBits, params->q, params->p);
            // Rounding the candidate down to 1 modulo 2q can take it below 2^(pBits - 1); such a p
            // is too short and is skipped before the costly prime test.
            if (result != OMCLM_SUCCESS || bitLength(params->p) != pBits)
                continue;
            bool prime = false;
            result = isPrime(params->p, &prime, progress, user);
            if (result == OMCLM_SUCCESS && prime) {
                uint32_t size = seedLen;
                // Seed, length and counter are kept together because checkSubgroup needs all three
                // to recompute p and q.
                result = omclm_BigIntFromBuffer(params->seed, seed.data(), &size, 0, 0, 0);
                params->seedLength = seedLen;
                params->counter = counter;
                clmSecureZero(seed.data(), seed.size());
                return result;
            }
        }
    }
    clmSecureZero(seed.data(), seed.size());
    return result;
}

// Fills in whatever is absent of p and g. An invalid supplied value ends in OMCLM_ERR_RANGE and is
// not replaced.
int withoutSubgroup(OmclmDLParams* params, int check, OmclmProgressCallback progress, void* user,
                    OmclmCallerRef callerRef)
{
    const bool haveG = !isEmpty(params->g) && params->g->length != 0;
    int result = OMCLM_SUCCESS;
    if (!isEmpty(params->p) && params->p->length != 0) {
        params->pBits = bitLength(params->p);
        // With both numbers supplied and no check wanted, nothing is tested. Without g the test of
        // p runs even when check is 0, because makeGenerator depends on a safe prime.
        if (!check && haveG)
            return OMCLM_SUCCESS;
        bool safe = false;
        result = safePrime(params->p, &safe, progress, user);
        if (result == OMCLM_SUCCESS && !safe)
            result = OMCLM_ERR_RANGE;
    } else {
        result = omclm_BigIntGetRandomPrime(params->p, params->pBits, 1, 1, kPrimeRounds, progress, user, callerRef);
    }
    if (result != OMCLM_SUCCESS)
        return result;
    if (haveG) {
        if (!check)
            return OMCLM_SUCCESS;
        bool valid = false;
        result = validGenerator(params, &valid);
        return result == OMCLM_SUCCESS && !valid ? OMCLM_ERR_RANGE : result;
    }
    return makeGenerator(params, callerRef);
}

} // namespace

int generateParams(OmclmDLParams* params, int withSubgroup, int check, OmclmProgressCallback progress, void* user,
                   OmclmCallerRef callerRef)
{
    if (params->magic != OMCLM_DL_PARAMS_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    // The seed number is demanded only where a subgroup or dsaMode is requested.
    if (!params->p || !params->q || !params->g || (!params->seed && (withSubgroup || params->dsaMode)))
        return OMCLM_ERR_CORRUPTED;
    const bool haveP = !isEmpty(params->p) && params->p->length != 0;
    const bool haveQ = !isEmpty(params->q) && params->q->length != 0;
    const bool haveG = !isEmpty(params->g) && params->g->length != 0;
    if (!haveP && params->pBits == 0)
        return OMCLM_ERR_RANGE;
    if (!haveQ && withSubgroup && params->qBits == 0 && !params->dsaMode)
        return OMCLM_ERR_RANGE;
    // The safe-prime route needs all four signs to be absent: a nonzero qBits or a supplied q is
    // enough to choose subgroup parameters even when withSubgroup is 0.
    if (!withSubgroup && !params->dsaMode && params->qBits == 0 && !haveQ)
        return withoutSubgroup(params, check, progress, user, callerRef);

    // p and q are bound by q dividing p - 1, so they must be supplied together or both be
    // generated.
    if (haveP != haveQ)
        return OMCLM_ERR_UNSUPPORTED;
    // The numbers themselves decide the sizes, overriding what the caller put in the record.
    if (haveP) {
        params->pBits = bitLength(params->p);
        params->qBits = bitLength(params->q);
    } else if (params->dsaMode && params->qBits == 0) {
        params->qBits = 160;
    }
    if (params->qBits < 2 || params->qBits >= params->pBits
        || (params->dsaMode && (!fipsSizes(params->pBits) || params->qBits != 160)))
        return OMCLM_ERR_RANGE;
    int result = OMCLM_SUCCESS;
    if (haveP) {
        // Without g the check is forced, since subgroupGenerator takes for granted that q divides
        // p - 1. With g present and check 0, only the sizes have been tested.
        if (check || !haveG) {
            bool ok = false;
            result = checkSubgroup(params, &ok, progress, user);
            if (result == OMCLM_SUCCESS && !ok)
                result = OMCLM_ERR_RANGE;
        }
    } else {
        // A g has meaning only for its own p, so it cannot be combined with a p still to be found.
        if (haveG)
            return OMCLM_ERR_UNSUPPORTED;
        result = searchSeed(params, progress, user, callerRef);
    }
    // Runs last because it needs the final p and q, whether supplied or just found by searchSeed.
    if (result == OMCLM_SUCCESS && !haveG)
        result = subgroupGenerator(params);
    return result;
}

// Two outcomes must be kept apart: success with ok 0 means the parameters are bad, an error code
// means the question could not be answered. Unlike generateParams it changes nothing in the
// record.
int verifyParams(const OmclmDLParams* params, int* ok, OmclmProgressCallback progress, void* user)
{
    *ok = 0;
    if (params->magic != OMCLM_DL_PARAMS_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    if (!params->p || !params->g || (params->dsaMode && !params->q))
        return OMCLM_ERR_CORRUPTED;
    auto unusable = [](const OmclmBigInt* n) { return isEmpty(n) || n->length == 0 || n->negative; };
    // g must be present here, so the generator tests further on always have a value. The stated
    // pBits must match p exactly, because later steps work from the record's sizes.
    if (unusable(params->p) || unusable(params->g) || (params->dsaMode && unusable(params->q))
        || bitLength(params->p) != params->pBits)
        return OMCLM_SUCCESS;
    const bool haveQ = !isEmpty(params->q) && params->q->length != 0;
    // q and qBits must both be there and agree, or both be absent. As dsaMode has already required
    // q, such a record always ends up in checkSubgroup.
    if ((params->qBits != 0 && (!haveQ || bitLength(params->q) != params->qBits)) || (params->qBits == 0 && haveQ))
        return OMCLM_SUCCESS;
    bool good = false;
    int result;
    if (params->qBits == 0) {
        result = safePrime(params->p, &good, progress, user);
        if (result == OMCLM_SUCCESS && good)
            result = validGenerator(params, &good);
    } else {
        result = checkSubgroup(params, &good, progress, user);
    }
    *ok = result == OMCLM_SUCCESS && good ? 1 : 0;
    return result;
}

} // namespace clm::dsa
