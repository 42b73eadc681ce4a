// The generator's pool arithmetic: the G function, the chained SHA-1
// mixing of the pool, the XOR routines that fold noise into it and the
// known-answer test of G.
#include "clib/omclm/random/clmPrng.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_hash.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<clmPrngGFunction> gGFunction{nullptr};

void writeBigEndian(const uint32_t words[5], unsigned char* out)
{
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
}

// Block k of the pool becomes the SHA-1 compression of the 64 bytes from
// block k on (wrapping round the pool's end), chained on block k - 1.
void mixBlock(clmPrngState* state, unsigned k)
{
    const unsigned char* chain = state->pool + CLM_PRNG_BLOCK_SIZE * ((k + CLM_PRNG_POOL_BLOCKS - 1) % CLM_PRNG_POOL_BLOCKS);
    unsigned char window[64];
    const unsigned start = CLM_PRNG_BLOCK_SIZE * k;
    for (unsigned i = 0; i < sizeof window; ++i)
        window[i] = state->pool[(start + i) % CLM_PRNG_POOL_SIZE];
    OMCLM_SHA1_CTX sha;
    for (int i = 0; i < 5; ++i)
        sha.state[i] = uint32_t(chain[4 * i]) << 24 | uint32_t(chain[4 * i + 1]) << 16 | uint32_t(chain[4 * i + 2]) << 8
                       | chain[4 * i + 3];
    omclm_SHA1_Transform(&sha, window);
    writeBigEndian(sha.state, state->pool + start);
    clmSecureZero(window, sizeof window);
    clmSecureZero(&sha, sizeof sha);
}

// FIPS 186-2, Appendix 3 example: XKEY and its first output w0.
const unsigned char kKatKey[20] = {0xbd, 0x02, 0x9b, 0xbe, 0x7f, 0x51, 0x96, 0x0b, 0xcf, 0x9e,
                                   0xdb, 0x2b, 0x61, 0xf0, 0x6f, 0x0f, 0xeb, 0x5a, 0x38, 0xb6};
const unsigned char kKatAnswer[20] = {0x20, 0x70, 0xb3, 0x22, 0x3d, 0xba, 0x37, 0x2f, 0xde, 0x1c,
                                      0x0f, 0xfc, 0x7b, 0x2e, 0x3b, 0x49, 0x8b, 0x26, 0x06, 0x14};

} // namespace

extern "C" {

void clmPrngStandardG(const unsigned char* xkey, unsigned len, unsigned char out[CLM_PRNG_BLOCK_SIZE])
{
    unsigned char block[64] = {};
    std::memcpy(block, xkey, len < sizeof block ? len : sizeof block);
    OMCLM_SHA1_CTX sha;
    omclm_SHA1_InitContext(&sha);
    omclm_SHA1_Transform(&sha, block);
    writeBigEndian(sha.state, out);
    clmSecureZero(block, sizeof block);
    clmSecureZero(&sha, sizeof sha);
}

void clmPrngSetGFunction(clmPrngGFunction g)
{
    gGFunction.store(g);
}

// The G function in use: the standard one unless a test replaced it.
void clmPrngG(const unsigned char* xkey, unsigned len, unsigned char out[CLM_PRNG_BLOCK_SIZE])
{
    clmPrngGFunction g = gGFunction.load();
    (g ? g : clmPrngStandardG)(xkey, len, out);
}

void clmPrngMixPool(clmPrngState* state, int collectNoise)
{
    if (collectNoise == 1 && state->deepPollHandle == 0)
        clmPrngCollectNoise(state);
    const unsigned passes = state->mixPasses >= 2 ? 2 : 1;
    for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned k = 1; k < CLM_PRNG_POOL_BLOCKS; ++k)
            mixBlock(state, k);
        mixBlock(state, 0);
    }
    state->xkeyOffset = 64;
    state->windowOutputs = 0;
}

int PrngPoolXorDword(clmPrngState* state, unsigned* offset, unsigned value)
{
    if (*offset > CLM_PRNG_POOL_SIZE - 4)
        return 0;
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes); // the machine's byte order
    for (unsigned i = 0; i < 4; ++i)
        state->pool[*offset + i] ^= bytes[i];
    *offset += 4;
    return 1;
}

int PrngPoolXorBuffer(clmPrngState* state, unsigned* offset, const char* bytes, unsigned len)
{
    if (len == 0)
        return 1;
    if (*offset > CLM_PRNG_POOL_SIZE || len > CLM_PRNG_POOL_SIZE - *offset)
        return 0;
    for (unsigned i = 0; i < len; ++i)
        state->pool[*offset + i] ^= static_cast<unsigned char>(bytes[i]);
    *offset += len;
    return 1;
}

int clmPrng_KAT(void)
{
    unsigned char answer[CLM_PRNG_BLOCK_SIZE];
    clmPrngG(kKatKey, sizeof kKatKey, answer);
    return clmConstTimeEqual(answer, kKatAnswer, sizeof answer) ? OMCLM_SUCCESS : OMCLM_ERR_ST_PRNG;
}

} // extern "C"
