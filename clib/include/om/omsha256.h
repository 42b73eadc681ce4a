/* Streaming SHA-256 (FIPS 180-4).
 *
 * One digest: create (or init), any number of updates, finalize, digest.
 * Finalize does not reset the context: init again before the next message.
 * Digest writes the current state words big-endian, so before any finalize
 * it shows the raw chaining state. */
#ifndef OM_OMSHA256_H
#define OM_OMSHA256_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OM_SHA256_DIGEST_LENGTH 32

typedef struct om_sha256 om_sha256;

/* An initialised context, or NULL. */
om_sha256* om_sha256_create(void);
void om_sha256_init(om_sha256* omsha256);
void om_sha256_update(om_sha256* omsha256, const void* data, size_t len);
void om_sha256_finalize(om_sha256* omsha256);
void om_sha256_digest(const om_sha256* omsha256, unsigned char* digest);
void om_sha256_destroy(om_sha256* omsha256);

#ifdef __cplusplus
}
#endif

#endif
