// Probable primes: trial division by the odd primes to 53, a base-2 Fermat
// test and Miller-Rabin rounds with 32-bit random witnesses; random numbers
// and random primes from the module's generator.
#include "clib/omclm/bigint/clmBigInt.h"
#include "omclm/omclm_module.h"
#include "omclm/omclm_random.h"

#include <algorithm>

using namespace clm::bigint;

namespace {

// What trial division can settle alone: kComposite and kSmallPrime are final, while kPassed means
// only that no prime from 3 to 53 divides the number, so the costlier tests must follow.
enum Verdict { kPassed = 0, kComposite = 1, kSmallPrime = 2 };

// The product fits one digit, so a single pass over a long number serves the whole group: each
// prime divides the product, hence n mod p equals (n mod product) mod p.
struct PrimeGroup {
    uint64_t product;
    uint32_t primes[9];
    int count;
};

// Two residues stand for the primes 3 to 53.
const PrimeGroup kGroups[] = {
    {0xf60059afu, {3, 5, 7, 11, 13, 17, 19, 23, 37}, 9},
    {0xeb52e3f3u, {29, 31, 41, 43, 47, 53}, 6},
};

// A redraw bound for witnesses below 2: only a broken generator gets near
// it.
constexpr int kWitnessDraws = 64;

// Relies on normalised lengths: zero has no digits, and a one-word value has exactly one.
bool equalsWord(const OmclmBigInt* n, uint64_t v)
{
    return !n->negative && (v == 0 ? n->length == 0 : (n->length == 1 && n->digits[0] == v));
}

// A null callback never cancels; a callback cancels by returning 0.
int cancelled(OmclmProgressCallback callback, int stage, void* user)
{
    return callback && callback(stage, user) == 0;
}

} // namespace

extern "C" {

// Factors of 2 go unnoticed here, so callers deal with even numbers themselves. When the reduction
// fails, *verdict still reads kPassed, so the return code has to be checked first.
int clmBigIntTrialDivision(const OmclmBigInt* n, int* verdict)
{
    *verdict = kPassed;
    for (const PrimeGroup& group : kGroups) {
        uint64_t residue = 0;
        int result = clmBigIntModDigit(const_cast<OmclmBigInt*>(n), group.product, &residue);
        if (result != OMCLM_SUCCESS)
            return result;
        for (int i = 0; i < group.count; ++i) {
            // For n = 91 the first residue is 91; 3 and 5 leave 1, 7 leaves 0, and as 91 is not 7
            // itself the verdict is kComposite.
            if (residue % group.primes[i] == 0) {
                *verdict = equalsWord(n, group.primes[i]) ? kSmallPrime : kComposite;
                return OMCLM_SUCCESS;
            }
        }
    }
    return OMCLM_SUCCESS;
}

// Writes n - 1 as 2^s * d with d odd, then raises a random witness to d and squares upwards. A
// composite is reported as success with *isPrime left at 0; error codes mean the test could not be
// completed.
int clmBigIntMillerRabin(const OmclmBigInt* n, int* isPrime, uint32_t rounds, OmclmProgressCallback callback,
                         void* user)
{
    *isPrime = 0;
    Temp nMinusOne, d, x;
    uint32_t s = 0;
    DigitView one(1);
    int result = addSigned(n, false, &one.n, true, nMinusOne.get());
    if (result == OMCLM_SUCCESS) {
        result = omclm_BigIntFirstSetBitIndex(nMinusOne.get(), &s);
        // Only n = 1 gets here, since n - 1 is then zero and has no set bit.
        if (result == OMCLM_ERR_MP_NO_SET_BIT)
            result = OMCLM_ERR_MP_INTERNAL;
    }
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSHR(nMinusOne.get(), s, d.get());
    if (result != OMCLM_SUCCESS)
        return result;

    const uint32_t bitLength = highestBit(n) + 1;
    const bool chosen = rounds == 0;
    // A round count of 0 picks one by size, fewer for longer numbers: 15 at 512 bits, 6 at 1024.
    if (chosen)
        rounds = bitLength > 1000 ? 6 : bitLength > 650 ? 8 : bitLength > 400 ? 15 : bitLength > 150 ? 30 : 50;
    uint32_t interval = 0;
    if (!(chosen && bitLength <= 400) && callback && bitLength >= 512) {
        // Rounds between callbacks shrink as each round grows dearer: 20 at 512 bits, 5 at 1024, 1
        // from 2048. An interval of 0 means no callback at all.
        const uint32_t k = bitLength / 256;
        interval = k == 3 ? 12 : k * k <= 80 ? 80 / (k * k) : 1;
    }

    for (uint32_t round = 0; round < rounds; ++round) {
        if (round > 0 && interval && round % interval == 0 && cancelled(callback, 1, user))
            return OMCLM_ERR_CANCELLED;
        uint32_t witness = 0;
        int draws = 0;
        do {
            if (++draws > kWitnessDraws)
                return OMCLM_ERR_PRNG_FAILURE;
            unsigned char bytes[4];
            result = omclm_PrngGetBytes(bytes, 4, 0, nullptr);
            if (result != OMCLM_SUCCESS && result != OMCLM_ERR_PRNG_NOT_SEEDED)
                return result;
            witness = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
            // Brings the witness into 0..n-2, and the loop condition then leaves 2..n-2; 1 and n -
            // 1 would tell nothing about n. Longer n exceed any 32-bit witness already.
            if (n->length == 1)
                witness = static_cast<uint32_t>(witness % (n->digits[0] - 1));
        } while (witness < 2);

        result = omclm_BigIntModExpUInt(witness, d.get(), n, x.get());
        if (result != OMCLM_SUCCESS)
            return result;
        // Either value is what a prime would give, so this witness finds nothing and the next
        // round starts.
        if (equalsWord(x.get(), 1) || BigIntK_CompareAbs(x.get(), nMinusOne.get()) == 0)
            continue;
        bool passed = false;
        // At most s - 1 squarings, looking for n - 1. Take n = 341 = 11 * 31: 340 = 2^2 * 85, and
        // witness 2 gives x = 32, whose square 1024 is 1 mod 341. So 341 is exposed here, although
        // it passes the base-2 Fermat test.
        for (uint32_t t = 1; t < s && !passed; ++t) {
            result = omclm_BigIntSquare(x.get(), x.get());
            if (result == OMCLM_SUCCESS)
                result = omclm_BigIntMod(x.get(), n, x.get());
            if (result != OMCLM_SUCCESS)
                return result;
            if (equalsWord(x.get(), 1))
                return OMCLM_SUCCESS; // a non-trivial root of 1: composite
            passed = BigIntK_CompareAbs(x.get(), nMinusOne.get()) == 0;
        }
        if (!passed)
            return OMCLM_SUCCESS;
    }
    *isPrime = 1;
    return OMCLM_SUCCESS;
}

// Runs the tests from cheapest to dearest and leaves at the first that decides. With safe set, q =
// (n - 1) / 2 must pass as well. The answer is in *isPrime; the return value reports errors only.
int omclm_BigIntIsPrime(const OmclmBigInt* n, int* isPrime, int safe, uint32_t rounds,
                        OmclmProgressCallback callback, void* user)
{
    if (!n || !isPrime)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (n->negative)
        return OMCLM_ERR_RANGE;
    *isPrime = 0;
    if (n->length == 0)
        return OMCLM_SUCCESS;
    if (n->length == 1) {
        const uint64_t v = n->digits[0];
        if (v == 1 || (safe && v < 5))
            return OMCLM_SUCCESS;
        // 5 is settled here because its q is 2, the one even q allowed; the mod 4 check below
        // would reject it.
        if (v == 5 || (!safe && v == 2)) {
            *isPrime = 1;
            return OMCLM_SUCCESS;
        }
    }
    // An odd q makes n = 2q + 1 leave 3 mod 4, so a remainder of 1 means q is even.
    if (!(n->digits[0] & 1) || (safe && (n->digits[0] & 3) == 1))
        return OMCLM_SUCCESS;

    int verdict = kPassed, halfVerdict = kPassed;
    Temp half; // q = (n - 1) / 2 for a safe prime
    result = clmBigIntTrialDivision(n, &verdict);
    if (result == OMCLM_SUCCESS && safe) {
        // n is odd here, so the shift drops just the low one: 23 gives 11.
        result = omclm_BigIntSHR(n, 1, half.get());
        if (result == OMCLM_SUCCESS)
            result = clmBigIntTrialDivision(half.get(), &halfVerdict);
    }
    if (result != OMCLM_SUCCESS || verdict == kComposite || halfVerdict == kComposite)
        return result;
    // Small primes are proven, not probable. For a safe prime both must be small: 47 with q = 23
    // ends here, while 59 with q = 29 goes on, as 59 is beyond the table.
    if (verdict == kSmallPrime && (!safe || halfVerdict == kSmallPrime)) {
        *isPrime = 1;
        return OMCLM_SUCCESS;
    }

    // Base-2 Fermat: 2^(x-1) mod x must be 1.
    auto fermat = [](const OmclmBigInt* x, bool* passes) {
        Temp exponent, power;
        DigitView one(1);
        int status = addSigned(x, false, &one.n, true, exponent.get());
        if (status == OMCLM_SUCCESS)
            status = omclm_BigIntModExpUInt(2, exponent.get(), x, power.get());
        *passes = status == OMCLM_SUCCESS && equalsWord(power.get(), 1);
        return status;
    };
    bool passes = false;
    result = fermat(n, &passes);
    if (result == OMCLM_SUCCESS && passes && safe)
        result = fermat(half.get(), &passes);
    if (result != OMCLM_SUCCESS || !passes)
        return result;

    int probable = 0;
    result = clmBigIntMillerRabin(n, &probable, rounds, callback, user);
    // Passing 0 on would select the size-based count, so q gets 40 rounds unless the caller named
    // a number.
    if (result == OMCLM_SUCCESS && probable && safe)
        result = clmBigIntMillerRabin(half.get(), &probable, rounds ? rounds : 40, callback, user);
    if (result == OMCLM_SUCCESS)
        *isPrime = probable;
    return result;
}

// Fills the digits directly with generator output, then trims to a value below 2^bits. With top
// set, bit bits-1 is forced, so the length is exact.
int omclm_BigIntGetRandom(OmclmBigInt* n, uint32_t bits, int top, int newBlock, OmclmCallerRef callerRef)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (bits == 0)
        return OMCLM_ERR_RANGE;
    const uint32_t digits = (bits + 63) / 64;
    // One digit more than the value needs, for the zero written above it at the end.
    result = ensureCapacity(n, uint64_t(digits) + 1, false);
    if (result != OMCLM_SUCCESS)
        return result;
    auto* bytes = reinterpret_cast<unsigned char*>(n->digits);
    const int byteCount = static_cast<int>(8 * digits);
    result = omclm_PrngGetBytes(bytes, byteCount, newBlock, callerRef);
    // An unseeded generator serves the self-tests only.
    if (result == OMCLM_ERR_PRNG_NOT_SEEDED && omclm_GetModuleStatus(callerRef) == OMCLM_STATE_SELF_TEST)
        result = OMCLM_SUCCESS;
    if (result != OMCLM_SUCCESS) {
        // A failed draw leaves n as zero rather than a partly filled number.
        setDigit(n, 0, false);
        return result;
    }
    if (newBlock)
        std::reverse(bytes, bytes + byteCount);
    // For 100 bits the second digit keeps its low 36. A multiple of 64 must skip this, as the mask
    // would be 0 and clear the whole top digit.
    if (bits % 64)
        n->digits[digits - 1] &= (uint64_t(1) << (bits % 64)) - 1;
    if (top)
        n->digits[digits - 1] |= uint64_t(1) << ((bits - 1) % 64);
    n->digits[digits] = 0;
    n->length = digits;
    n->negative = 0;
    // Without top the leading digits may be zero, so the length has to be settled again.
    return BigIntK_VerifyLength(n);
}

// Draws a fresh candidate each time until one passes. After an error or a cancellation n may hold
// a rejected candidate, so it counts only on success.
int omclm_BigIntGetRandomPrime(OmclmBigInt* n, uint32_t bits, int top, int safe, uint32_t rounds,
                               OmclmProgressCallback callback, void* user, OmclmCallerRef callerRef)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkObject(n);
    if (result != OMCLM_SUCCESS)
        return result;
    // No prime fits in one bit, and the smallest safe prime, 5, needs three.
    if (bits < 2 || (bits == 2 && safe))
        return OMCLM_ERR_RANGE;
    uint32_t interval = 600;
    if (callback && bits >= 256) {
        const uint32_t k = bits / 128;
        if (k == 2) {
            interval = 300;
        } else {
            // Candidates between callbacks: 512 bits give k = 4, f = 12 and 50; 1024 bits give k =
            // 8, f = 64 and 9, or 36 for a safe prime. k is at least 3 here, so f is never zero.
            const uint32_t f = bits <= 767 ? k * k * k / 5 : k * k;
            interval = f <= 600 ? 600 / f : 1;
        }
    }
    if (safe)
        interval *= 4;
    for (uint32_t candidate = 0;; ++candidate) {
        if (candidate > 0 && candidate % interval == 0 && cancelled(callback, 6, user))
            return OMCLM_ERR_CANCELLED;
        result = omclm_BigIntGetRandom(n, bits, top, 0, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // Odd candidates save useless draws. Otherwise the low bit stays random, so that 2 can
        // still come out.
        if ((bits > 2 && top) || safe) {
            result = omclm_BigIntSetBit(n, 0, 1);
            if (result != OMCLM_SUCCESS)
                return result;
        }
        int isPrime = 0;
        result = omclm_BigIntIsPrime(n, &isPrime, safe, rounds, callback, user);
        if (result != OMCLM_SUCCESS || isPrime)
            return result;
    }
}

} // extern "C"
