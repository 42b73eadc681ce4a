// The SHA-512 family (FIPS 180-4): SHA-512, SHA-384, SHA-512/224 and
// SHA-512/256 share the compression, the update and the final operation and
// differ in their initial values and in how much of the state the final
// operation writes, chosen by the variant stored at initialisation.
#include "clib/omclm/hash/HashBuffering.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_hash.h"

#include <cstring>

namespace {

// Hashes a message by folding 128-byte blocks into eight 64-bit words held in a context that the
// caller owns. One of the four InitContext calls must come first, then any number of Update calls,
// then one Final. Update and Final hand sha512Compress to the shared buffering templates as a
// callback, so the context's buffer and its 128-bit byte count carry a partial block from one call
// to the next. The Info calls need no context. Null pointers are refused with an error code before
// anything is touched.
const uint64_t kRound[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

// n must stay within 1 to 63: with n = 0 the left shift would be by 64, which is undefined for a
// 64-bit value. The callers here pass constants from 1 to 61.
inline uint64_t rotr(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// Folds one 128-byte block into state. All additions wrap modulo 2^64, which the algorithm relies
// on and unsigned arithmetic guarantees.
void sha512Compress(uint64_t state[8], const unsigned char* block)
{
    uint64_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = clm::loadBe64(block + 8 * i);
    // Each further word depends on four earlier ones, so the schedule is filled in ascending
    // order: w[16] comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 80; ++i) {
        uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 80; ++i) {
        uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        // The words move down one place starting from h, so each takes its neighbour's value from
        // before the round. e needs the old d, and a is written last because b copies it.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the working words to the previous state, rather than replacing it, chains the blocks
    // and keeps the compression from being run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// The initial values come in as a reference to an array, not a pointer, so sizeof initial is the
// full 64 bytes.
int initVariant(OMCLM_SHA512_CTX* ctx, const uint64_t (&initial)[8], OmclmHashID variant)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    std::memcpy(ctx->state, initial, sizeof initial);
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->countLow = ctx->countHigh = 0;
    ctx->variant = variant;
    return OMCLM_SUCCESS;
}

int infoVariant(OMCLMHashInfo* info, const char* name, uint32_t digestSize)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    // Clearing the field first and copying at most one byte less than its size leaves the name
    // terminated even if it had to be cut.
    std::memset(info->name, 0, sizeof info->name);
    std::strncpy(info->name, name, sizeof info->name - 1);
    info->digestSize = digestSize;
    info->blockSize = 128;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int omclm_SHA512_Info(OMCLMHashInfo* info)
{
    return infoVariant(info, "SHA-512", 64);
}

int omclm_SHA384_Info(OMCLMHashInfo* info)
{
    return infoVariant(info, "SHA-384", 48);
}

int omclm_SHA512_224_Info(OMCLMHashInfo* info)
{
    return infoVariant(info, "SHA-512/224", 28);
}

int omclm_SHA512_256_Info(OMCLMHashInfo* info)
{
    return infoVariant(info, "SHA-512/256", 32);
}

// One size serves all four variants, since they use the same context type.
unsigned omclm_SHA512_ContextSize(void)
{
    return sizeof(OMCLM_SHA512_CTX);
}

int omclm_SHA512_InitContext(OMCLM_SHA512_CTX* ctx)
{
    static const uint64_t kInitial[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                         0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                         0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
    return initVariant(ctx, kInitial, OMCLM_HASH_SHA512);
}

int omclm_SHA384_InitContext(OMCLM_SHA512_CTX* ctx)
{
    static const uint64_t kInitial[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                         0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                         0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
    return initVariant(ctx, kInitial, OMCLM_HASH_SHA384);
}

// The variant's own initial values make its digest differ from the first 28 bytes of a SHA-512
// digest of the same message.
int omclm_SHA512_224_InitContext(OMCLM_SHA512_CTX* ctx)
{
    static const uint64_t kInitial[8] = {0x8c3d37c819544da2ull, 0x73e1996689dcd4d6ull, 0x1dfab7ae32ff9c82ull,
                                         0x679dd514582f9fcfull, 0x0f6d2b697bd44da8ull, 0x77e36f7304c48942ull,
                                         0x3f9d85a86a1d36c8ull, 0x1112e6ad91d692a1ull};
    return initVariant(ctx, kInitial, OMCLM_HASH_SHA512_224);
}

int omclm_SHA512_256_InitContext(OMCLM_SHA512_CTX* ctx)
{
    static const uint64_t kInitial[8] = {0x22312194fc2bf72cull, 0x9f555fa3c84c64c2ull, 0x2393b86b6f53b151ull,
                                         0x963877195940eabdull, 0x96283ee2a88effe3ull, 0xbe5e1e2553863992ull,
                                         0x2b0199fc2c85b8aaull, 0x0eb72ddc81c52ca2ull};
    return initVariant(ctx, kInitial, OMCLM_HASH_SHA512_256);
}

// May be called repeatedly with pieces of any length. A null data pointer is an error even when
// len is 0, because the pointers are checked first.
int omclm_SHA512_Update(OMCLM_SHA512_CTX* ctx, const char* data, unsigned len)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    if (len == 0)
        return OMCLM_SUCCESS;
    clm::absorb<128>(ctx->buffer, ctx->countLow, ctx->countHigh, reinterpret_cast<const unsigned char*>(data), len,
                     [ctx](const unsigned char* block) { sha512Compress(ctx->state, block); });
    return OMCLM_SUCCESS;
}

// Padding runs through the same state, so the context must be initialised again before it hashes
// another message. digest needs room for the variant's full size, up to 64 bytes.
int omclm_SHA512_Final(OMCLM_SHA512_CTX* ctx, unsigned char* digest)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    // The count is in bytes but the padding ends with a length in bits, so it is multiplied by 8
    // across both words. A count of 2^61 bytes gives bitsHigh 1 and bitsLow 0.
    uint64_t bitsHigh = ctx->countHigh << 3 | ctx->countLow >> 61;
    uint64_t bitsLow = ctx->countLow << 3;
    clm::pad<128, 16>(
        ctx->buffer, static_cast<size_t>(ctx->countLow % 128),
        [ctx](const unsigned char* block) { sha512Compress(ctx->state, block); },
        [bitsHigh, bitsLow](unsigned char* p) {
            clm::storeBe64(p, bitsHigh);
            clm::storeBe64(p + 8, bitsLow);
        });
    size_t digestSize = 64;
    // SHA-512 itself takes the default and keeps 64 bytes.
    switch (ctx->variant) {
    case OMCLM_HASH_SHA384: digestSize = 48; break;
    case OMCLM_HASH_SHA512_224: digestSize = 28; break;
    case OMCLM_HASH_SHA512_256: digestSize = 32; break;
    default: break;
    }
    unsigned char full[64];
    // The whole state is serialised before cutting because 28 bytes end inside a word: three words
    // and the upper half of state[3].
    for (int i = 0; i < 8; ++i)
        clm::storeBe64(full + 8 * i, ctx->state[i]);
    std::memcpy(digest, full, digestSize);
    // The full state is wiped from the stack, since the shorter variants do not reveal all of it
    // in the digest.
    clmSecureZero(full, sizeof full);
    return OMCLM_SUCCESS;
}

} // extern "C"
