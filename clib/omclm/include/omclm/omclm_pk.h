/* Public-key cryptography behind one generic layer: key objects held as
 * opaque handles, made and used through eight operations that dispatch to
 * the algorithm (DSA, RSA or an external key), the dispatchers over the
 * six key-blob formats and the OID lookups the formats share.
 *
 * Key objects belong to their creator, who frees them; cleanup sweeps the
 * forgotten ones. A creating call refuses (1009) a slot that still holds a
 * live handle and leaves that handle intact; a stale or foreign value is
 * simply overwritten. Every new private key passes a sign-and-verify test
 * before it is handed out; a failure there is a module failure (error code
 * 3, state 4). One thread at a time per key object. */
#ifndef OMCLM_PK_H
#define OMCLM_PK_H

#include "omclm/omclm_bigint.h"
#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Algorithm identifiers; any other value is refused with 1003. */
enum { OMCLM_PK_DSA = 0, OMCLM_PK_RSA = 1, OMCLM_PK_EXTERNAL_KEY = 2 };

/* Signature schemes: a sign or verify call names exactly one, a key allows
 * a set. */
enum {
    OMCLM_SCHEME_DSA = 1,
    OMCLM_SCHEME_RSA_PKCS1 = 2,     /* PKCS#1 v1.5 with DigestInfo */
    OMCLM_SCHEME_RSA_PSS = 4,       /* PSS with MGF1 */
    OMCLM_SCHEME_RSA_PKCS1_RAW = 8  /* type-1 padding around a bare digest or raw data */
};

/* Encryption schemes of RSA. */
enum { OMCLM_ENC_RSA_OAEP = 1, OMCLM_ENC_RSA_PKCS1 = 2 };

/* Key data types: the type argument of define, generate and get data, and
 * the names of the key structures. */
enum {
    OMCLM_KEYDATA_BITS = 0,        /* u32: key size in bits (DSA: of p) */
    OMCLM_KEYDATA_INFO = 1,        /* OmclmKeyInfo */
    OMCLM_KEYDATA_CLASS = 2,       /* u32, answered by the generic layer */
    OMCLM_KEYDATA_SCHEMES = 3,     /* u32, answered by the generic layer */
    OMCLM_KEYDATA_DL_PARAMS = 4,   /* discrete-log parameters */
    OMCLM_KEYDATA_DSA_PRIVATE = 5, /* DSA private key structure */
    OMCLM_KEYDATA_DSA_PUBLIC = 6,  /* DSA public key structure */
    OMCLM_KEYDATA_RSA_PRIVATE = 7, /* OmclmRSAPrivateKey */
    OMCLM_KEYDATA_RSA_PUBLIC = 8   /* OmclmRSAPublicKey */
};

/* Key-blob format identifiers. */
enum {
    OMCLM_BLOB_X509 = 0,
    OMCLM_BLOB_OMC = 1,
    OMCLM_BLOB_PKCS8 = 2,
    OMCLM_BLOB_SECSH = 3,
    OMCLM_BLOB_SSH = 4,
    OMCLM_BLOB_PEM = 5
};

enum { OMCLM_KEY_INFO_MAGIC = 0x38CC9E0Fu };

/* Key information (data type 1): the caller sets size and magic; the
 * generic get data appends the key class and the scheme mask. */
typedef struct OmclmKeyInfo {
    uint32_t size;
    uint32_t magic;
    uint32_t algorithm;
    char name[16];
    uint32_t bits;
    uint32_t keyClass;
    uint32_t schemes;
} OmclmKeyInfo;

/* An algorithm's information record: name and key sizes in bits. */
typedef struct OmclmPKInfo {
    uint32_t size;
    char name[16];
    uint32_t minBits;
    uint32_t defaultMinBits;
    uint32_t maxBits; /* 0: no maximum */
    uint32_t granularity;
} OmclmPKInfo;

/* How a private key blob is protected; each format reads the members it
 * names. The decrypt entries store a new copy of the salt here, which the
 * caller releases with omclm_free. */
typedef struct OmclmKeyProtection {
    uint32_t reserved[2];
    const unsigned char* passphrase;
    uint32_t passphraseLength;
    uint32_t derive; /* 0: the passphrase bytes are the key material */
    uint32_t kdfHash;
    uint32_t iterations;
    unsigned char* salt;
    uint32_t saltLength;
    uint32_t cipher;
    uint32_t keyLength;
    uint32_t macHash;
    uint32_t macKeyLength;
} OmclmKeyProtection;

typedef struct OMCLMKeyObject OMCLMKeyObject;

/* A public key from a key structure (RSA: type 8, or 7 for its public
 * half; DSA: type 6). checkParams is read by DSA only. */
int omclm_PublicKeyDefine(OMCLMKeyObject** keyOut, int algorithm, int dataType, const void* data, int checkParams,
                          OmclmCallerRef callerRef);
/* A new private key from a size (type 0) or parameters (DSA type 4), or a
 * key completed and checked from a key structure (RSA type 7, DSA type 5).
 * testFlag asks RSA to test given primes. */
int omclm_PrivateKeyGenerate(OMCLMKeyObject** keyOut, int algorithm, int dataType, const void* data, int testFlag,
                             OmclmProgressCallback progress, void* progressUser, OmclmCallerRef callerRef);
int omclm_PrivateKeyFree(OMCLMKeyObject* key, OmclmCallerRef callerRef);
int omclm_PublicKeyFree(OMCLMKeyObject* key, OmclmCallerRef callerRef);
/* Types 2 and 3 are answered here; the others by the algorithm into the
 * record or initialised structure at out. */
int omclm_PublicKeyGetData(OMCLMKeyObject* key, int dataType, void* out, OmclmCallerRef callerRef);
/* A zero *sigLenInOut (or a null sigOut) asks for the size: 1070 with it. */
int omclm_PrivateKeySign(OMCLMKeyObject* key, unsigned scheme, const void* params, const void* data,
                         unsigned dataLen, unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef);
/* 0 with *verifiedOut 1 for a valid signature, 0 with 0 for one that is
 * not; any other result means that the check could not be made. */
int omclm_PublicKeyVerifySignature(OMCLMKeyObject* key, unsigned scheme, const void* params, const void* data,
                                   unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verifiedOut,
                                   OmclmCallerRef callerRef);
int omclm_PrivateKeyDerivePublic(OMCLMKeyObject** pubOut, OMCLMKeyObject* privateKey, OmclmCallerRef callerRef);

/* Key-blob dispatchers. Identify: the algorithm of the public key in the
 * blob (its format's identifier to formatOut), or -1. Import: the first
 * format's answer other than 1003 (1003 when none knows the blob). Export:
 * the format's answer; 1003 for an identifier above 5. */
int clmIdentifyPublicKey(int* formatOut, const unsigned char* blob, unsigned blobLen);
int clmImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned blobLen,
                  unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef callerRef);
int clmExportBlob(int formatId, const void* keyStruct, int algorithm, int isPrivate, void* arg1, unsigned char* out,
                  unsigned* outLen, unsigned arg2, unsigned arg3, int flag);

/* OID lookups over arrays of arcs. PK_OIDID and Hash_OIDID give -1 for an
 * unknown OID. Cipher_OIDID fills {cipher, key bytes, block bytes, mode}
 * or answers 1003. */
int PK_OIDID(const unsigned* oid, unsigned arcCount);
int Hash_OIDID(const unsigned* oid, unsigned arcCount);
int Cipher_OIDID(uint32_t cipherOut[4], const unsigned* oid, unsigned arcCount);

typedef struct OmclmOID {
    const unsigned* arcs;
    unsigned count;
} OmclmOID;
extern const OmclmOID RSA_OID, DSA_OID, DSA_OID_OLD, AES128CBC_OID, AES192CBC_OID, AES256CBC_OID, DESCBC_OID,
    TDESCBC_OID, MD5_OID, RMD160_OID, SHA256_OID, SHA384_OID, SHA512_OID, SHA1_OID;
extern const char idstr_SSHv2_DSS_pub[];
extern const char idstr_SSHv2_RSA_pub[];

#ifdef __cplusplus
}
#endif

#endif
