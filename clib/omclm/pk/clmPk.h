// The public-key framework as the algorithms and the blob formats see it:
// the key object's header, the algorithm table with its 22 entry points per
// algorithm, the key-blob format table and the seam for the pairwise test.
#pragma once

#include "omclm/omclm_pk.h"

#include <cstddef>

// One heap block: this header, then the algorithm's context.
struct OMCLMKeyObject {
    uint32_t magic; // CLM_MAGIC_PRIVATE_KEY or CLM_MAGIC_PUBLIC_KEY
    int32_t algorithm;
    uint32_t totalSize;
    uint32_t keyClass;
    uint32_t schemes;
    void* context; // just behind the header
};

namespace clm::pk {

constexpr size_t kHeaderSize = (sizeof(OMCLMKeyObject) + 15) / 16 * 16;

struct Algorithm {
    int id;
    int nonApproved;
    uint32_t keyClass;
    uint32_t schemes;
    int (*info)(OmclmPKInfo* info);
    unsigned (*privateContextSize)();
    unsigned (*publicContextSize)();
    int (*privateImport)(void* ctx, const unsigned char* blob, unsigned len, unsigned* enc, unsigned* sign,
                         OmclmCallerRef callerRef);
    int (*publicImport)(void* ctx, const unsigned char* blob, unsigned len, unsigned* enc, unsigned* sign,
                        OmclmCallerRef callerRef);
    int (*privateExport)(void* ctx, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                         unsigned arg3, int flag);
    int (*publicExport)(void* ctx, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                        unsigned arg3, int flag);
    int (*privateGenerate)(void* ctx, int type, const void* data, int testFlag, OmclmProgressCallback progress,
                           void* progressUser, OmclmCallerRef callerRef);
    int (*privateFree)(void* ctx);
    int (*privateGetData)(void* ctx, int type, void* out);
    int (*derivePublic)(OMCLMKeyObject* newPublic, void* privateCtx);
    int (*publicDefine)(void* ctx, int type, const void* data, int checkParams, OmclmCallerRef callerRef);
    int (*publicFree)(void* ctx);
    int (*publicGetData)(void* ctx, int type, void* out);
    int (*publicClone)(void* newCtx, const void* ctx);
    int (*privateSign)(void* ctx, unsigned scheme, const void* params, const void* data, unsigned dataLen,
                       unsigned char* sig, unsigned* sigLen, OmclmCallerRef callerRef);
    int (*publicVerify)(void* ctx, int isPublic, unsigned scheme, const void* params, const void* data,
                        unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verified,
                        OmclmCallerRef callerRef);
    int (*maxEncryptedMessageSize)(void* ctx, unsigned scheme, const void* params, unsigned* sizeOut);
    int (*publicEncrypt)(void* ctx, unsigned scheme, const void* params, const unsigned char* msg, unsigned msgLen,
                         unsigned char* out, unsigned* outLen, OmclmCallerRef callerRef);
    int (*privateDecrypt)(void* ctx, unsigned scheme, const void* params, const unsigned char* in, unsigned inLen,
                          unsigned char* out, unsigned* outLen, OmclmCallerRef callerRef);
    int (*pairwiseTest)(void* privateCtx, OmclmCallerRef callerRef);
    int (*keyPairVerify)(void* privateCtx, void* publicCtx, int* match);
};

// The row of an algorithm identifier, or null above 2.
const Algorithm* algorithm(int id);

// One row of the key-blob format table.
struct BlobFormat {
    int formatId;
    int (*identify)(const unsigned char* blob, unsigned len);
    int (*decryptPrivateKey)(const unsigned char* blob, unsigned len, unsigned char** out, unsigned* outLen,
                             int* outAlgorithm, const unsigned char* passphrase, unsigned passphraseLength,
                             int derive, int changePassphrase, const unsigned char* newPassphrase,
                             unsigned newPassphraseLength, OmclmKeyProtection* protectionOut,
                             OmclmCallerRef callerRef);
    int (*encryptPrivateKey)(unsigned char* buffer, unsigned capacity, unsigned* length,
                             const OmclmKeyProtection* protection, int sizeQuery, OmclmCallerRef callerRef);
    int (*importBlob)(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned len,
                      unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef callerRef);
    int (*exportBlob)(const void* keyStruct, int algorithm, int isPrivate, void* arg1, unsigned char* out,
                      unsigned* outLen, unsigned arg2, unsigned arg3, int flag);
};

// The six rows in their search order (PKCS#8, OMC, X.509, SECSH, SSH, PEM).
const BlobFormat* blobFormats(size_t* count);

// The OID of a hash id (those Hash_OIDID knows), or null.
const OmclmOID* hashOid(int hash);

} // namespace clm::pk

extern "C" {

// Seam for tests: replaces the pairwise test that follows every private
// key creation. Null restores the algorithm's own.
typedef int (*clmPairwiseTestFunction)(int algorithm, void* privateCtx, OmclmCallerRef callerRef);
void clmSetPairwiseTestOverride(clmPairwiseTestFunction test);

}
