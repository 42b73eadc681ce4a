// SHA-1 (FIPS 180-4), fully unrolled over a 16-word message ring.
#include "clib/omclm/hash/HashBuffering.h"
#include "omclm/omclm_hash.h"

#include <cstring>

namespace {

#define SHA1_W0(i) (w[i] = clm::loadBe32(block + 4 * (i)))
#define SHA1_W(i)                                                                                   \
    (w[(i) & 15] = clm::rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// One step: z absorbs f(b, c, d), the message word, the constant and
// a <<< 5; b is rotated by 30. The callers rotate the five names.
#define SHA1_ROUND(f, word, k, a, b, z)                  \
    do {                                                 \
        (z) += (f) + (word) + (k) + clm::rotl32((a), 5); \
        (b) = clm::rotl32((b), 30);                      \
    } while (0)
#define SHA1_R0(a, b, c, d, e, i) SHA1_ROUND((((b) & ((c) ^ (d))) ^ (d)), SHA1_W0(i), 0x5a827999u, a, b, e)
#define SHA1_R1(a, b, c, d, e, i) SHA1_ROUND((((b) & ((c) ^ (d))) ^ (d)), SHA1_W(i), 0x5a827999u, a, b, e)
#define SHA1_R2(a, b, c, d, e, i) SHA1_ROUND(((b) ^ (c) ^ (d)), SHA1_W(i), 0x6ed9eba1u, a, b, e)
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

void omclm_SHA1_Transform(OMCLM_SHA1_CTX* ctx, const unsigned char* block)
{
    if (ctx && block)
        sha1Compress(ctx->state, block);
}

int omclm_SHA1_Update(OMCLM_SHA1_CTX* ctx, const char* data, unsigned len)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    if (len == 0)
        return OMCLM_SUCCESS;
    clm::absorb<64>(ctx->buffer, ctx->countLow, ctx->countHigh, reinterpret_cast<const unsigned char*>(data), len,
                    [ctx](const unsigned char* block) { sha1Compress(ctx->state, block); });
    return OMCLM_SUCCESS;
}

int omclm_SHA1_Final(OMCLM_SHA1_CTX* ctx, unsigned char* digest)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    uint64_t bits = (uint64_t(ctx->countHigh) << 32 | ctx->countLow) << 3;
    clm::pad<64, 8>(
        ctx->buffer, ctx->countLow % 64, [ctx](const unsigned char* block) { sha1Compress(ctx->state, block); },
        [bits](unsigned char* p) { clm::storeBe64(p, bits); });
    for (int i = 0; i < 5; ++i)
        clm::storeBe32(digest + 4 * i, ctx->state[i]);
    return OMCLM_SUCCESS;
}

} // extern "C"
