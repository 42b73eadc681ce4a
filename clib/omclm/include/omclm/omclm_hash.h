/* Message digests behind one handle-based interface: MD5, SHA-1,
 * RIPEMD-160, SHA-256, SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
 *
 * A context from omclm_HashAlloc is ready for a message, absorbs any number
 * of updates and is finished by one omclm_HashFinal; before another message
 * it must be reset (omclm_HashReset) or freed. Contexts are used by one
 * thread at a time. The per-algorithm operations at the end are the method
 * table's rows; they check only their own arguments. */
#ifndef OMCLM_HASH_H
#define OMCLM_HASH_H

#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0; 1001 for a null record; 1003 for an id above 7. */
int omclm_HashInfo(OmclmHashID id, OMCLMHashInfo* info);

int omclm_HashAlloc(OMCLMHashContextData** ctx, OmclmHashID id, OmclmCallerRef callerRef);
/* A null data pointer is refused (1001) even for len 0. */
int omclm_HashUpdate(OMCLMHashContextData* ctx, const void* data, unsigned len, OmclmCallerRef callerRef);
/* Writes exactly the digest size of the algorithm into digest. */
int omclm_HashFinal(OMCLMHashContextData* ctx, unsigned char* digest, OmclmCallerRef callerRef);
int omclm_HashReset(OMCLMHashContextData* ctx, OmclmCallerRef callerRef);
int omclm_HashFree(OMCLMHashContextData* ctx, OmclmCallerRef callerRef);
/* The digest of len bytes at data (len 0 gives the empty message's). */
int omclm_HashOfBuffer(OmclmHashID id, const void* data, unsigned len, unsigned char* digest,
                       OmclmCallerRef callerRef);

/* Algorithm contexts. Counts are in bytes. */
typedef struct OMCLM_MD5_CTX {
    uint32_t state[4];
    unsigned char buffer[64];
    uint32_t countLow;
    uint32_t countHigh;
} OMCLM_MD5_CTX;

/* SHA-1 and RIPEMD-160 share this layout. */
typedef struct OMCLM_SHA1_CTX {
    uint32_t state[5];
    unsigned char buffer[64];
    uint32_t countLow;
    uint32_t countHigh;
} OMCLM_SHA1_CTX;
typedef OMCLM_SHA1_CTX OMCLM_RMD160_CTX;

typedef struct OMCLM_SHA256_CTX {
    uint32_t state[8];
    uint32_t countLow;
    uint32_t countHigh;
    unsigned char buffer[64];
} OMCLM_SHA256_CTX;

/* The SHA-512 family; variant is the hash id that decides the digest
 * length. */
typedef struct OMCLM_SHA512_CTX {
    uint64_t state[8];
    uint64_t countLow;
    uint64_t countHigh;
    unsigned char buffer[128];
    uint32_t variant;
} OMCLM_SHA512_CTX;

int omclm_MD5_Info(OMCLMHashInfo* info);
int omclm_RMD160_Info(OMCLMHashInfo* info);
int omclm_SHA1_Info(OMCLMHashInfo* info);
int omclm_SHA256_Info(OMCLMHashInfo* info);
int omclm_SHA512_Info(OMCLMHashInfo* info);
int omclm_SHA384_Info(OMCLMHashInfo* info);
int omclm_SHA512_224_Info(OMCLMHashInfo* info);
int omclm_SHA512_256_Info(OMCLMHashInfo* info);

unsigned omclm_MD5_ContextSize(void);
unsigned omclm_RMD160_ContextSize(void);
unsigned omclm_SHA1_ContextSize(void);
unsigned omclm_SHA256_ContextSize(void);
unsigned omclm_SHA512_ContextSize(void);

int omclm_MD5_InitContext(OMCLM_MD5_CTX* ctx);
int omclm_RMD160_InitContext(OMCLM_RMD160_CTX* ctx);
int omclm_SHA1_InitContext(OMCLM_SHA1_CTX* ctx);
int omclm_SHA256_InitContext(OMCLM_SHA256_CTX* ctx);
int omclm_SHA512_InitContext(OMCLM_SHA512_CTX* ctx);
int omclm_SHA384_InitContext(OMCLM_SHA512_CTX* ctx);
int omclm_SHA512_224_InitContext(OMCLM_SHA512_CTX* ctx);
int omclm_SHA512_256_InitContext(OMCLM_SHA512_CTX* ctx);

int omclm_MD5_Update(OMCLM_MD5_CTX* ctx, const char* data, unsigned len);
int omclm_RMD160_Update(OMCLM_RMD160_CTX* ctx, const char* data, unsigned len);
int omclm_SHA1_Update(OMCLM_SHA1_CTX* ctx, const char* data, unsigned len);
int omclm_SHA256_Update(OMCLM_SHA256_CTX* ctx, const char* data, unsigned len);
int omclm_SHA512_Update(OMCLM_SHA512_CTX* ctx, const char* data, unsigned len);

int omclm_MD5_Final(OMCLM_MD5_CTX* ctx, unsigned char* digest);
int omclm_RMD160_Final(OMCLM_RMD160_CTX* ctx, unsigned char* digest);
int omclm_SHA1_Final(OMCLM_SHA1_CTX* ctx, unsigned char* digest);
int omclm_SHA256_Final(OMCLM_SHA256_CTX* ctx, unsigned char* digest);
int omclm_SHA512_Final(OMCLM_SHA512_CTX* ctx, unsigned char* digest);

/* One SHA-1 compression of the 64-byte block into the context's chaining
 * words, without padding and without touching the count or the buffer. */
void omclm_SHA1_Transform(OMCLM_SHA1_CTX* ctx, const unsigned char* block);

#ifdef __cplusplus
}
#endif

#endif
