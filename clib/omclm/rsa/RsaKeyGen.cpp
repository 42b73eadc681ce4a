// RSA key generation and completion: a new key from a size, or a key
// completed from a template whose given members are checked and whose
// missing members are computed (drawn primes, e from d or d from e, the CRT
// values).
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/bigint/clmBigInt.h"

namespace {

using namespace clm::rsa;
using clm::bigint::Temp;

// Applies to primes supplied in a template; drawPrime leaves the testing of its primes to the
// generator it calls.
constexpr uint32_t kTemplatePrimeRounds = 40;

// A null template counts as one with nothing given, which lets generation from a bare size run
// through the same code as completion.
bool given(const OmclmRSAPrivateKey* tpl, OmclmBigInt* OmclmRSAPrivateKey::*member)
{
    return tpl && !isEmpty(tpl->*member);
}

bool equal(const OmclmBigInt* a, const OmclmBigInt* b)
{
    return BigIntK_Compare(a, b) == 0;
}

// Turns a completed test with the answer "not prime" into a range error, while failures of the
// test itself are passed on unchanged.
int requirePrime(const OmclmBigInt* n, OmclmProgressCallback progress, void* user)
{
    int isPrime = 0;
    int result = omclm_BigIntIsPrime(n, &isPrime, 0, kTemplatePrimeRounds, progress, user);
    if (result == OMCLM_SUCCESS && !isPrime)
        result = OMCLM_ERR_RANGE;
    return result;
}

// A random prime of `bits` bits, drawn again while gcd(e, prime - 1) != 1.
int drawPrime(OmclmBigInt* prime, uint32_t bits, const OmclmBigInt* e, OmclmProgressCallback progress, void* user,
              OmclmCallerRef callerRef)
{
    Temp minusOne, gcd;
    // The loop ends on an error or when e and prime - 1 are coprime. Without that, e would have no
    // inverse modulo lcm(p - 1, q - 1) and exponents() could not compute d.
    for (;;) {
        int result = omclm_BigIntGetRandomPrime(prime, bits, 1, 0, 0, progress, user, callerRef);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntSubUInt(prime, 1, minusOne.get());
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntGCD(e, minusOne.get(), gcd.get());
        if (result != OMCLM_SUCCESS || BigIntK_CompareUInt(gcd.get(), 1) == 0)
            return result;
    }
}

// State of one generation or completion. Results go into key, which must already be initialised;
// tpl is only read and is null when a bare size was requested. primesAndModulus must succeed
// before exponents, which works from the p, q and e it stored.
struct Completion {
    OmclmRSAPrivateKey* key;
    const OmclmRSAPrivateKey* tpl;
    uint32_t requestedBits;
    int testPrimes;
    OmclmProgressCallback progress;
    void* user;
    OmclmCallerRef callerRef;

    int run();
    int primesAndModulus(uint32_t* size);
    int exponents();
};

// Settles p, q, n, the key size and e in that order. Given numbers are copied and cross-checked
// first, and primes are drawn only at the end, once every template check in this method has
// passed.
int Completion::primesAndModulus(uint32_t* size)
{
    const bool haveP = given(tpl, &OmclmRSAPrivateKey::p), haveQ = given(tpl, &OmclmRSAPrivateKey::q);
    const bool haveN = given(tpl, &OmclmRSAPrivateKey::n);
    int result = OMCLM_SUCCESS;
    if (haveP)
        result = omclm_BigIntAssign(tpl->p, key->p);
    if (result == OMCLM_SUCCESS && haveQ)
        result = omclm_BigIntAssign(tpl->q, key->q);
    if (result != OMCLM_SUCCESS)
        return result;
    if (haveN) {
        // A modulus without either prime is refused, since the code does not try to factor it.
        if (!haveP && !haveQ)
            return OMCLM_ERR_RANGE;
        result = omclm_BigIntAssign(tpl->n, key->n);
        Temp product, remainder;
        if (result == OMCLM_SUCCESS && haveP && haveQ) {
            result = omclm_BigIntMul(key->p, key->q, product.get());
            if (result == OMCLM_SUCCESS && !equal(product.get(), key->n))
                result = OMCLM_ERR_RANGE;
        } else if (result == OMCLM_SUCCESS) {
            OmclmBigInt* known = haveP ? key->p : key->q;
            OmclmBigInt* other = haveP ? key->q : key->p;
            // With n and one prime, the other is the quotient; a remainder means the given prime
            // does not divide n.
            result = omclm_BigIntDiv(key->n, known, other, remainder.get());
            if (result == OMCLM_SUCCESS && remainder.n.length != 0)
                result = OMCLM_ERR_RANGE;
        }
        if (result != OMCLM_SUCCESS)
            return result;
        *size = bitLength(key->n);
    } else if (haveP && haveQ) {
        result = omclm_BigIntMul(key->p, key->q, key->n);
        if (result != OMCLM_SUCCESS)
            return result;
        *size = bitLength(key->n);
    } else {
        *size = tpl ? tpl->bits : requestedBits;
    }
    const uint32_t s = *size;
    // The size may come from n, from p * q, from the template's bits or from the request, so the
    // lower limit is applied once here for all of them.
    if (s < 512)
        return OMCLM_ERR_KEY_SIZE;
    if (haveP && haveQ) {
        const uint32_t bp = bitLength(key->p), bq = bitLength(key->q);
        // The two primes may differ by at most two bits in length, as with 511 and 513 bits.
        if ((bp > bq ? bp - bq : bq - bp) > 2)
            return OMCLM_ERR_KEY_SIZE;
    } else if (haveP || haveQ) {
        const uint64_t b = bitLength(haveP ? key->p : key->q);
        // Applies the balance rule to one prime, measured against half the size: for s = 1024 a
        // prime of 511, 512 or 513 bits passes. b is 64 bits wide so that doubling it cannot
        // overflow.
        if (2 * b - 2 > s || s > 2 * b + 2)
            return OMCLM_ERR_KEY_SIZE;
    }
    // A given d, dP, dQ or qInv belongs to one particular pair of primes, so it is refused when a
    // prime is still to be drawn.
    const bool bothKnown = (haveP && haveQ) || haveN;
    if (!bothKnown
        && (given(tpl, &OmclmRSAPrivateKey::d) || given(tpl, &OmclmRSAPrivateKey::dP)
            || given(tpl, &OmclmRSAPrivateKey::dQ) || given(tpl, &OmclmRSAPrivateKey::qInv)))
        return OMCLM_ERR_RANGE;

    // The public exponent before any prime is drawn: drawn primes must suit it.
    if (given(tpl, &OmclmRSAPrivateKey::e)) {
        const OmclmBigInt* e = tpl->e;
        // An even e shares the factor 2 with p - 1 and can have no inverse, and e = 1 would leave
        // messages unchanged.
        if (e->negative || !(e->digits[0] & 1) || BigIntK_CompareUInt(e, 1) <= 0 || bitLength(e) > s)
            return OMCLM_ERR_RANGE;
        result = omclm_BigIntAssign(e, key->e);
        // A single given prime stays fixed, so a common factor with e cannot be cured by drawing
        // again and has to be an error here. Drawn primes get the same test in drawPrime.
        if (result == OMCLM_SUCCESS && haveP != haveQ) {
            Temp minusOne, gcd;
            result = omclm_BigIntSubUInt(haveP ? key->p : key->q, 1, minusOne.get());
            if (result == OMCLM_SUCCESS)
                result = omclm_BigIntGCD(key->e, minusOne.get(), gcd.get());
            if (result == OMCLM_SUCCESS && BigIntK_CompareUInt(gcd.get(), 1) != 0)
                result = OMCLM_ERR_RANGE;
        }
    } else if (!given(tpl, &OmclmRSAPrivateKey::d)) {
        result = omclm_BigIntSetUInt(key->e, 65537);
    }
    if (result != OMCLM_SUCCESS)
        return result;

    // testPrimes matters only when both primes come from the template; a single given prime is
    // tested regardless.
    if (haveP && haveQ && testPrimes) {
        result = requirePrime(key->p, progress, user);
        if (result == OMCLM_SUCCESS)
            result = requirePrime(key->q, progress, user);
    } else if (haveP != haveQ) {
        result = requirePrime(haveP ? key->p : key->q, progress, user);
    }
    if (result != OMCLM_SUCCESS || haveN || (haveP && haveQ))
        return result;

    // Draw what is missing until the product has exactly s bits.
    for (;;) {
        if (!haveP) {
            // An odd size gives the extra bit to q: s = 1025 asks for 512 bits for p and 513 for
            // q.
            const uint32_t bits = haveQ ? s - bitLength(key->q) : s / 2;
            result = drawPrime(key->p, bits, key->e, progress, user, callerRef);
        }
        if (result == OMCLM_SUCCESS && !haveQ) {
            const uint32_t bits = haveP ? s - bitLength(key->p) : s - s / 2;
            result = drawPrime(key->q, bits, key->e, progress, user, callerRef);
        }
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntMul(key->p, key->q, key->n);
        if (result != OMCLM_SUCCESS || bitLength(key->n) == s)
            return result;
    }
}

int Completion::exponents()
{
    // Computes lcm(p - 1, q - 1) as the product divided by the gcd. For p = 11 and q = 17 that is
    // 160 / 2 = 80; e = 3 then gives d = 27, since 81 mod 80 is 1, with dP = 27 mod 10 = 7, dQ =
    // 27 mod 16 = 11 and qInv = 2.
    Temp pMinusOne, qMinusOne, gcd, lambda, check, remainder;
    int result = omclm_BigIntSubUInt(key->p, 1, pMinusOne.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSubUInt(key->q, 1, qMinusOne.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntGCD(pMinusOne.get(), qMinusOne.get(), gcd.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMul(pMinusOne.get(), qMinusOne.get(), lambda.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntDiv(lambda.get(), gcd.get(), lambda.get(), remainder.get());
    if (result != OMCLM_SUCCESS)
        return result;

    const bool haveD = given(tpl, &OmclmRSAPrivateKey::d);
    if (isEmpty(key->e) || key->e->length == 0) {
        // Only d was given: e = d^-1 mod lcm(p - 1, q - 1).
        result = omclm_BigIntAssign(tpl->d, key->d);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntInvMod(key->d, lambda.get(), key->e);
    } else {
        // With e known, d is always computed and a template's d serves only as a check against it.
        result = omclm_BigIntInvMod(key->e, lambda.get(), key->d);
        if (result == OMCLM_SUCCESS && haveD && !equal(key->d, tpl->d))
            result = OMCLM_ERR_RANGE;
    }
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(key->d, pMinusOne.get(), key->dP);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(key->d, qMinusOne.get(), key->dQ);
    // The computed CRT exponents are the ones kept; given ones must agree with them or the
    // template is inconsistent.
    if (result == OMCLM_SUCCESS && given(tpl, &OmclmRSAPrivateKey::dP) && !equal(key->dP, tpl->dP))
        result = OMCLM_ERR_RANGE;
    if (result == OMCLM_SUCCESS && given(tpl, &OmclmRSAPrivateKey::dQ) && !equal(key->dQ, tpl->dQ))
        result = OMCLM_ERR_RANGE;
    if (result != OMCLM_SUCCESS)
        return result;
    if (given(tpl, &OmclmRSAPrivateKey::qInv)) {
        // A given qInv is verified by multiplication, as q * qInv mod p must be 1: with p = 11, q
        // = 17 and qInv = 2, 34 mod 11 is 1. Once it passes, the template's own value is stored.
        result = omclm_BigIntModMul(key->q, tpl->qInv, key->p, check.get());
        if (result == OMCLM_SUCCESS && BigIntK_CompareUInt(check.get(), 1) != 0)
            result = OMCLM_ERR_RANGE;
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntAssign(tpl->qInv, key->qInv);
        return result;
    }
    return omclm_BigIntInvMod(key->q, key->p, key->qInv);
}

int Completion::run()
{
    uint32_t size = 0;
    int result = primesAndModulus(&size);
    if (result == OMCLM_SUCCESS)
        result = exponents();
    if (result != OMCLM_SUCCESS)
        return result;
    // Set only after both steps succeeded. The attribute is carried over just for a template
    // without primes, whose primes were all drawn here; in other cases it is 0.
    key->bits = size;
    const bool noPrime = !given(tpl, &OmclmRSAPrivateKey::p) && !given(tpl, &OmclmRSAPrivateKey::q);
    key->attribute = tpl && noPrime ? tpl->attribute : 0;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int RSA_PrivKeyGenerate(void* context, int type, const void* data, int testPrimes, OmclmProgressCallback progress,
                        void* progressUser, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!data)
        return OMCLM_ERR_NULL_POINTER;
    Completion completion{static_cast<OmclmRSAPrivateKey*>(context), nullptr, 0, testPrimes, progress, progressUser,
                          callerRef};
    // The data type decides how data is read: as a single uint32_t size, or as a private key
    // structure whose magic must be set even if most of its numbers are empty.
    if (type == OMCLM_KEYDATA_BITS) {
        completion.requestedBits = *static_cast<const uint32_t*>(data);
    } else if (type == OMCLM_KEYDATA_RSA_PRIVATE) {
        completion.tpl = static_cast<const OmclmRSAPrivateKey*>(data);
        if (completion.tpl->magic != OMCLM_RSA_PRIVATE_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
    } else {
        return OMCLM_ERR_RANGE;
    }
    // Allocates the numbers that run() assigns into. It refuses a context that already holds a
    // key, and returning at once leaves that key untouched.
    int result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PRIVATE, context);
    if (result != OMCLM_SUCCESS)
        return result;
    result = completion.run();
    // Releases whatever run() had already stored and clears the magic, by which RSA_PrivKeyFree
    // recognises that nothing is left to free.
    if (result != OMCLM_SUCCESS)
        omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PRIVATE, context);
    return result;
}

} // extern "C"
