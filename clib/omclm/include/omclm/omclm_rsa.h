/* RSA: key structures, signature and encryption parameter records and the
 * algorithm's entry points (the rows of the public-key table; callers may
 * also call them directly on a key structure used as the context).
 *
 * k is the modulus length in bytes, emLen = (modulus bits + 6) / 8. A key
 * structure is cleared by its owner, initialised (omclm_RSAKeyStructInit,
 * which allocates its empty numbers) and zeroized when done; a context's
 * numbers are never shared with a caller's structure. */
#ifndef OMCLM_RSA_H
#define OMCLM_RSA_H

#include "omclm/omclm_pk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    OMCLM_RSA_PUBLIC_MAGIC = 0x7F3E8650u,
    OMCLM_RSA_PRIVATE_MAGIC = 0x00318C67u,
    OMCLM_RSA_SIG_PARAMS_MAGIC = 0x7AFAB04Du,
    OMCLM_RSA_ENC_PARAMS_MAGIC = 0x26F842AEu
};

/* Blinding flags: blind the private operation of decryption (1) and of
 * signing (2). */
enum { OMCLM_RSA_BLIND_DECRYPT = 1, OMCLM_RSA_BLIND_SIGN = 2 };

/* Data type 8. */
typedef struct OmclmRSAPublicKey {
    uint32_t size;
    uint32_t magic;
    uint32_t bits;
    OmclmBigInt* n;
    OmclmBigInt* e;
} OmclmRSAPublicKey;

/* Data type 7. attribute is carried, never interpreted. */
typedef struct OmclmRSAPrivateKey {
    uint32_t size;
    uint32_t magic;
    uint32_t bits;
    OmclmBigInt* n;
    uint32_t attribute;
    OmclmBigInt* p;
    OmclmBigInt* q;
    OmclmBigInt* e;
    OmclmBigInt* d;
    OmclmBigInt* dP;
    OmclmBigInt* dQ;
    OmclmBigInt* qInv;
} OmclmRSAPrivateKey;

/* Optional argument of sign and verify; null means the defaults:
 * hashInput 1, SHA-1, MGF1 with SHA-1, a 4-byte salt, the full operation. */
typedef struct OmclmRSASignatureParams {
    uint32_t size;
    uint32_t magic;      /* OMCLM_RSA_SIG_PARAMS_MAGIC */
    uint32_t hashInput;  /* 1: data is the message; 0: data is its digest */
    int32_t hash;        /* hash id; -1: none (raw type-1 padding only) */
    uint32_t mgf;        /* 0 = MGF1 */
    int32_t mgfHash;
    uint32_t reserved;   /* must be 0 */
    void* unused;
    uint32_t saltLength; /* PSS */
    uint32_t encodeOnly; /* produce or check the encoded message only */
} OmclmRSASignatureParams;

/* Optional argument of encrypt and decrypt; null: OAEP with SHA-1, no
 * label. */
typedef struct OmclmRSAEncryptionParams {
    uint32_t size;
    uint32_t magic; /* OMCLM_RSA_ENC_PARAMS_MAGIC */
    uint32_t hash;
    uint32_t mgf;
    uint32_t unused;
    uint32_t reserved; /* must be 0 */
    uint32_t raw;      /* pad only, without the RSA operation */
    const unsigned char* label;
    uint32_t labelLength;
} OmclmRSAEncryptionParams;

/* type 7 or 8: 1001 null, 1015 other type, 1009 already initialised (init),
 * 1014 not initialised (zeroize), 1007. */
int omclm_RSAKeyStructInit(int type, void* structure);
int omclm_RSAKeyStructZeroize(int type, void* structure);

int RSA_PKInfo(OmclmPKInfo* info);
unsigned RSA_PrivKeyCtxSize(void);
unsigned RSA_PubKeyCtxSize(void);
int RSA_PrivKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                      unsigned* signSchemeOut, OmclmCallerRef callerRef);
int RSA_PubKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                     unsigned* signSchemeOut, OmclmCallerRef callerRef);
int RSA_PrivKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                      unsigned arg3, int flag);
int RSA_PubKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                     unsigned arg3, int flag);
int RSA_PrivKeyGenerate(void* context, int type, const void* data, int testPrimes, OmclmProgressCallback progress,
                        void* progressUser, OmclmCallerRef callerRef);
int RSA_PrivKeyFree(void* context);
int RSA_PrivGetData(void* context, int type, void* out);
int RSA_PrivDerivePub(OMCLMKeyObject* newPublic, void* privateContext);
int RSA_PubKeyDefine(void* context, int type, const void* data, int checkParams, OmclmCallerRef callerRef);
int RSA_PubKeyFree(void* context);
int RSA_PubGetData(void* context, int type, void* out);
int RSA_PubKeyClone(void* newContext, const void* context);
int RSA_PrivKeySign(void* context, unsigned scheme, const void* params, const void* data, unsigned dataLen,
                    unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef);
/* isPublic 0 verifies with a private context (the pairwise test). */
int RSA_PubKeyVerify(void* context, int isPublic, unsigned scheme, const void* params, const void* data,
                     unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verifiedOut,
                     OmclmCallerRef callerRef);
int RSA_MaxEncryptedMessageSize(void* context, unsigned scheme, const void* params, unsigned* sizeOut);
int RSA_PubKeyEncrypt(void* context, unsigned scheme, const void* params, const unsigned char* msg, unsigned msgLen,
                      unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef);
/* Every malformed block answers the same 1029. */
int RSA_PrivKeyDecrypt(void* context, unsigned scheme, const void* params, const unsigned char* in, unsigned inLen,
                       unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef);
int RSA_PairwiseTest(void* privateContext, OmclmCallerRef callerRef);
int RSA_KeyPairVerify(void* privateContext, void* publicContext, int* matchOut);

/* Signature encodings into k (PSS: emLen) bytes; a null out answers 1070
 * with that length. */
int EMSA_PKCS1_v1_5_Encode(unsigned char* out, unsigned* outLen, unsigned modulusBits, const void* data,
                           unsigned dataLen, const OmclmRSASignatureParams* params, OmclmCallerRef callerRef);
int EMSA_PSS_Encode(unsigned char* out, unsigned* outLen, unsigned modulusBits, const void* data, unsigned dataLen,
                    const OmclmRSASignatureParams* params, OmclmCallerRef callerRef);

/* Writes the module's blinding flags (both on) at initialisation. */
int InitRSABlindingFlags(unsigned* flagsOut);

#ifdef __cplusplus
}
#endif

#endif
