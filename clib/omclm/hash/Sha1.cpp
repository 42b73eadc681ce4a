// SHA-1 (FIPS 180-4): the processor's SHA instructions where the module
// may use them, else fully unrolled rounds over a 16-word message ring.
#include "clib/omclm/frame/clmCpu.h"
#include "clib/omclm/hash/HashBuffering.h"
#include "omclm/omclm_hash.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Hashes a byte stream to 20 bytes, with two interchangeable ways of compressing 64-byte blocks.
// Init, Update and Final share a context of state, partial block and byte count, and must be
// called in that order. Full blocks go through sha1CompressBlocks, which picks the SHA
// instructions or the portable rounds on each call; both must leave the same state. RIPEMD-160
// borrows the initializer.
#define SHA1_W0(i) (w[i] = clm::loadBe32(block + 4 * (i)))
// Adding 13, 8 and 2 modulo 16 reaches 3, 8 and 14 words back, and the slot itself holds the word
// 16 back. For i = 16, w[0] becomes the rotated XOR of w[13], w[8], w[2] and w[0]. It overwrites
// the ring, so it must be evaluated once per round and in ascending order.
#define SHA1_W(i)                                                                                   \
    (w[(i) & 15] = clm::rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// One step: z absorbs f(b, c, d), the message word, the constant and
// a <<< 5; b is rotated by 30. The callers rotate the five names.
#define SHA1_ROUND(f, word, k, a, b, z)                  \
    do {                                                 \
        (z) += (f) + (word) + (k) + clm::rotl32((a), 5); \
        (b) = clm::rotl32((b), 30);                      \
    } while (0)
// Selects c where b has a 1 bit and d elsewhere. Rounds 0 to 15 load the message while they run.
#define SHA1_R0(a, b, c, d, e, i) SHA1_ROUND((((b) & ((c) ^ (d))) ^ (d)), SHA1_W0(i), 0x5a827999u, a, b, e)
#define SHA1_R1(a, b, c, d, e, i) SHA1_ROUND((((b) & ((c) ^ (d))) ^ (d)), SHA1_W(i), 0x5a827999u, a, b, e)
#define SHA1_R2(a, b, c, d, e, i) SHA1_ROUND(((b) ^ (c) ^ (d)), SHA1_W(i), 0x6ed9eba1u, a, b, e)
// Bitwise majority: a result bit is 1 when at least two of b, c and d have it set.
#define SHA1_R3(a, b, c, d, e, i) SHA1_ROUND(((((b) | (c)) & (d)) | ((b) & (c))), SHA1_W(i), 0x8f1bbcdcu, a, b, e)
#define SHA1_R4(a, b, c, d, e, i) SHA1_ROUND(((b) ^ (c) ^ (d)), SHA1_W(i), 0xca62c1d6u, a, b, e)

void sha1Compress(uint32_t state[5], const unsigned char* block)
{
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_R0(a, b, c, d, e, 0);
    SHA1_R0(e, a, b, c, d, 1);
    SHA1_R0(d, e, a, b, c, 2);
    SHA1_R0(c, d, e, a, b, 3);
    SHA1_R0(b, c, d, e, a, 4);
    SHA1_R0(a, b, c, d, e, 5);
    SHA1_R0(e, a, b, c, d, 6);
    SHA1_R0(d, e, a, b, c, 7);
    SHA1_R0(c, d, e, a, b, 8);
    SHA1_R0(b, c, d, e, a, 9);
    SHA1_R0(a, b, c, d, e, 10);
    SHA1_R0(e, a, b, c, d, 11);
    SHA1_R0(d, e, a, b, c, 12);
    SHA1_R0(c, d, e, a, b, 13);
    SHA1_R0(b, c, d, e, a, 14);
    SHA1_R0(a, b, c, d, e, 15);
    // Same function and constant as before; only the word source changes, since the block's
    // sixteen words are used up.
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_R2(a, b, c, d, e, 20);
    SHA1_R2(e, a, b, c, d, 21);
    SHA1_R2(d, e, a, b, c, 22);
    SHA1_R2(c, d, e, a, b, 23);
    SHA1_R2(b, c, d, e, a, 24);
    SHA1_R2(a, b, c, d, e, 25);
    SHA1_R2(e, a, b, c, d, 26);
    SHA1_R2(d, e, a, b, c, 27);
    SHA1_R2(c, d, e, a, b, 28);
    SHA1_R2(b, c, d, e, a, 29);
    SHA1_R2(a, b, c, d, e, 30);
    SHA1_R2(e, a, b, c, d, 31);
    SHA1_R2(d, e, a, b, c, 32);
    SHA1_R2(c, d, e, a, b, 33);
    SHA1_R2(b, c, d, e, a, 34);
    SHA1_R2(a, b, c, d, e, 35);
    SHA1_R2(e, a, b, c, d, 36);
    SHA1_R2(d, e, a, b, c, 37);
    SHA1_R2(c, d, e, a, b, 38);
    SHA1_R2(b, c, d, e, a, 39);
    SHA1_R3(a, b, c, d, e, 40);
    SHA1_R3(e, a, b, c, d, 41);
    SHA1_R3(d, e, a, b, c, 42);
    SHA1_R3(c, d, e, a, b, 43);
    SHA1_R3(b, c, d, e, a, 44);
    SHA1_R3(a, b, c, d, e, 45);
    SHA1_R3(e, a, b, c, d, 46);
    SHA1_R3(d, e, a, b, c, 47);
    SHA1_R3(c, d, e, a, b, 48);
    SHA1_R3(b, c, d, e, a, 49);
    SHA1_R3(a, b, c, d, e, 50);
    SHA1_R3(e, a, b, c, d, 51);
    SHA1_R3(d, e, a, b, c, 52);
    SHA1_R3(c, d, e, a, b, 53);
    SHA1_R3(b, c, d, e, a, 54);
    SHA1_R3(a, b, c, d, e, 55);
    SHA1_R3(e, a, b, c, d, 56);
    SHA1_R3(d, e, a, b, c, 57);
    SHA1_R3(c, d, e, a, b, 58);
    SHA1_R3(b, c, d, e, a, 59);
    SHA1_R4(a, b, c, d, e, 60);
    SHA1_R4(e, a, b, c, d, 61);
    SHA1_R4(d, e, a, b, c, 62);
    SHA1_R4(c, d, e, a, b, 63);
    SHA1_R4(b, c, d, e, a, 64);
    SHA1_R4(a, b, c, d, e, 65);
    SHA1_R4(e, a, b, c, d, 66);
    SHA1_R4(d, e, a, b, c, 67);
    SHA1_R4(c, d, e, a, b, 68);
    SHA1_R4(b, c, d, e, a, 69);
    SHA1_R4(a, b, c, d, e, 70);
    SHA1_R4(e, a, b, c, d, 71);
    SHA1_R4(d, e, a, b, c, 72);
    SHA1_R4(c, d, e, a, b, 73);
    SHA1_R4(b, c, d, e, a, 74);
    SHA1_R4(a, b, c, d, e, 75);
    SHA1_R4(e, a, b, c, d, 76);
    SHA1_R4(d, e, a, b, c, 77);
    SHA1_R4(c, d, e, a, b, 78);
    SHA1_R4(b, c, d, e, a, 79);
    // Eighty rounds are a multiple of five, so every name is back in its own role and can be added
    // straight to its word.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef SHA1_W0
#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4

#if defined(__x86_64__)
// Twenty groups of four rounds; the instruction takes each group's round
// function as an immediate, hence the template.
template <int Function>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void sha1Group(__m128i& abcd, __m128i& before,
                                                                                __m128i words, bool first)
{
    // The first group adds E itself. Later ones take the A of four rounds earlier, rotated by 30,
    // which is what E has become by then.
    const __m128i e = first ? _mm_add_epi32(before, words) : _mm_sha1nexte_epu32(before, words);
    // Saved before the four rounds replace it, since the next group needs this A.
    before = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, Function);
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha1CompressWithShaExtensions(uint32_t state[5],
                                                                                const unsigned char* data,
                                                                                size_t blocks)
{
    // Reverses all 16 bytes, which fixes the byte order of each word and also puts the earliest
    // word in the top lane, where the instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    // 0x1B reverses the four lanes, moving A from the lowest to the highest.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdBefore = abcd, eBefore = e0;
        __m128i w[4];
        // "before" carries E into the first group, then the ABCD that each
        // group's successor derives its E from.
        __m128i before = e0;
#pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            else
                w[g & 3] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3]), w[(g + 3) & 3]);
            // Five groups of four make one 20-round stage. The immediate selects both the function
            // and its constant, so no constant is added to the words.
            if (g < 5)
                sha1Group<0>(abcd, before, w[g & 3], g == 0);
            else if (g < 10)
                sha1Group<1>(abcd, before, w[g & 3], false);
            else if (g < 15)
                sha1Group<2>(abcd, before, w[g & 3], false);
            else
                sha1Group<3>(abcd, before, w[g & 3], false);
        }
        // Rotates the A from before the last group into the final E and adds the block's starting
        // E in one instruction.
        e0 = _mm_sha1nexte_epu32(before, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

void sha1CompressBlocks(uint32_t state[5], const unsigned char* blocks, size_t count)
{
#if defined(__x86_64__)
    // The accelerated function may run only behind this test, because a processor without these
    // instructions would fault on them.
    if (clmCpuFeatures() & CLM_CPU_SHA) {
        sha1CompressWithShaExtensions(state, blocks, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        sha1Compress(state, blocks + 64 * i);
}

} // namespace

extern "C" {

int omclm_SHA1_Info(OMCLMHashInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    std::strcpy(info->name, "SHA-1");
    info->digestSize = 20;
    info->blockSize = 64;
    return OMCLM_SUCCESS;
}

unsigned omclm_SHA1_ContextSize(void)
{
    return sizeof(OMCLM_SHA1_CTX);
}

// Sets the starting state and clears the counts; stale counts would misplace the next bytes in the
// buffer and falsify the length.
int omclm_SHA1_InitContext(OMCLM_SHA1_CTX* ctx)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xc3d2e1f0u;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->countLow = ctx->countHigh = 0;
    return OMCLM_SUCCESS;
}

// Bare compression of one block: the buffer and byte count stay as they are, and null arguments
// are silently ignored.
void omclm_SHA1_Transform(OMCLM_SHA1_CTX* ctx, const unsigned char* block)
{
    if (ctx && block)
        sha1CompressBlocks(ctx->state, block, 1);
}

int omclm_SHA1_Update(OMCLM_SHA1_CTX* ctx, const char* data, unsigned len)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    if (len == 0)
        return OMCLM_SUCCESS;
    // The callback receives runs of whole blocks, so the accelerated path can keep its state in
    // registers from one block to the next.
    clm::absorbBlocks<64>(ctx->buffer, ctx->countLow, ctx->countHigh, reinterpret_cast<const unsigned char*>(data),
                          len, [ctx](const unsigned char* blocks, size_t count) {
                              sha1CompressBlocks(ctx->state, blocks, count);
                          });
    return OMCLM_SUCCESS;
}

int omclm_SHA1_Final(OMCLM_SHA1_CTX* ctx, unsigned char* digest)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    // Bytes to bits: 70 bytes give 560, stored big-endian as six zero bytes, then 02 30.
    uint64_t bits = (uint64_t(ctx->countHigh) << 32 | ctx->countLow) << 3;
    clm::pad<64, 8>(
        ctx->buffer, ctx->countLow % 64, [ctx](const unsigned char* block) { sha1CompressBlocks(ctx->state, block, 1); },
        [bits](unsigned char* p) { clm::storeBe64(p, bits); });
    for (int i = 0; i < 5; ++i)
        clm::storeBe32(digest + 4 * i, ctx->state[i]);
    return OMCLM_SUCCESS;
}

} // extern "C"
