/* HMAC (RFC 2104) over any hash of the module, as contexts and one-shot,
 * and PBKDF2 (RFC 8018) with HMAC as its pseudo-random function.
 *
 * A context absorbs its key at allocation; after omclm_HMACFinal it is spent
 * and computes a correct MAC again only after omclm_HMACReset with a key.
 * Signed lengths are refused with 1002 when negative. */
#ifndef OMCLM_HMAC_H
#define OMCLM_HMAC_H

#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int omclm_HMACAlloc(OMCLMHMACContextData** ctx, OmclmHashID id, const void* key, unsigned keyLen,
                    OmclmCallerRef callerRef);
int omclm_HMACUpdate(OMCLMHMACContextData* ctx, const void* data, int len, OmclmCallerRef callerRef);
/* Writes the digest size of the hash into mac. */
int omclm_HMACFinal(OMCLMHMACContextData* ctx, unsigned char* mac, OmclmCallerRef callerRef);
int omclm_HMACReset(OMCLMHMACContextData* ctx, const void* key, unsigned keyLen, OmclmCallerRef callerRef);
int omclm_HMACFree(OMCLMHMACContextData* ctx, OmclmCallerRef callerRef);
int omclm_HMACOfBuffer(OmclmHashID id, const void* key, int keyLen, const void* data, int dataLen,
                       unsigned char* mac, OmclmCallerRef callerRef);

/* PBKDF2: outLen bytes derived from the password and salt with `iterations`
 * rounds of HMAC over the hash id. Zero lengths or iterations give 1002. */
int omclm_DeriveSymmetricKey(const void* password, unsigned passwordLen, OmclmHashID id, unsigned iterations,
                             const void* salt, unsigned saltLen, unsigned char* out, unsigned outLen,
                             OmclmCallerRef callerRef);
int clmDeriveSymmetricKey(const void* password, unsigned passwordLen, OmclmHashID id, unsigned iterations,
                          const void* salt, unsigned saltLen, unsigned char* out, unsigned outLen,
                          OmclmCallerRef callerRef);

#ifdef __cplusplus
}
#endif

#endif
