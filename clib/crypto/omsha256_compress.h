/* The SHA-256 compression function of FIPS 180-4 with its constants, shared
 * by every SHA-256 interface of the system so there is one block function to
 * trust. Each caller keeps its own buffering, padding and contract. */
#ifndef CLIB_CRYPTO_OMSHA256_COMPRESS_H
#define CLIB_CRYPTO_OMSHA256_COMPRESS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* H0..H7 before the first block. */
extern const uint32_t om_sha256_initial_state[8];
/* K0..K63. */
extern const uint32_t om_sha256_round_constants[64];

/* Folds one 64-byte block into state, with the round constants k and the
 * 64-word schedule w as work space. */
void om_sha256_compress(uint32_t state[8], const uint32_t k[64], uint32_t w[64], const unsigned char block[64]);

/* Folds `blocks` consecutive 64-byte blocks into state with the standard
 * round constants: with the processor's SHA instructions when accelerated is
 * not 0 and the processor has them, else with the portable rounds (whose
 * schedule, derived from the data, is wiped afterwards). */
void om_sha256_compress_blocks(uint32_t state[8], const unsigned char* data, size_t blocks, int accelerated);

#ifdef __cplusplus
}
#endif

#endif
