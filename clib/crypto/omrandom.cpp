// The entropy pool. Noise is XORed in byte by byte; every 1024 bytes folded
// in, and every 1024 bytes handed out, the pool is mixed: its digest D, then
// for each 32-byte block D becomes the SHA-256 chaining state after (D,
// block) and is XORed into the block. The mixer is never re-initialised, so
// each mix continues the state of the previous one.
#define OM_ASSERT_SOURCE "crypto/omrandom"
#define OM_LOG_SOURCE "crypto/omrandom"
#include "clib/crypto/omrandom_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omfile.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omtime.h"

#include <pthread.h>
#include <sys/time.h>

namespace {

const size_t kMaxNoiseFileBytes = 262144;

// Light noise beside "/dev/urandom" and the clocks; missing files are skipped.
const char* const kLightNoiseFiles[] = {
    "/proc/interrupts", "/proc/meminfo", "/proc/net/rt_cache", "/proc/sched_debug", "/proc/self/sched",
    "/proc/timer_list",
};

// The default context, made at most once: two first callers must not each
// make one. Creation is retried after a failure (memory may come back).
pthread_mutex_t gDefaultMutex = PTHREAD_MUTEX_INITIALIZER;
om_random* gDefault = nullptr;

void om_random_hash(om_random* omrandom)
{
    unsigned char digest[OM_SHA256_DIGEST_LENGTH];
    om_sha256_update(omrandom->mixer, omrandom->pool, omrandom->poolsize);
    om_sha256_finalize(omrandom->mixer);
    om_sha256_digest(omrandom->mixer, digest);
    for (size_t offset = 0; offset + sizeof digest <= omrandom->poolsize; offset += sizeof digest) {
        unsigned char* block = omrandom->pool + offset;
        // Digest and block make exactly one 64-byte block, so the digest
        // read without finalizing is the chaining state after it.
        om_sha256_update(omrandom->mixer, digest, sizeof digest);
        om_sha256_update(omrandom->mixer, block, sizeof digest);
        om_sha256_digest(omrandom->mixer, digest);
        for (size_t i = 0; i < sizeof digest; ++i)
            block[i] ^= digest[i];
    }
    omrandom->readpos = 0;
}

void om_random_add_buffer(om_random* omrandom, const void* data, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        omrandom->pool[omrandom->addpos++] ^= bytes[i];
        if (omrandom->addpos == omrandom->poolsize) {
            om_random_hash(omrandom);
            omrandom->addpos = 0;
        }
    }
}

int om_random_add_file(om_random* omrandom, const char* path, size_t max)
{
    FILE* file = om_file_open_binary(path);
    if (!file)
        return -1;
    unsigned char byte;
    for (size_t count = 0; count < max && om_file_read(file, &byte, 1) == 1; ++count)
        om_random_add_buffer(omrandom, &byte, 1);
    om_file_close(file);
    return 0;
}

void om_random_get_light_noise_unix(om_random* omrandom)
{
    om_random_add_file(omrandom, "/dev/urandom", 256);
    const time_t now = om_time(nullptr);
    om_random_add_buffer(omrandom, &now, sizeof now);
    for (const char* path : kLightNoiseFiles)
        om_random_add_file(omrandom, path, kMaxNoiseFileBytes);
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) == 0)
        om_random_add_buffer(omrandom, &tv, sizeof tv);
}

void om_random_get_light_noise(om_random* omrandom)
{
    om_random_get_light_noise_unix(omrandom);
    om_random_hash(omrandom);
}

// Seeding. The list of strong-noise files read before the light noise is
// empty on this platform: "/dev/urandom" already leads the light noise.
void om_random_get_noise(om_random* omrandom)
{
    om_random_get_light_noise(omrandom);
}

om_random* defaultContext()
{
    pthread_mutex_lock(&gDefaultMutex);
    if (!gDefault)
        gDefault = om_random_create();
    om_random* omrandom = gDefault;
    pthread_mutex_unlock(&gDefaultMutex);
    return omrandom;
}

} // namespace

extern "C" {

om_random* om_random_create(void)
{
    auto* omrandom = static_cast<om_random*>(om_cmalloc(sizeof(om_random)));
    if (!omrandom) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omrandom context");
        return nullptr;
    }
    omrandom->mixer = om_sha256_create();
    if (!omrandom->mixer) {
        OM_LOG(OM_LOG_WARNING, "unable to create omsha256 module context");
        om_free(omrandom);
        return nullptr;
    }
    omrandom->poolsize = OM_RANDOM_POOL_SIZE;
    omrandom->pool = static_cast<unsigned char*>(om_cmalloc(omrandom->poolsize));
    if (!omrandom->pool) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the random pool");
        om_sha256_destroy(omrandom->mixer);
        om_free(omrandom);
        return nullptr;
    }
    return omrandom;
}

void om_random_destroy(om_random* omrandom)
{
    OM_ASSERT(omrandom != NULL);
    om_free(omrandom->pool);
    om_sha256_destroy(omrandom->mixer);
    om_free(omrandom);
}

int om_random_init(void)
{
    if (!defaultContext()) {
        OM_LOG(OM_LOG_WARNING, "unable to initialize the global random context");
        return -1;
    }
    return 0;
}

int om_random_buffer(om_random* omrandom, void* buffer, size_t length)
{
    OM_ASSERT(buffer != NULL);
    if (!omrandom) {
        omrandom = defaultContext();
        if (!omrandom) {
            OM_LOG(OM_LOG_WARNING, "unable to get the global omrandom context");
            return -1;
        }
    }
    if (!omrandom->seeded) {
        om_random_get_noise(omrandom);
        omrandom->seeded = 1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        if (omrandom->readpos >= omrandom->poolsize) {
            om_random_get_light_noise(omrandom);
            omrandom->readpos = 0;
        }
        out[i] = omrandom->pool[omrandom->readpos++];
    }
    return 0;
}

uint32_t om_random_uint(om_random* omrandom)
{
    unsigned char bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    if (om_random_buffer(omrandom, bytes, sizeof bytes) != 0)
        OM_LOG(OM_LOG_WARNING, "generating random integer failed");
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

} // extern "C"
