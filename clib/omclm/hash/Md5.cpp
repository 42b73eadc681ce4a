// MD5 (RFC 1321), fully unrolled.
#include "clib/omclm/hash/HashBuffering.h"
#include "omclm/omclm_hash.h"

#include <cstring>

namespace {

// Bitwise choice: where x has a 1 the result takes y, where it has a 0 it takes z. Same as (x & y)
// | (~x & z), with one operation fewer.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice steered by z: x where z is 1, y where it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only a changes; the sum wraps modulo 2^32 as MD5 requires. The a and b arguments are evaluated
// more than once, so they must be plain variables. The shifts used lie between 4 and 23, which
// keeps rotl32 clear of a shift by 32. The do-while makes the macro one statement.
#define MD5_STEP(f, a, b, c, d, word, constant, shift)          \
    do {                                                        \
        (a) += f((b), (c), (d)) + (word) + (constant);          \
        (a) = clm::rotl32((a), (shift)) + (b);                  \
    } while (0)

void md5Compress(uint32_t state[4], const unsigned char* block)
{
    uint32_t x[16];
    // MD5 reads its words little-endian: the bytes 80 00 00 00 become 0x00000080. Loading byte by
    // byte also lets the block come unaligned, straight from the caller's data.
    for (int i = 0; i < 16; ++i)
        x[i] = clm::loadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1 takes the words in order. The four registers are not moved between steps; the
    // argument order rotates instead and is back at a, b, c, d after four lines. Each step uses
    // the result of the one before, so lines cannot be swapped.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);
    // Round 2 starts at word 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on, touching
    // each word once.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);
    // Round 3 starts at word 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);
    // Round 4 starts at word 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);
    // Adding the old state is what makes the compression one-way; the 64 steps alone could be run
    // backwards for a known block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

} // namespace

extern "C" {

int omclm_MD5_Info(OMCLMHashInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    // Clears the whole name field, so no earlier bytes remain behind the short name. The approved
    // flag is not set here; omclm_HashInfo fills it from the method table.
    std::memset(info->name, 0, sizeof info->name);
    std::strcpy(info->name, "MD5");
    info->digestSize = 16;
    info->blockSize = 64;
    return OMCLM_SUCCESS;
}

unsigned omclm_MD5_ContextSize(void)
{
    return sizeof(OMCLM_MD5_CTX);
}

int omclm_MD5_InitContext(OMCLM_MD5_CTX* ctx)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    // The starting state given by RFC 1321. omclm_HashReset also arrives here, so everything a
    // previous message left must be overwritten: state, buffer and both count words.
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->countLow = ctx->countHigh = 0;
    return OMCLM_SUCCESS;
}

int omclm_MD5_Update(OMCLM_MD5_CTX* ctx, const char* data, unsigned len)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    if (len == 0)
        return OMCLM_SUCCESS;
    // The counts are in bytes and also give the buffer position. 100 bytes into a fresh context
    // compress one block directly and buffer 36; 30 more fill the missing 28, compress the buffer
    // and leave 2, with countLow at 130.
    clm::absorb<64>(ctx->buffer, ctx->countLow, ctx->countHigh, reinterpret_cast<const unsigned char*>(data), len,
                    [ctx](const unsigned char* block) { md5Compress(ctx->state, block); });
    return OMCLM_SUCCESS;
}

int omclm_MD5_Final(OMCLM_MD5_CTX* ctx, unsigned char* digest)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    // Turns the byte count into the bit count, modulo 2^64. The widening before the shift keeps
    // the bits that leave the low word; a 3-byte message gives 24.
    uint64_t bits = (uint64_t(ctx->countHigh) << 32 | ctx->countLow) << 3;
    // With 55 bytes buffered, the 0x80 and the 8 length bytes just fill one block; with 56, the
    // padding runs into a second block and the compression runs twice.
    clm::pad<64, 8>(
        ctx->buffer, ctx->countLow % 64, [ctx](const unsigned char* block) { md5Compress(ctx->state, block); },
        [bits](unsigned char* p) {
            // MD5 stores the length little-endian with the low word first, unlike the big-endian
            // length of the SHA family.
            clm::storeLe32(p, static_cast<uint32_t>(bits));
            clm::storeLe32(p + 4, static_cast<uint32_t>(bits >> 32));
        });
    // The digest is the state itself, written little-endian as 16 bytes. Padding has altered state
    // and buffer by now, so omclm_MD5_InitContext must run before the context is used for another
    // message.
    for (int i = 0; i < 4; ++i)
        clm::storeLe32(digest + 4 * i, ctx->state[i]);
    return OMCLM_SUCCESS;
}

} // extern "C"
