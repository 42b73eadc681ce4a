/* The SHA-256 compression function (FIPS 180-4, section 6.2.2) on its own:
 * one 64-byte block into the eight chaining words, no padding, no counting.
 * Kept apart from every hashing interface so each interface that needs
 * SHA-256 can build its own contract on the one compression. */
#ifndef OMCLM_HASH_SHA256_COMPRESS_H
#define OMCLM_HASH_SHA256_COMPRESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void clm_sha256_compress(uint32_t state[8], const uint8_t block[64]);

#ifdef __cplusplus
}
#endif

#endif
