// SHA-256 (FIPS 180-4) over the shared compression function.
#include "clib/omclm/hash/HashBuffering.h"
#include "clib/crypto/omsha256_compress.h"
#include "clib/omclm/frame/clmCpu.h"
#include "omclm/omclm_hash.h"

#include <cstring>

namespace {

// Blocks into the context's state, with the processor's SHA instructions
// where the module may use them; the portable rounds wipe their schedule
// afterwards, since it is derived from the data (HMAC keys among them).
void compressBlocks(OMCLM_SHA256_CTX* ctx, const unsigned char* blocks, size_t count)
{
    om_sha256_compress_blocks(ctx->state, blocks, count, (clmCpuFeatures() & CLM_CPU_SHA) != 0);
}

} // namespace

extern "C" {

int omclm_SHA256_Info(OMCLMHashInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    std::strcpy(info->name, "SHA-256");
    info->digestSize = 32;
    info->blockSize = 64;
    return OMCLM_SUCCESS;
}

unsigned omclm_SHA256_ContextSize(void)
{
    return sizeof(OMCLM_SHA256_CTX);
}

int omclm_SHA256_InitContext(OMCLM_SHA256_CTX* ctx)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    std::memcpy(ctx->state, om_sha256_initial_state, sizeof ctx->state);
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->countLow = ctx->countHigh = 0;
    return OMCLM_SUCCESS;
}

int omclm_SHA256_Update(OMCLM_SHA256_CTX* ctx, const char* data, unsigned len)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    if (len == 0)
        return OMCLM_SUCCESS;
    clm::absorbBlocks<64>(ctx->buffer, ctx->countLow, ctx->countHigh, reinterpret_cast<const unsigned char*>(data),
                          len, [ctx](const unsigned char* blocks, size_t count) { compressBlocks(ctx, blocks, count); });
    return OMCLM_SUCCESS;
}

int omclm_SHA256_Final(OMCLM_SHA256_CTX* ctx, unsigned char* digest)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    uint64_t bits = (uint64_t(ctx->countHigh) << 32 | ctx->countLow) << 3;
    clm::pad<64, 8>(
        ctx->buffer, ctx->countLow % 64, [ctx](const unsigned char* block) { compressBlocks(ctx, block, 1); },
        [bits](unsigned char* p) { clm::storeBe64(p, bits); });
    for (int i = 0; i < 8; ++i)
        clm::storeBe32(digest + 4 * i, ctx->state[i]);
    return OMCLM_SUCCESS;
}

} // extern "C"
