// Streaming SHA-256: a partial block waits in the chunk buffer, whole blocks
// of the input go straight to the compression function.
#define OM_ASSERT_SOURCE "crypto/omsha256"
// Callers create a context, feed it with updates, finalize, then read the digest. The eight state
// words carry the running result between these calls. Digest only serialises them, so it can also
// be called without finalizing, which the random pool does to read the chaining state at a block
// boundary.
#define OM_LOG_SOURCE "crypto/omsha256"
#include "om/omsha256.h"

#include "clib/crypto/omsha256_compress.h"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"

#include <cstdint>
#include <cstring>

struct om_sha256 {
    uint32_t state[8];
    // Used for blocks compressed from the chunk buffer; whole input blocks go through
    // om_sha256_compress_blocks, which uses the shared constant table.
    uint32_t k[64];
    unsigned char chunk[64];
    // Between calls this stays in 0 to 63, because a full chunk is compressed at once.
    size_t chunkfill;
    size_t total;
    uint32_t schedule[64];
};

extern "C" {

om_sha256* om_sha256_create(void)
{
    auto* omsha256 = static_cast<om_sha256*>(om_cmalloc(sizeof(om_sha256)));
    if (!omsha256) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for SHA256 context");
        return nullptr;
    }
    om_sha256_init(omsha256);
    return omsha256;
}

// Chunk and schedule need no clearing: a zero chunkfill makes old chunk bytes irrelevant, and the
// schedule is rewritten for each block.
void om_sha256_init(om_sha256* omsha256)
{
    OM_ASSERT(omsha256 != NULL);
    std::memcpy(omsha256->state, om_sha256_initial_state, sizeof omsha256->state);
    std::memcpy(omsha256->k, om_sha256_round_constants, sizeof omsha256->k);
    omsha256->chunkfill = 0;
    omsha256->total = 0;
}

void om_sha256_update(om_sha256* omsha256, const void* data, size_t len)
{
    OM_ASSERT(omsha256 != NULL);
    OM_ASSERT(data != NULL);
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t left = len;
    // Waiting bytes must be completed first to keep the stream in order. With chunkfill 60 and len
    // 100, 4 bytes complete the chunk, one block is compressed directly and 32 bytes are left
    // waiting.
    if (omsha256->chunkfill > 0) {
        size_t take = 64 - omsha256->chunkfill;
        if (take > left)
            take = left;
        std::memcpy(omsha256->chunk + omsha256->chunkfill, bytes, take);
        omsha256->chunkfill += take;
        bytes += take;
        left -= take;
        if (omsha256->chunkfill < 64) {
            omsha256->total += len;
            return;
        }
        om_sha256_compress(omsha256->state, omsha256->k, omsha256->schedule, omsha256->chunk);
        omsha256->chunkfill = 0;
    }
    // Whole blocks straight from the caller's data, with the processor's
    // SHA instructions where it has them.
    const size_t blocks = left / 64;
    if (blocks > 0) {
        om_sha256_compress_blocks(omsha256->state, bytes, blocks, 1);
        bytes += 64 * blocks;
        left -= 64 * blocks;
    }
    if (left > 0) {
        std::memcpy(omsha256->chunk, bytes, left);
        omsha256->chunkfill = left;
    }
    omsha256->total += len;
}

// Pads with 0x80, zeros and the 64-bit message length in bits. It counts in a local variable, so
// chunkfill and total keep their values, and a later update continues from the finalized state, as
// the random pool's mixer does.
void om_sha256_finalize(om_sha256* omsha256)
{
    OM_ASSERT(omsha256 != NULL);
    size_t used = omsha256->chunkfill;
    omsha256->chunk[used++] = 0x80;
    // The length needs the last 8 bytes. With 55 waiting bytes the marker makes 56 and all fits in
    // one block; with 56 it makes 57, so this block is zero-filled and the length goes into a
    // second one.
    if (used > 56) {
        std::memset(omsha256->chunk + used, 0, 64 - used);
        om_sha256_compress(omsha256->state, omsha256->k, omsha256->schedule, omsha256->chunk);
        used = 0;
    }
    std::memset(omsha256->chunk + used, 0, 56 - used);
    const uint64_t bits = static_cast<uint64_t>(omsha256->total) * 8u;
    // Big-endian: a 3-byte message has 24 bits, so chunk[63] becomes 0x18 and the seven bytes
    // before it zero.
    for (int i = 0; i < 8; ++i)
        omsha256->chunk[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    om_sha256_compress(omsha256->state, omsha256->k, omsha256->schedule, omsha256->chunk);
}

void om_sha256_digest(const om_sha256* omsha256, unsigned char* digest)
{
    OM_ASSERT(omsha256 != NULL);
    OM_ASSERT(digest != NULL);
    // Most significant byte first, whatever the host's byte order: 0x6a09e667 is written as 6a 09
    // e6 67.
    for (int i = 0; i < 8; ++i) {
        const uint32_t word = omsha256->state[i];
        digest[4 * i] = static_cast<unsigned char>(word >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(word >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(word >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(word);
    }
}

void om_sha256_destroy(om_sha256* omsha256)
{
    OM_ASSERT(omsha256 != NULL);
    om_free(omsha256);
}

} // extern "C"
