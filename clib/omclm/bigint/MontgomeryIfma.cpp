// The 52-bit multiply-add kernels: the almost-reduced Montgomery product
// and the masked table read of the fixed-window exponentiation. Only these
// functions are compiled for the 512-bit instructions (a target attribute
// each, no global flag), so the rest of the module runs on any x86-64; they
// are called only after clmIfmaUsable().
#include "clib/omclm/bigint/clmMontgomeryIfma.h"

#include "clib/omclm/frame/clmCpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
// GCC's own vector headers fill "undefined" lanes from a variable set to
// itself, which its flow analysis reports once they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define CLM_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))
#endif

namespace {


#if defined(__x86_64__)

// Word-serial Montgomery over L vectors of eight 64-bit lanes. Each step
// adds a * b[i] and m * y (y clearing limb 0) as two halves: the low 52
// bits of every limb product stay in place, the high bits belong one limb
// up and are added after the whole accumulator moved down one limb (the
// division by 2^52). A lane gains less than 2^54 per step and holds at most
// n steps' worth, so the 64-bit lanes never overflow before the final
// carry pass.
//
// The next y waits only on limb 0, so limb 0 is kept exactly in a scalar
// register (lane 0 of the vectors is left stale): it takes limb 1 from the
// vectors before m * y reaches them, and the few terms of limb 0 and 1
// that depend on y straight from scalar products. The vector work then
// runs beside the chain of y's instead of inside it.
// K independent products (K = 2: the two halves of an RSA private
// operation) share one loop, so one product's vector work fills the time
// the other's chain of y's waits. Every loop over the vectors and the
// products is unrolled (the pragmas): the vectors must stay in registers,
// not go through memory between steps.
template <int K, int L>
CLM_IFMA_TARGET void montMul(uint64_t* const* r, const uint64_t* const* a, const uint64_t* const* b,
                             const uint64_t* const* m, const uint64_t* k0, int n)
{
    __m512i A[K][L], M[K][L], R[K][L];
    uint64_t a0[K], m0[K], m1[K], acc0[K]; // acc0: limb 0, exact
    const __m512i zero = _mm512_setzero_si512();
#pragma GCC unroll 2
    for (int k = 0; k < K; ++k) {
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
            A[k][j] = _mm512_loadu_si512(a[k] + 8 * j);
            M[k][j] = _mm512_loadu_si512(m[k] + 8 * j);
            R[k][j] = zero;
        }
        a0[k] = a[k][0];
        m0[k] = m[k][0];
        m1[k] = m[k][1];
        acc0[k] = 0;
    }
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 2
        for (int k = 0; k < K; ++k) {
            const uint64_t bi = b[k][i];
            const __m512i biv = _mm512_set1_epi64(static_cast<long long>(bi));
#pragma GCC unroll 8
            for (int j = 0; j < L; ++j)
                R[k][j] = _mm512_madd52lo_epu64(R[k][j], A[k][j], biv);
            const unsigned __int128 ab = static_cast<unsigned __int128>(a0[k]) * bi;
            uint64_t t = acc0[k] + (static_cast<uint64_t>(ab) & kIfmaLimbMask);
            const uint64_t y = (t * k0[k]) & kIfmaLimbMask;
            const unsigned __int128 my = static_cast<unsigned __int128>(m0[k]) * y;
            t += static_cast<uint64_t>(my) & kIfmaLimbMask; // a multiple of 2^52 now
            // Limb 1 as it stands before m * y is added, then its m1 y term.
            const uint64_t limb1 = static_cast<uint64_t>(_mm_extract_epi64(_mm512_castsi512_si128(R[k][0]), 1));
            acc0[k] = limb1 + ((m1[k] * y) & kIfmaLimbMask) + (t >> 52) + static_cast<uint64_t>(ab >> 52)
                      + static_cast<uint64_t>(my >> 52);
            const __m512i yv = _mm512_set1_epi64(static_cast<long long>(y));
#pragma GCC unroll 8
            for (int j = 0; j < L; ++j)
                R[k][j] = _mm512_madd52lo_epu64(R[k][j], M[k][j], yv);
#pragma GCC unroll 8
            for (int j = 0; j < L - 1; ++j)
                R[k][j] = _mm512_alignr_epi64(R[k][j + 1], R[k][j], 1);
            R[k][L - 1] = _mm512_alignr_epi64(zero, R[k][L - 1], 1);
#pragma GCC unroll 8
            for (int j = 0; j < L; ++j) {
                R[k][j] = _mm512_madd52hi_epu64(R[k][j], A[k][j], biv);
                R[k][j] = _mm512_madd52hi_epu64(R[k][j], M[k][j], yv);
            }
        }
    }
    alignas(64) uint64_t lanes[8 * L];
    for (int k = 0; k < K; ++k) {
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j)
            _mm512_store_si512(lanes + 8 * j, R[k][j]);
        lanes[0] = acc0[k];
        // The result is below 2m < 2^(52 n): the carry pass ends inside n
        // limbs.
        uint64_t carry = 0;
        for (int j = 0; j < 8 * L; ++j) {
            const uint64_t v = lanes[j] + carry;
            r[k][j] = j < n ? v & kIfmaLimbMask : 0;
            carry = v >> 52;
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < L; ++j)
        _mm512_store_si512(lanes + 8 * j, zero);
}

template <int K>
void montMulOfLength(uint64_t* const* r, const uint64_t* const* a, const uint64_t* const* b,
                     const uint64_t* const* m, const uint64_t* k0, int n)
{
    switch (clmIfmaStride(n) / 8) {
    case 3:
        return montMul<K, 3>(r, a, b, m, k0, n);
    case 4:
        return montMul<K, 4>(r, a, b, m, k0, n);
    case 5:
        return montMul<K, 5>(r, a, b, m, k0, n);
    default:
        break;
    }
}

template <int L>
CLM_IFMA_TARGET void select(uint64_t* out, const uint64_t* table, int entries, uint64_t index)
{
    __m512i X[L];
    #pragma GCC unroll 8
    for (int j = 0; j < L; ++j)
        X[j] = _mm512_setzero_si512();
    const __m512i wanted = _mm512_set1_epi64(static_cast<long long>(index));
    __m512i k = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    for (int e = 0; e < entries; ++e, k = _mm512_add_epi64(k, one)) {
        const __mmask8 hit = _mm512_cmpeq_epi64_mask(k, wanted);
        #pragma GCC unroll 8
        for (int j = 0; j < L; ++j)
            X[j] = _mm512_mask_mov_epi64(X[j], hit, _mm512_loadu_si512(table + (8 * L) * e + 8 * j));
    }
    #pragma GCC unroll 8
    for (int j = 0; j < L; ++j)
        _mm512_storeu_si512(out + 8 * j, X[j]);
}

#endif

} // namespace

extern "C" {

int clmIfmaUsable(void)
{
#if defined(__x86_64__)
    return (clmCpuFeatures() & CLM_CPU_IFMA) != 0;
#else
    return 0;
#endif
}

int clmIfmaLimbs(uint32_t digits)
{
    switch (digits) {
    case 16:
        return 20;
    case 24:
        return 30;
    case 32:
        return 40;
    default:
        return 0;
    }
}

int clmIfmaStride(int limbs)
{
    return (limbs + 7) / 8 * 8;
}

void clmIfmaMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, int n)
{
#if defined(__x86_64__)
    montMulOfLength<1>(&r, &a, &b, &m, &k0, n);
#else
    (void)r, (void)a, (void)b, (void)m, (void)k0, (void)n;
#endif
}

void clmIfmaMontMulPair(uint64_t* const r[2], const uint64_t* const a[2], const uint64_t* const b[2],
                        const uint64_t* const m[2], const uint64_t k0[2], int n)
{
#if defined(__x86_64__)
    montMulOfLength<2>(r, a, b, m, k0, n);
#else
    (void)r, (void)a, (void)b, (void)m, (void)k0, (void)n;
#endif
}

void clmIfmaSelect(uint64_t* out, const uint64_t* table, int entries, uint64_t index, int n)
{
#if defined(__x86_64__)
    switch (clmIfmaStride(n) / 8) {
    case 3:
        return select<3>(out, table, entries, index);
    case 4:
        return select<4>(out, table, entries, index);
    case 5:
        return select<5>(out, table, entries, index);
    default:
        break;
    }
#endif
    (void)out, (void)table, (void)entries, (void)index, (void)n;
}

} // extern "C"
