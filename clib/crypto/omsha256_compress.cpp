/*
 * Folds 64-byte message blocks into the eight-word SHA-256 state, either in portable code or with
 * the x86 SHA instructions. om_sha256_compress handles one block with a schedule buffer lent by
 * the caller. om_sha256_compress_blocks takes a run of blocks and chooses the path by the caller's
 * flag and the processor's features. Both paths leave the state in the same word order, so calls
 * to them can be mixed within one message.
 */
#include "clib/crypto/omsha256_compress.h"

#include "clib/crypto/omcpu.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
// The callers pass fixed counts within that range.
inline uint32_t rotr(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint32_t bigSigma0(uint32_t x)
{
    return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}

inline uint32_t bigSigma1(uint32_t x)
{
    return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}

inline uint32_t smallSigma0(uint32_t x)
{
    return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}

inline uint32_t smallSigma1(uint32_t x)
{
    return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}

inline uint32_t choose(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) ^ (~x & z);
}

inline uint32_t majority(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) ^ (x & z) ^ (y & z);
}


#if defined(__x86_64__)
// The state as the SHA instructions hold it: ABEF and CDGH. Four rounds per
// message group; groups 4 to 15 extend the schedule from the four before.
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithShaExtensions(uint32_t state[8],
                                                                            const unsigned char* data,
                                                                            size_t blocks)
{
    // Reverses the bytes within each 32-bit lane, since message words are big-endian and the lanes
    // little-endian: bytes 00 01 02 03 load as 0x00010203.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Vector names list the lanes from highest to lowest. Memory order a, b, c, d becomes CDAB
    // here; the next load is fully reversed, so cdgh holds EFGH until the blend below. The align
    // joins AB with EF, and the blend puts CD above GH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, cdab, 0xF0);
    const auto* k = reinterpret_cast<const __m128i*>(om_sha256_round_constants);
    for (; blocks > 0; --blocks, data += 64) {
        // Kept because each block's result is added to the state it started from.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        // A ring of the latest 16 schedule words, four per vector; group g overwrites the slot of
        // group g - 4, which is no longer needed afterwards.
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            } else {
                // For g = 4 this computes words 16 to 19: msg1 adds smallSigma0 of words 1 to 4 to
                // words 0 to 3, the align picks words 9 to 12, and msg2 adds the smallSigma1
                // terms. msg2 comes last because words 18 and 19 depend on the new words 16 and
                // 17.
                __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
            }
            __m128i wk = _mm_add_epi32(w[g & 3], _mm_loadu_si128(k + g));
            // Each instruction does two rounds with the low two words of wk, and the old ABEF then
            // serves as the new CDGH. The variables therefore swap roles after the first call and
            // are back in place after the second, for which the shuffle moves the upper two words
            // down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the initial packing: the blend yields a, b, c, d in memory order and the align e, f,
    // g, h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

} // namespace

extern "C" {

const uint32_t om_sha256_initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The SHA path loads this table as 16 groups of four, so the order matters to both paths.
const uint32_t om_sha256_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Overwrites all of w, which holds message-derived words afterwards; the caller owns it and
// decides how long they live.
void om_sha256_compress(uint32_t state[8], const uint32_t k[64], uint32_t w[64], const unsigned char block[64])
{
    for (int t = 0; t < 16; ++t) {
        const unsigned char* b = block + 4 * t;
        w[t] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    }
    // Each word needs ones up to 16 back, hence the ascending order: w[16] comes from w[14], w[9],
    // w[1] and w[0]. Sums wrap modulo 2^32, as the algorithm requires.
    for (int t = 16; t < 64; ++t)
        w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Eight rounds per pass with the variables renamed instead of shifted,
    // so no round moves seven words around.
#define OM_SHA256_ROUND(a, b, c, d, e, f, g, h, t)                          \
    do {                                                                    \
        const uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + k[t] + w[t]; \
        d += t1;                                                            \
        h = t1 + bigSigma0(a) + majority(a, b, c);                          \
    } while (0)
    // A round writes only d and h, which become the next round's e and a; that is why the next
    // call names h first. After eight calls each variable has its original role again, so the loop
    // can repeat.
    for (int t = 0; t < 64; t += 8) {
        OM_SHA256_ROUND(a, b, c, d, e, f, g, h, t);
        OM_SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1);
        OM_SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2);
        OM_SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3);
        OM_SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4);
        OM_SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5);
        OM_SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6);
        OM_SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
#undef OM_SHA256_ROUND
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // extern "C"

// Zero blocks leave the state unchanged. An accelerated value of 0 forces the portable path; a
// nonzero one only permits the SHA instructions, which still need the processor's feature bit, as
// they would fault without it.
extern "C" void om_sha256_compress_blocks(uint32_t state[8], const unsigned char* data, size_t blocks,
                                          int accelerated)
{
#if defined(__x86_64__)
    if (accelerated && (om_cpu_features() & OM_CPU_SHA)) {
        compressWithShaExtensions(state, data, blocks);
        return;
    }
#endif
    uint32_t w[64];
    for (; blocks > 0; --blocks, data += 64)
        om_sha256_compress(state, om_sha256_round_constants, w, data);
    // The schedule holds message words. A plain memset on a dying local could be optimised away,
    // explicit_bzero is not.
    explicit_bzero(w, sizeof w);
}
