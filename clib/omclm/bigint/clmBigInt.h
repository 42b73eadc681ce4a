// The big integers as the module's other parts see them: the unchecked
// BigIntK_ family (callers guarantee valid, initialised operands) and the
// helpers every operation shares.
#pragma once

#include "omclm/omclm_bigint.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A number that lives inside another record or on the stack. */
void BigIntK_Initialize(OmclmBigInt* n);
/* Overwrites and releases the storage and clears every field. */
void BigIntK_Zeroize(OmclmBigInt* n);
/* Storage of exactly `digits` digits (0 gives 3003, 1 is raised to 2),
 * keeping the first digits when keep is 1. The old storage is wiped and
 * released. On 1007 the number has lost its storage: it is uninitialised,
 * with capacity 0, and its next write takes new storage. */
int BigIntK_Reallocate(OmclmBigInt* n, uint32_t digits, int keep);
/* Drops leading zero digits and brings the storage near the length. */
int BigIntK_VerifyLength(OmclmBigInt* n);
int BigIntK_DShiftL(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r);
int BigIntK_DShiftR(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r);
int BigIntK_Compare(const OmclmBigInt* a, const OmclmBigInt* b);
int BigIntK_CompareAbs(const OmclmBigInt* a, const OmclmBigInt* b);
int BigIntK_CompareInt(const OmclmBigInt* a, int32_t v);
int BigIntK_CompareUInt(const OmclmBigInt* a, uint32_t v);

/* The Montgomery forms of the exponentiations and the conversion out of
 * Montgomery form; no checks: an odd modulus and reduced operands. h is the
 * highest bit index of e. */
int clmMontgomeryModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r,
                        uint32_t h);
int clmMontModExpUInt(uint32_t g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r, uint32_t h);
int clmMontgomeryReduce(OmclmBigInt* x, const OmclmBigInt* n, uint64_t nprime);
/* The same exponentiations for any modulus (the even ones take them):
 * every product reduced by division. No checks: g reduced or not, e and m
 * positive. */
int clmDivisionModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r, uint32_t h);
int clmDivisionModExpUInt(uint32_t g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r, uint32_t h);
/* r1 = g^e1 mod m1, then r2 = g^e2 mod m2, as omclm_BigIntModExp gives
 * them (its checks and codes), computed side by side where both take the
 * 52-bit kernels: the two halves of an RSA private operation. */
int clmBigIntModExpPair(const OmclmBigInt* g, const OmclmBigInt* e1, const OmclmBigInt* m1, OmclmBigInt* r1,
                        const OmclmBigInt* e2, const OmclmBigInt* m2, OmclmBigInt* r2);
/* verdict: 0 passed, 1 composite, 2 one of the small primes itself. */
int clmBigIntTrialDivision(const OmclmBigInt* n, int* verdict);
int clmBigIntMillerRabin(const OmclmBigInt* n, int* isPrime, uint32_t rounds, OmclmProgressCallback callback,
                         void* user);

#ifdef __cplusplus
}

namespace clm::bigint {

// The longest number: bit positions must fit 32 bits.
constexpr uint32_t kMaxDigits = (1u << 26) + 2;

// 1014 for a bad marker, else 0.
int checkObject(const OmclmBigInt* n);
// 1014 for a bad marker, 3007 for a number without storage, else 0.
int checkOperand(const OmclmBigInt* n);
// At least `digits` digits of storage (keeping the value when keep).
int ensureCapacity(OmclmBigInt* n, uint64_t digits, bool keep);
// dst = src, sign included, without checks.
int copy(const OmclmBigInt* src, OmclmBigInt* dst);
// dst takes over the storage of tmp, which is left empty.
int moveInto(OmclmBigInt* dst, OmclmBigInt* tmp);
// n = d with the given sign (none for 0).
int setDigit(OmclmBigInt* n, uint64_t d, bool negative);
uint32_t highestBit(const OmclmBigInt* n); // n not zero
// A number that holds no value yet (or no number at all).
inline bool isEmpty(const OmclmBigInt* n)
{
    return !n || n->marker != OMCLM_BIGINT_MARKER || !n->digits;
}
// Highest set bit + 1; 0 for zero or an empty number.
inline uint32_t bitLength(const OmclmBigInt* n)
{
    return isEmpty(n) || n->length == 0 ? 0 : highestBit(n) + 1;
}
// r = (-1)^negA |a| + (-1)^negB |b|, any aliasing.
int addSigned(const OmclmBigInt* a, bool negA, const OmclmBigInt* b, bool negB, OmclmBigInt* r);
// Euclidean division without checks; q or r may be null, any aliasing.
int divide(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* q, OmclmBigInt* r);

// A one-digit number over its own two digits, for the word forms.
struct DigitView {
    uint64_t storage[2];
    OmclmBigInt n;
    explicit DigitView(uint64_t d) : storage{d, 0}
    {
        n.marker = OMCLM_BIGINT_MARKER;
        n.negative = 0;
        n.capacity = 2;
        n.length = d ? 1 : 0;
        n.digits = storage;
    }
};

// A number on the stack, zeroised when it goes out of scope.
struct Temp {
    OmclmBigInt n;
    Temp() { BigIntK_Initialize(&n); }
    ~Temp() { BigIntK_Zeroize(&n); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
    OmclmBigInt* operator&() { return &n; }
    OmclmBigInt* get() { return &n; }
};

} // namespace clm::bigint
#endif
