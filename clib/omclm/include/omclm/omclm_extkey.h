/* The external key (algorithm 2): an RSA private key whose private half a
 * provider would hold, represented by an object that carries the RSA public
 * half. No provider is ever loaded, so an external key can be adopted,
 * described, derived and exported, but never imported to completion and
 * never used for signing. */
#ifndef OMCLM_EXTKEY_H
#define OMCLM_EXTKEY_H

#include "omclm/omclm_rsa.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { OMCLM_EXTERNAL_KEY_MAGIC = 0x31EB4F2Eu };

/* One heap block from the module's allocator, owned by the private key
 * object that adopts it; overwritten with 0x46 bytes when released. */
typedef struct OmclmExternalKey {
    uint64_t magic;
    OmclmRSAPublicKey publicHalf;
    uint32_t loggedIn;
    void* session;
    uint32_t slot;
    unsigned char keyId[32];
    uint32_t keyIdLength;
    void* privateHandle; /* the provider's handle of the private half */
} OmclmExternalKey;

int clmEK_PKInfo(OmclmPKInfo* info);
unsigned clmEK_CS(void);
/* slot: the private context (a pointer to an external-key object). */
int clmEK_PrivKeyImport(void* slot, const unsigned char* blob, unsigned length, unsigned* encSchemeOut,
                        unsigned* signSchemeOut, OmclmCallerRef callerRef);
int clmEK_PrivKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                        unsigned arg3, int flag);
/* Adoption: type OMCLM_EXTERNAL_KEY_MAGIC, data an external-key object. */
int clmEK_PrivKeyGenerate(void* context, int type, const void* data, int testFlag, OmclmProgressCallback progress,
                          void* progressUser, OmclmCallerRef callerRef);
int clmEK_PrivKeyFree(void* context);
int clmEK_PrivGetData(void* context, int type, void* out);
int clmEK_Derive(OMCLMKeyObject* newPublic, void* privateContext);
int clmEK_PrivKeySign(void* context, unsigned scheme, const void* params, const void* data, unsigned dataLen,
                      unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef);
int clmEK_PrivKeyDecrypt(void* context, unsigned scheme, const void* params, const unsigned char* in,
                         unsigned inLen, unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef);
int clmEK_PairwiseTest(void* privateContext, OmclmCallerRef callerRef);

/* Module lifecycle: 0, or 1010 when the provider lock cannot be made. */
int clmExternalKeyInit(void);
int clmExternalKeyUninit(void);

#ifdef __cplusplus
}
#endif

#endif
