/* Digit-level kernels under the big integers: loops over arrays of 64-bit
 * digits, least significant first. They know nothing of signs or storage:
 * the caller sizes every buffer and orders the operands. Inputs may be read
 * one digit past their length; outputs are written over the stated ranges,
 * including the top digit several kernels always write. No kernel
 * allocates. */
#ifndef OMCLM_BIGINT_KERNELS_H
#define OMCLM_BIGINT_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* la >= lb >= 1. r[0..la-1] = a + b, r[la] = the carry, also returned. r may
 * be a or b. */
uint64_t BigIntK_Add(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r);
/* la >= lb >= 1, a >= b. r[0..la-1] = a - b, r[la] = 0. r may be a or b. */
void BigIntK_Sub(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r);
/* r[0..la+lb-1] = a * b; r disjoint from a and b. The outer loop runs over b. */
void BigIntK_Mul(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r);
/* r[0..la-1] = low digits of a * w, r[la] = the high digit, also returned.
 * r may be a. */
uint64_t BigIntK_MulUInt(const uint64_t* a, int la, uint64_t w, uint64_t* r);
/* 1 <= s <= 63: r[0..la-1] = low digits of a << s, r[la] = the bits shifted
 * out, also returned; la 0 writes r[0] = 0. r may be a. */
uint64_t BigIntK_MulExp2(const uint64_t* a, int la, int s, uint64_t* r);
/* r[0..2la-1] = a^2, r[2la] = 0; r disjoint from a. */
void BigIntK_Square(const uint64_t* a, int la, uint64_t* r);
/* As BigIntK_Square; Karatsuba above 36 digits with scratch of
 * BigIntK_KaratsubaScratch(la) digits. */
void BigIntK_Square_Karatsuba(const uint64_t* a, int la, uint64_t* r, uint64_t* scratch);
/* The scratch digits Karatsuba squaring of n digits may use. */
uint32_t BigIntK_KaratsubaScratch(uint32_t n);
/* lu >= lv >= 1, v's top digit not zero; q, r disjoint from u, v and each
 * other. q[0..lu-lv] = u / v (q[0..lu-1] when lv = 1); the remainder in
 * r[0..lv-1]. For lv >= 2 r needs lu + 1 digits and r[lv..lu] end as zeros;
 * for lv = 1 only r[0] is written. v is changed during the call and
 * restored. */
void BigIntK_Div(const uint64_t* u, int lu, uint64_t* v, int lv, uint64_t* q, uint64_t* r);
/* As BigIntK_Div, remainder only, in place: u needs lu + 1 digits; the
 * remainder lands in u[0..lv-1] and, for lv >= 2, zeros in u[lv..lu]. For
 * lv = 1 only u[0] is written. */
void BigIntK_Mod(uint64_t* u, int lu, uint64_t* v, int lv);
/* a odd: x with a * x = 1 (mod 2^64). */
uint64_t BigIntK_InvModInt(uint64_t a);
/* t[0..len-1] = a * b * 2^(-64 ln) mod n for n odd, la, lb <= ln,
 * nprime = -n^-1 mod 2^64 and t of lt + 1 >= ln + 2 digits, disjoint from
 * the others. Returns len, the significant digits (0 for zero). */
int BigIntK_MontgomeryMul(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* t, int lt,
                          const uint64_t* n, int ln, uint64_t nprime);
/* t[0..2ln] (t[2ln] the top digit) times 2^(-64 ln) mod n, in place, for n
 * odd and nprime = -n^-1 mod 2^64: the low ln digits of t hold the result,
 * less than n when t was below n 2^(64 ln), and t[ln] ends as 0. Returns
 * the significant digits. */
int BigIntK_MontgomeryReduce(uint64_t* t, const uint64_t* n, int ln, uint64_t nprime);
/* One digit of a multi-digit shift from two neighbouring digits. */
uint64_t SHLD(uint64_t hi, uint64_t lo, int c);
uint64_t SHRD(uint64_t lo, uint64_t hi, int c);

#ifdef __cplusplus
}
#endif

#endif
