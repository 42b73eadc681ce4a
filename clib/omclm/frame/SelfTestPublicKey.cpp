// The power-up tests of the public-key algorithms: an RSA key completed
// from fixed p, q and d signs "abcdefg" into a fixed signature, and a DSA
// key pair is made on fixed 512-bit FIPS 186-2 parameters (checked by its
// pairwise test). An allocation failure answers 1007, any other failure
// 2010.
#include "clib/omclm/frame/clmSelfTest.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"
#include "omclm/omclm_dsa.h"
#include "omclm/omclm_rsa.h"

#include <cstring>

namespace {

// p and q have 32 bytes each, so the modulus has 64. With the first byte as the highest, 0xf4
// times 0xef is 0xe3cc, whose top bit is set, so the product fills all 512 bits set in tpl.bits.
const unsigned char kRsaP[32] = {
    0xf4, 0xe6, 0x51, 0x09, 0x5b, 0x5b, 0x3a, 0x6c, 0x15, 0x8d, 0x12, 0x33,
    0xbc, 0x3c, 0x57, 0x35, 0x26, 0x13, 0xb3, 0xb3, 0x10, 0xd2, 0x1b, 0x31,
    0x6c, 0x9b, 0x16, 0xc3, 0x1f, 0x46, 0x2c, 0x2d,
};
const unsigned char kRsaQ[32] = {
    0xef, 0x28, 0xd3, 0x53, 0xea, 0xd6, 0x99, 0xa7, 0x39, 0x42, 0x3c, 0x92,
    0xce, 0x16, 0xc7, 0x00, 0x21, 0xb3, 0xcf, 0x5a, 0x4b, 0xaf, 0x48, 0x98,
    0x55, 0x4d, 0x4b, 0xca, 0xee, 0xb2, 0xb8, 0xf7,
};
// As long as the modulus. The private exponent is given, so the signature below is fixed by p, q
// and d together; changing one of them invalidates kRsaSignature.
const unsigned char kRsaD[64] = {
    0x79, 0xb3, 0x18, 0x58, 0x17, 0xf3, 0x56, 0x25, 0x05, 0x33, 0xfb, 0x19,
    0x65, 0xe5, 0xf0, 0xb6, 0x23, 0x42, 0xf5, 0xb2, 0xcf, 0xbf, 0x2a, 0x2a,
    0x77, 0xd9, 0xc0, 0x9c, 0x3a, 0xbf, 0xa4, 0x1b, 0xca, 0x7b, 0xa0, 0xf6,
    0x84, 0xe2, 0xdf, 0xe7, 0x74, 0xe6, 0xe2, 0xc4, 0x39, 0x91, 0xd1, 0x69,
    0xfa, 0xa6, 0xd0, 0xc8, 0x15, 0x81, 0xed, 0x5a, 0xb3, 0xe9, 0xea, 0xdd,
    0xa4, 0xde, 0x76, 0xa9,
};
// The PKCS#1 v1.5 SHA-1 signature of "abcdefg" under the completed key.
const unsigned char kRsaSignature[64] = {
    0xc8, 0x2d, 0x04, 0x10, 0x09, 0x40, 0x3f, 0x83, 0xe7, 0x0e, 0x9c, 0x63,
    0x36, 0x2f, 0x06, 0x28, 0x5b, 0x70, 0x83, 0x33, 0x74, 0x9e, 0xb6, 0x19,
    0x88, 0x97, 0xc2, 0x49, 0x89, 0x0f, 0xc4, 0xdb, 0x70, 0x2c, 0x5c, 0xaa,
    0x90, 0xf0, 0x22, 0x0b, 0xc2, 0x64, 0xc3, 0xf6, 0x93, 0x47, 0x4b, 0x7b,
    0xc8, 0xdf, 0x8a, 0x3c, 0x63, 0xb8, 0x8c, 0xd3, 0x1b, 0xbf, 0xc6, 0xe2,
    0x8f, 0xfe, 0x2d, 0x7b,
};

const unsigned char kDsaP[64] = {
    0xde, 0x74, 0x3e, 0x84, 0xbd, 0xda, 0xa7, 0x6b, 0x20, 0x1f, 0xfd, 0xbd,
    0x09, 0x93, 0x35, 0x23, 0xbe, 0x71, 0xa5, 0x27, 0xc6, 0xee, 0xdf, 0xdb,
    0xe7, 0xa0, 0xf2, 0xd1, 0xd6, 0x86, 0xa7, 0x63, 0x48, 0xd3, 0xca, 0xd7,
    0xda, 0x5e, 0xee, 0x4f, 0x13, 0x23, 0x18, 0x62, 0x4f, 0xc5, 0x01, 0xf3,
    0x42, 0xb9, 0xe2, 0xb1, 0x57, 0x29, 0x25, 0x8b, 0x13, 0x25, 0xeb, 0x71,
    0xf7, 0x7d, 0x42, 0x13,
};
// 20 bytes are 160 bits, the size of a SHA-1 digest and the subgroup size that goes with this form
// of DSA.
const unsigned char kDsaQ[20] = {
    0xba, 0x29, 0xee, 0x07, 0x63, 0xef, 0xd5, 0xf1, 0x1a, 0xca, 0x8b, 0xa9,
    0xd4, 0xe1, 0x5a, 0x32, 0x1c, 0x40, 0x44, 0xc3,
};
const unsigned char kDsaG[64] = {
    0x17, 0x57, 0xb4, 0x22, 0xe0, 0xe4, 0xd7, 0x10, 0x49, 0xe0, 0x57, 0x04,
    0x6e, 0x1e, 0xe6, 0xe5, 0x21, 0x14, 0xe9, 0xd8, 0x21, 0x3c, 0xda, 0x5d,
    0x60, 0x2c, 0xc0, 0x54, 0xaa, 0x2f, 0x06, 0xa2, 0x45, 0x66, 0xd1, 0xc3,
    0xb6, 0xc1, 0xf8, 0x83, 0xf0, 0x50, 0x80, 0x62, 0x39, 0x2f, 0x49, 0x36,
    0x37, 0x0f, 0x8c, 0x4b, 0x44, 0x38, 0x38, 0xe2, 0xa6, 0x95, 0xd1, 0x46,
    0x78, 0xff, 0xa3, 0x41,
};

// The array holds 8 bytes with its terminator, so signing and verifying both pass sizeof kMessage
// - 1, which is 7.
const char kMessage[] = "abcdefg";

// The length is taken by value because the call wants a pointer to it and the callers pass sizeof
// expressions, which have no address. Whatever the call writes back is dropped.
int load(OmclmBigInt* n, const unsigned char* bytes, uint32_t length)
{
    return omclm_BigIntFromBuffer(n, bytes, &length, 0, 0, 0);
}

// Keeps success and lack of memory and folds all other codes into one. OMCLM_ERR_PRNG_NOT_SEEDED
// from key generation, for example, leaves the test as OMCLM_ERR_ST_PK_KAT.
int mapped(int code)
{
    return code == OMCLM_SUCCESS || code == OMCLM_ERR_NO_MEMORY ? code : OMCLM_ERR_ST_PK_KAT;
}

// For failures while a key or parameter structure is being set up. The callers return this
// directly, because mapped would replace OMCLM_ERR_ST_CONTEXT_INIT with OMCLM_ERR_ST_PK_KAT.
int structureFailure(int code)
{
    return code == OMCLM_ERR_NO_MEMORY ? code : OMCLM_ERR_ST_CONTEXT_INIT;
}

// PKCS#1 v1.5 signing uses no random padding, so the same key and message give the same bytes each
// time and can be compared with a table. The signature buffer must hold 64 bytes.
int signAndCheck(OMCLMKeyObject* privateKey, unsigned char* signature, OmclmCallerRef callerRef)
{
    unsigned length = 64;
    int result = omclm_PrivateKeySign(privateKey, OMCLM_SCHEME_RSA_PKCS1, nullptr, kMessage, sizeof kMessage - 1,
                                      signature, &length, callerRef);
    // The length is tested first, so the comparison runs only on a signature of the full 64 bytes.
    // A wrong signature from a call that reported success turns into a failure here.
    if (result == OMCLM_SUCCESS && (length != 64 || !clmConstTimeEqual(signature, kRsaSignature, 64)))
        result = OMCLM_ERR_ST_PK_KAT;
    return result;
}

} // namespace

namespace clm::selftest {

// Hands out pointers to the arrays above, not copies. The object is static, so the reference stays
// valid.
const PublicKeyData& publicKeyData()
{
    static const PublicKeyData kData{kRsaP, kRsaQ, kRsaD, kRsaSignature, kDsaP, kDsaQ, kDsaG};
    return kData;
}

// Builds the key, signs, derives the public key and verifies. From the first load on, result
// carries the first failure: later steps are skipped, but every release still runs.
int rsaSignature(OmclmCallerRef callerRef)
{
    auto* signature = static_cast<unsigned char*>(clmMalloc(64));
    if (!signature)
        return OMCLM_ERR_NO_MEMORY;
    OmclmRSAPrivateKey tpl{};
    // The size is set before the init call here, as it is for the DSA parameters below.
    tpl.size = sizeof tpl;
    int result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PRIVATE, &tpl);
    if (result != OMCLM_SUCCESS) {
        omclm_free(signature);
        return structureFailure(result);
    }
    tpl.bits = 512;
    result = load(tpl.p, kRsaP, sizeof kRsaP);
    if (result == OMCLM_SUCCESS)
        result = load(tpl.q, kRsaQ, sizeof kRsaQ);
    if (result == OMCLM_SUCCESS)
        result = load(tpl.d, kRsaD, sizeof kRsaD);
    OMCLMKeyObject* privateKey = nullptr;
    OMCLMKeyObject* publicKey = nullptr;
    if (result == OMCLM_SUCCESS)
        result = omclm_PrivateKeyGenerate(&privateKey, OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, &tpl, 1, nullptr,
                                          nullptr, callerRef);
    // Wiped whether or not the key was made, since p, q and d are loaded by now. Everything after
    // this works on the key object alone.
    omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PRIVATE, &tpl);
    if (result == OMCLM_SUCCESS)
        result = signAndCheck(privateKey, signature, callerRef);
    // The public key has to be derived while the private key still exists; the private key is then
    // freed before verification.
    if (result == OMCLM_SUCCESS)
        result = omclm_PrivateKeyDerivePublic(&publicKey, privateKey, callerRef);
    if (privateKey)
        omclm_PrivateKeyFree(privateKey, callerRef);
    // Starts at 0, so a verification that never sets it cannot count as passed.
    int verified = 0;
    // Verifies the table's signature; signAndCheck has already shown that the fresh one has the
    // same bytes.
    if (result == OMCLM_SUCCESS)
        result = omclm_PublicKeyVerifySignature(publicKey, OMCLM_SCHEME_RSA_PKCS1, nullptr, kMessage,
                                                sizeof kMessage - 1, kRsaSignature, sizeof kRsaSignature, &verified,
                                                callerRef);
    // The return code tells whether the call ran, and verified tells whether the signature
    // matched. Both are needed, because a mismatch may be reported with OMCLM_SUCCESS.
    if (result == OMCLM_SUCCESS && verified != 1)
        result = OMCLM_ERR_ST_PK_KAT;
    if (publicKey)
        omclm_PublicKeyFree(publicKey, callerRef);
    clmSecureZero(signature, 64);
    omclm_free(signature);
    return mapped(result);
}

// There is no expected key to compare with: the test passes when generation on the fixed
// parameters returns OMCLM_SUCCESS. The key pair is thrown away at once.
int dsaKeyGeneration(OmclmCallerRef callerRef)
{
    OmclmDLParams params{};
    params.size = sizeof params;
    int result = omclm_DLParamsInit(&params);
    if (result != OMCLM_SUCCESS)
        return structureFailure(result);
    params.dsaMode = 1;
    result = load(params.p, kDsaP, sizeof kDsaP);
    if (result == OMCLM_SUCCESS)
        result = load(params.q, kDsaQ, sizeof kDsaQ);
    if (result == OMCLM_SUCCESS)
        result = load(params.g, kDsaG, sizeof kDsaG);
    OMCLMKeyObject* key = nullptr;
    if (result == OMCLM_SUCCESS)
        result = omclm_PrivateKeyGenerate(&key, OMCLM_PK_DSA, OMCLM_KEYDATA_DL_PARAMS, &params, 0, nullptr, nullptr,
                                          callerRef);
    // The key pointer starts as null, so this is skipped when a load failed and generation was
    // never tried.
    if (key)
        omclm_PrivateKeyFree(key, callerRef);
    // Reached on success and on failure of the loads or the generation; only the early return
    // above skips it, before any parameter was loaded.
    omclm_DLParamsZeroize(&params);
    return mapped(result);
}

} // namespace clm::selftest
