// The public-key algorithm table, one row per algorithm in identifier
// order. The external key has no public half of its own: its ten public
// slots answer 1003, and the public key derived from it is an RSA key.
#include "clib/omclm/pk/clmPk.h"

#include "omclm/omclm_dsa.h"
#include "omclm/omclm_extkey.h"
#include "omclm/omclm_rsa.h"

namespace clm::pk {

namespace {

// The stubs from here on differ only in their parameter lists: each matches one function-pointer
// type in Algorithm exactly, so the external key's row needs no casts and a caller can dispatch
// through its slots without a null test.
int noPublicImport(void*, const unsigned char*, unsigned, unsigned*, unsigned*, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noPublicExport(void*, int, void*, unsigned char*, unsigned*, unsigned, unsigned, int)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noPublicDefine(void*, int, const void*, int, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noPublicFree(void*)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noPublicGetData(void*, int, void*)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noPublicClone(void*, const void*)
{
    return OMCLM_ERR_UNSUPPORTED;
}
// Leaves *verified unwritten, so a caller must look at the return code before it reads the
// verdict; noKeyPairVerify does the same with *match.
int noPublicVerify(void*, int, unsigned, const void*, const void*, unsigned, const unsigned char*, unsigned, int*,
                   OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noMaxEncryptedMessageSize(void*, unsigned, const void*, unsigned*)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noPublicEncrypt(void*, unsigned, const void*, const unsigned char*, unsigned, unsigned char*, unsigned*,
                    OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}
int noKeyPairVerify(void*, void*, int*)
{
    return OMCLM_ERR_UNSUPPORTED;
}

// algorithm() uses the identifier as the index, so a row's position must equal its id. The slots
// are filled by position too, and some share one signature, such as privateImport and
// publicImport: swapping those two still compiles and would send private blobs to the public
// importer. The external key's row names RSA_PubKeyCtxSize because the public object derived from
// it holds an RSA context.
const Algorithm kAlgorithms[] = {
    {OMCLM_PK_DSA, 0, 0, OMCLM_SCHEME_DSA, DSS_PKInfo, DSS_PrivKeyCtxSize, DSS_PubKeyCtxSize, DSS_PrivKeyImport,
     DSS_PubKeyImport, DSS_PrivKeyExport, DSS_PubKeyExport, DSS_PrivKeyGenerate, DSS_PrivKeyFree, DSS_PrivGetData,
     DSS_PrivDerivePub, DSS_PubKeyDefine, DSS_PubKeyFree, DSS_PubGetData, DSS_PubKeyClone, DSS_PrivKeySign,
     DSS_PubKeyVerify, DSS_MaxEncryptedMessageSize, DSS_PubKeyEncrypt, DSS_PrivKeyDecrypt, DSS_PairwiseTest,
     DSS_KeyPairVerify},
    {OMCLM_PK_RSA, 0, 3, OMCLM_SCHEME_RSA_PKCS1 | OMCLM_SCHEME_RSA_PSS | OMCLM_SCHEME_RSA_PKCS1_RAW, RSA_PKInfo,
     RSA_PrivKeyCtxSize, RSA_PubKeyCtxSize, RSA_PrivKeyImport, RSA_PubKeyImport, RSA_PrivKeyExport,
     RSA_PubKeyExport, RSA_PrivKeyGenerate, RSA_PrivKeyFree, RSA_PrivGetData, RSA_PrivDerivePub, RSA_PubKeyDefine,
     RSA_PubKeyFree, RSA_PubGetData, RSA_PubKeyClone, RSA_PrivKeySign, RSA_PubKeyVerify, RSA_MaxEncryptedMessageSize,
     RSA_PubKeyEncrypt, RSA_PrivKeyDecrypt, RSA_PairwiseTest, RSA_KeyPairVerify},
    {OMCLM_PK_EXTERNAL_KEY, 1, 2, OMCLM_SCHEME_RSA_PKCS1 | OMCLM_SCHEME_RSA_PSS | OMCLM_SCHEME_RSA_PKCS1_RAW,
     clmEK_PKInfo, clmEK_CS, RSA_PubKeyCtxSize, clmEK_PrivKeyImport, noPublicImport, clmEK_PrivKeyExport,
     noPublicExport, clmEK_PrivKeyGenerate, clmEK_PrivKeyFree, clmEK_PrivGetData, clmEK_Derive, noPublicDefine,
     noPublicFree, noPublicGetData, noPublicClone, clmEK_PrivKeySign, noPublicVerify, noMaxEncryptedMessageSize,
     noPublicEncrypt, clmEK_PrivKeyDecrypt, clmEK_PairwiseTest, noKeyPairVerify},
};

} // namespace

const Algorithm* algorithm(int id)
{
    // The row count is cast to int so that both sides compare as signed numbers. With three rows,
    // 0 to 2 pass, while -1 and 3 give null; a row added at the end widens the range by itself.
    if (id < 0 || id >= static_cast<int>(sizeof kAlgorithms / sizeof kAlgorithms[0]))
        return nullptr;
    return &kAlgorithms[id];
}

} // namespace clm::pk
