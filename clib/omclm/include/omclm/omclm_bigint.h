/* Arbitrary-precision signed integers (sign and magnitude, radix 2^64) and
 * the modular arithmetic, primality tests and random numbers built on them.
 *
 * A number is valid while its marker is 0xDE04 and uninitialised until a
 * value is first stored (digits null): reading it as an operand gives 3007.
 * Zero is never negative, and the storage always keeps one spare digit
 * above the top. Results may be the same object as any operand unless a
 * function says otherwise. Released storage is overwritten with zeros.
 * Numbers are not locked: one thread at a time per number. */
#ifndef OMCLM_BIGINT_H
#define OMCLM_BIGINT_H

#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { OMCLM_BIGINT_MARKER = 0xDE04 };

typedef struct OmclmBigInt {
    uint16_t marker;
    uint16_t negative;
    uint32_t capacity;
    uint32_t length;
    uint64_t* digits;
} OmclmBigInt;

/* Lifecycle and small values. */
OmclmBigInt* omclm_BigIntAllocate(void);
int omclm_BigIntFree(OmclmBigInt* n);
int omclm_BigIntAssign(const OmclmBigInt* src, OmclmBigInt* dst);
int omclm_BigIntSetUInt(OmclmBigInt* n, uint32_t v);
int omclm_BigIntSetInt(OmclmBigInt* n, int32_t v);
int clmBigIntSetDigit(OmclmBigInt* n, uint64_t d);
int omclm_BigIntPowerOfTwo(OmclmBigInt* n, uint32_t k);

/* Byte strings. prefix 0: none; otherwise a 4-byte big-endian count of the
 * bytes that follow (prefix 2: of the bits). size is in-out: bytes available
 * and consumed, or room and written (needed after 1004 and 1070). */
int omclm_BigIntFromBuffer(OmclmBigInt* n, const unsigned char* bytes, uint32_t* size, int negative,
                           int littleEndian, int prefix);
int omclm_BigIntImport(OmclmBigInt* n, const unsigned char* bytes, uint32_t* size, int littleEndian, int prefix);
int omclm_BigIntToBuffer(const OmclmBigInt* n, unsigned char* out, uint32_t* size, int* sign, int littleEndian,
                         int prefix, int fixedSize);
int omclm_BigIntExport(const OmclmBigInt* n, unsigned char* out, uint32_t* size, int littleEndian, int prefix);
uint32_t omclm_BigIntGetBufferSize(const OmclmBigInt* n, int prefix, int isSigned);
/* radix 0 detects 0x (16), a leading 0 (8) or 10. */
int omclm_BigIntStringIn(OmclmBigInt* n, const char* text, uint32_t len, int radix, int* consumed);

/* Bits and shifts (of the magnitude; the sign is kept). */
int omclm_BigIntHighestBitIndex(const OmclmBigInt* n, uint32_t* index);
int omclm_BigIntFirstSetBitIndex(const OmclmBigInt* n, uint32_t* index);
int omclm_BigIntSetBit(OmclmBigInt* n, uint32_t bit, uint32_t value);
int omclm_BigIntGetBit(const OmclmBigInt* n, uint32_t bit, uint32_t* value);
int omclm_BigIntSHL(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r);
int omclm_BigIntSHR(const OmclmBigInt* n, uint32_t k, OmclmBigInt* r);

/* Comparison: result -1, 0 or 1. */
int omclm_BigIntCmp(const OmclmBigInt* a, const OmclmBigInt* b, int* result);
int omclm_BigIntCmpUInt(const OmclmBigInt* a, uint32_t v, int* result);

/* Arithmetic. Division is Euclidean: a = q*b + r with 0 <= r < |b|. */
int omclm_BigIntAdd(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r);
int omclm_BigIntAddUInt(const OmclmBigInt* a, uint32_t v, OmclmBigInt* r);
int omclm_BigIntSub(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r);
int omclm_BigIntSubUInt(const OmclmBigInt* a, uint32_t v, OmclmBigInt* r);
int omclm_BigIntMul(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r);
int omclm_BigIntMulUInt(const OmclmBigInt* a, uint32_t v, OmclmBigInt* r);
int clmBigIntMulDigit(const OmclmBigInt* a, uint64_t d, OmclmBigInt* r);
int omclm_BigIntSquare(const OmclmBigInt* a, OmclmBigInt* r);
int omclm_BigIntDiv(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* q, OmclmBigInt* r);
int clmBigIntDivDigit(const OmclmBigInt* a, uint64_t d, OmclmBigInt* q, uint64_t* rem);
int omclm_BigIntMod(const OmclmBigInt* a, const OmclmBigInt* m, OmclmBigInt* r);

/* Modular arithmetic. */
int omclm_BigIntModUInt(OmclmBigInt* a, uint32_t m, uint32_t* remainder);
int clmBigIntModDigit(OmclmBigInt* a, uint64_t m, uint64_t* remainder);
int omclm_BigIntModPowerOfTwo(const OmclmBigInt* a, uint32_t k, OmclmBigInt* r);
int omclm_BigIntModMul(const OmclmBigInt* a, const OmclmBigInt* b, const OmclmBigInt* m, OmclmBigInt* r);
/* 3004 when no inverse exists; r then holds the gcd (n when x = 0 mod n). */
int omclm_BigIntInvMod(const OmclmBigInt* x, const OmclmBigInt* n, OmclmBigInt* r);
int omclm_BigIntGCD(const OmclmBigInt* a, const OmclmBigInt* b, OmclmBigInt* r);
int omclm_BigIntModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r);
int omclm_BigIntModExpUInt(uint32_t g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r);

/* Called with stage 1 between Miller-Rabin rounds and stage 6 between prime
 * candidates; returning 0 cancels the operation with 1030. */
typedef int (*OmclmProgressCallback)(int stage, void* user);

int omclm_BigIntIsPrime(const OmclmBigInt* n, int* isPrime, int safe, uint32_t rounds,
                        OmclmProgressCallback callback, void* user);
int omclm_BigIntGetRandom(OmclmBigInt* n, uint32_t bits, int top, int newBlock, OmclmCallerRef callerRef);
int omclm_BigIntGetRandomPrime(OmclmBigInt* n, uint32_t bits, int top, int safe, uint32_t rounds,
                               OmclmProgressCallback callback, void* user, OmclmCallerRef callerRef);

#ifdef __cplusplus
}
#endif

#endif
