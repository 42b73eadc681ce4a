/* Montgomery arithmetic on the processor's 52-bit vector multiply-add for
 * the moduli of 1024, 1536 and 2048 bits (the primes of RSA-2048, -3072
 * and -4096 keys and 2048-bit moduli themselves). Numbers are held as
 * 52-bit limbs, least significant first, in blocks of eight: limbs past
 * the number's own are zero. The products are "almost" reduced: operands
 * below 2m give a result below 2m, so no product needs a final
 * subtraction. Callers check clmIfmaUsable() first; every other processor
 * (and the module's portable setting) takes the 64-bit kernels. */
#ifndef OMCLM_BIGINT_CLMMONTGOMERYIFMA_H
#define OMCLM_BIGINT_CLMMONTGOMERYIFMA_H

#include "omclm/omclm_bigint.h"

#include <stdint.h>

#ifdef __cplusplus
/* The bits of one limb. */
constexpr uint64_t kIfmaLimbMask = (uint64_t(1) << 52) - 1;

extern "C" {
#endif

/* 1 when this processor has the instructions and the module may use them. */
int clmIfmaUsable(void);
/* The 52-bit limbs of a modulus of `digits` 64-bit digits, when the kernel
 * has a form for that length (16, 24 or 32 digits), else 0. */
int clmIfmaLimbs(uint32_t digits);
/* The limbs stored for n limbs: n rounded up to a block of eight. */
int clmIfmaStride(int limbs);
/* r = a b 2^(-52 n) mod m, below 2m when a and b are below 2m, with
 * normalised limbs. m odd, below 2^(52 n - 2); k0 = -m^-1 mod 2^52; every
 * array of clmIfmaStride(n) limbs; r may be a or b. */
void clmIfmaMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, int n);
/* Two such products at once, r[i] = a[i] b[i] R^-1 mod m[i], moduli of the
 * same limb count: the two run side by side in the time of about one. */
void clmIfmaMontMulPair(uint64_t* const r[2], const uint64_t* const a[2], const uint64_t* const b[2],
                        const uint64_t* const m[2], const uint64_t k0[2], int n);
/* out = table entry `index` of `entries` (each of clmIfmaStride(n) limbs),
 * every entry read and the one wanted kept by a mask. */
void clmIfmaSelect(uint64_t* out, const uint64_t* table, int entries, uint64_t index, int n);
/* g^e mod m for an odd m of a length clmIfmaLimbs accepts, e > 0: a fixed
 * window over every digit of e, with table entries picked by masks, so
 * neither the sequence of products nor the memory read follows e's bits.
 * g need not be reduced; r is none of the operands. */
int clmIfmaModExp(const OmclmBigInt* g, const OmclmBigInt* e, const OmclmBigInt* m, OmclmBigInt* r);
/* Two such exponentiations side by side (the halves of an RSA private
 * operation), moduli of the same digit count: r[i] = g[i]^e[i] mod m[i]. */
int clmIfmaModExpPair(const OmclmBigInt* const g[2], const OmclmBigInt* const e[2], const OmclmBigInt* const m[2],
                      OmclmBigInt* const r[2]);

#ifdef __cplusplus
}
#endif

#endif
