/* DSA (FIPS 186-2 with SHA-1 and a 160-bit q) and the discrete-log
 * parameter records it rests on: generation by the FIPS 186-2 seed and
 * counter method (extended to other sizes), groups without a subgroup (p a
 * safe prime), and verification that recomputes p and q from the seed.
 *
 * Records and key structures are cleared by their owner, initialised
 * (which allocates their empty numbers) and zeroized when done. The
 * algorithm's entry points are the rows of the public-key table; callers
 * may also call them on a key structure used as the context. */
#ifndef OMCLM_DSA_H
#define OMCLM_DSA_H

#include "omclm/omclm_pk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    OMCLM_DL_PARAMS_MAGIC = 0xE2D127CEu,
    OMCLM_DSA_PUBLIC_MAGIC = 0x95DDCAE9u,
    OMCLM_DSA_PRIVATE_MAGIC = 0x8CEA1039u,
    OMCLM_DSA_SIG_PARAMS_MAGIC = 0x1A5A6C5Bu
};

/* Data type 4. dsaMode 1: FIPS 186-2 parameters (p of 512 to 1024 bits in
 * steps of 64, a 160-bit q, a 20-byte seed). qBits 0: no subgroup, p a safe
 * prime, and generatorKind tells whether g generates the quadratic
 * residues (1) or the whole group (0). */
typedef struct OmclmDLParams {
    uint32_t size;
    uint32_t magic;
    uint32_t dsaMode;
    uint32_t pBits;
    uint32_t qBits;
    uint32_t generatorKind;
    OmclmBigInt* p;
    OmclmBigInt* q;
    OmclmBigInt* g;
    OmclmBigInt* seed; /* empty when unknown */
    uint32_t seedLength;
    uint32_t counter;
} OmclmDLParams;

/* Data type 6. */
typedef struct OmclmDSAPublicKey {
    uint32_t size;
    uint32_t magic;
    OmclmDLParams params;
    OmclmBigInt* y;
} OmclmDSAPublicKey;

/* Data type 5. */
typedef struct OmclmDSAPrivateKey {
    uint32_t size;
    uint32_t magic;
    OmclmDLParams params;
    OmclmBigInt* x;
    OmclmBigInt* y;
} OmclmDSAPrivateKey;

/* Optional argument of sign and verify; null: hashInput 1, format 0. */
typedef struct OmclmDSASignatureParams {
    uint32_t size;
    uint32_t magic;     /* OMCLM_DSA_SIG_PARAMS_MAGIC */
    uint32_t hashInput; /* 1: the data is hashed with SHA-1; 0: it is the 20-byte digest */
    uint32_t format;    /* 0: r || s, 20 bytes each; 1: DER SEQUENCE { r, s } */
} OmclmDSASignatureParams;

int omclm_DLParamsInit(OmclmDLParams* params);
int omclm_DLParamsZeroize(OmclmDLParams* params);
/* Completes a record: makes p, q (withSubgroup) and g where empty, checks
 * what was given. check asks for the checks also where nothing is made. */
int omclm_DLParamsGenerate(OmclmDLParams* params, int withSubgroup, int check, OmclmProgressCallback progress,
                           void* progressUser, OmclmCallerRef callerRef);
/* *okOut 1 when the record is consistent; a non-zero result only when the
 * check could not be made. */
int omclm_DLParamsVerify(OmclmDLParams* params, int* okOut, OmclmProgressCallback progress, void* progressUser,
                         OmclmCallerRef callerRef);

/* type 5 or 6. */
int omclm_DSSKeyStructInit(int type, void* structure);
int omclm_DSSKeyStructZeroize(int type, void* structure);

int DSS_PKInfo(OmclmPKInfo* info);
unsigned DSS_PrivKeyCtxSize(void);
unsigned DSS_PubKeyCtxSize(void);
int DSS_PrivKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                      unsigned* signSchemeOut, OmclmCallerRef callerRef);
int DSS_PubKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                     unsigned* signSchemeOut, OmclmCallerRef callerRef);
int DSS_PrivKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                      unsigned arg3, int flag);
int DSS_PubKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                     unsigned arg3, int flag);
int DSS_PrivKeyGenerate(void* context, int type, const void* data, int check, OmclmProgressCallback progress,
                        void* progressUser, OmclmCallerRef callerRef);
int DSS_PrivKeyFree(void* context);
int DSS_PrivGetData(void* context, int type, void* out);
int DSS_PrivDerivePub(OMCLMKeyObject* newPublic, void* privateContext);
int DSS_PubKeyDefine(void* context, int type, const void* data, int checkParams, OmclmCallerRef callerRef);
int DSS_PubKeyFree(void* context);
int DSS_PubGetData(void* context, int type, void* out);
int DSS_PubKeyClone(void* newContext, const void* context);
int DSS_PrivKeySign(void* context, unsigned scheme, const void* params, const void* data, unsigned dataLen,
                    unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef);
int DSS_PubKeyVerify(void* context, int isPublic, unsigned scheme, const void* params, const void* data,
                     unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verifiedOut,
                     OmclmCallerRef callerRef);
int DSS_MaxEncryptedMessageSize(void* context, unsigned scheme, const void* params, unsigned* sizeOut);
int DSS_PubKeyEncrypt(void* context, unsigned scheme, const void* params, const unsigned char* msg, unsigned msgLen,
                      unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef);
int DSS_PrivKeyDecrypt(void* context, unsigned scheme, const void* params, const unsigned char* in, unsigned inLen,
                       unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef);
int DSS_PairwiseTest(void* privateContext, OmclmCallerRef callerRef);
/* *matchOut 1 when both halves hold the same p, q, g and y; then 1021
 * when x does not fit them. */
int DSS_KeyPairVerify(void* privateContext, void* publicContext, int* matchOut);

#ifdef __cplusplus
}
#endif

#endif
