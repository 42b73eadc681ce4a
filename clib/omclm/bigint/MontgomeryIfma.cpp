// The 52-bit multiply-add kernels: the almost-reduced Montgomery product
// and the masked table read of the fixed-window exponentiation. Only these
// functions are compiled for the 512-bit instructions (a target attribute
// each, no global flag), so the rest of the module runs on any x86-64; they
// are called only after clmIfmaUsable().
#include "clib/omclm/bigint/clmMontgomeryIfma.h"

#include "clib/omclm/frame/clmCpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The compiler's own vector headers fill "undefined" lanes from a variable
// set to itself, which its flow analysis reports once they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define CLM_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))
#endif

namespace {

constexpr uint64_t kLimbMask = (uint64_t(1) << 52) - 1;

#if defined(__x86_64__)

// Word-serial Montgomery over L vectors of eight 64-bit lanes. Each step
// adds a * b[i] and m * y (y clearing limb 0) as two halves: the low 52
// bits of every limb product stay in place, the high bits belong one limb
// up and are added after the whole accumulator moved down one limb (the
// division by 2^52). A lane gains less than 2^54 per step and holds at most
// n steps' worth, so the 64-bit lanes never overflow before the final
// carry pass.
template <int L>
CLM_IFMA_TARGET void montMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0,
                             int n)
{
    __m512i A[L], M[L], R[L];
    const __m512i zero = _mm512_setzero_si512();
    for (int j = 0; j < L; ++j) {
        A[j] = _mm512_loadu_si512(a + 8 * j);
        M[j] = _mm512_loadu_si512(m + 8 * j);
        R[j] = zero;
    }
    const uint64_t m0 = m[0];
    for (int i = 0; i < n; ++i) {
        const __m512i bi = _mm512_set1_epi64(static_cast<long long>(b[i]));
        for (int j = 0; j < L; ++j)
            R[j] = _mm512_madd52lo_epu64(R[j], A[j], bi);
        const uint64_t acc0 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(R[0])));
        const uint64_t y = (acc0 * k0) & kLimbMask;
        const __m512i yv = _mm512_set1_epi64(static_cast<long long>(y));
        for (int j = 0; j < L; ++j)
            R[j] = _mm512_madd52lo_epu64(R[j], M[j], yv);
        // Limb 0 is now a multiple of 2^52; its high part carries on.
        const uint64_t carry = (acc0 + ((m0 * y) & kLimbMask)) >> 52;
        for (int j = 0; j < L - 1; ++j)
            R[j] = _mm512_alignr_epi64(R[j + 1], R[j], 1);
        R[L - 1] = _mm512_alignr_epi64(zero, R[L - 1], 1);
        R[0] = _mm512_mask_add_epi64(R[0], 1, R[0], _mm512_set1_epi64(static_cast<long long>(carry)));
        for (int j = 0; j < L; ++j) {
            R[j] = _mm512_madd52hi_epu64(R[j], A[j], bi);
            R[j] = _mm512_madd52hi_epu64(R[j], M[j], yv);
        }
    }
    alignas(64) uint64_t lanes[8 * L];
    for (int j = 0; j < L; ++j)
        _mm512_store_si512(lanes + 8 * j, R[j]);
    // The result is below 2m < 2^(52 n): the carry pass ends inside n limbs.
    uint64_t carry = 0;
    for (int j = 0; j < 8 * L; ++j) {
        const uint64_t v = lanes[j] + carry;
        r[j] = j < n ? v & kLimbMask : 0;
        carry = v >> 52;
    }
    for (int j = 0; j < L; ++j)
        _mm512_store_si512(lanes + 8 * j, zero);
}

template <int L>
CLM_IFMA_TARGET void select(uint64_t* out, const uint64_t* table, int entries, uint64_t index)
{
    __m512i X[L];
    for (int j = 0; j < L; ++j)
        X[j] = _mm512_setzero_si512();
    const __m512i wanted = _mm512_set1_epi64(static_cast<long long>(index));
    __m512i k = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    for (int e = 0; e < entries; ++e, k = _mm512_add_epi64(k, one)) {
        const __mmask8 hit = _mm512_cmpeq_epi64_mask(k, wanted);
        for (int j = 0; j < L; ++j)
            X[j] = _mm512_mask_mov_epi64(X[j], hit, _mm512_loadu_si512(table + (8 * L) * e + 8 * j));
    }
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
    switch (clmIfmaStride(n) / 8) {
    case 3:
        return montMul<3>(r, a, b, m, k0, n);
    case 4:
        return montMul<4>(r, a, b, m, k0, n);
    case 5:
        return montMul<5>(r, a, b, m, k0, n);
    default:
        break;
    }
#endif
    (void)r, (void)a, (void)b, (void)m, (void)k0, (void)n;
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
