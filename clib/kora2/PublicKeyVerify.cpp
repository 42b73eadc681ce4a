// Signature checks of a public key: the digest in the signature must be
// the digest of the signed object, and the signature must verify over it.
#include "clib/kora2/Hash.h"
#include "clib/kora2/PublicKey.h"

#include "omclm/omclm_dsa.h"
#include "omclm/omclm_rsa.h"

#include <cstring>

namespace OMKora2 {

namespace {

// Turns a scheme name, a signature and the signed content into a result code, going by the key
// type that the import left behind. For RSA and DSA, checkDigest first ties the carried digest to
// the object and the signature is then verified over that digest; the second step alone would say
// nothing about the object. The mobile path has no Hash object, so it hashes a prefix and the
// payload itself and takes the signature from behind the prefix. Codes from the crypto module pass
// through unchanged, while a completed check that fails becomes KORA2_ERR_SIGNATURE.
const unsigned kSha1Length = 20;
// Mobile data holds the prefix in bytes 0 to 13 and the signature in bytes 14 to 53, so at least
// 54 bytes are needed.
const unsigned kDsaPrefix = 14;
const unsigned kDsaSignature = 40;

// Hashes the signed object and compares with the digest the signature
// carries: 22 when they differ.
int checkDigest(SExpression* signedObject, Hash* hash, OmclmHashID id, unsigned compareLength)
{
    // ComputeHash hands over an array that this function must delete, on a mismatch as well.
    unsigned char* digest = nullptr;
    unsigned length = 0;
    int result = signedObject->ComputeHash(digest, length, id, false);
    if (result != 0)
        return result;
    const ByteString* carried = hash->DigestValue();
    // A compareLength of 0 asks for the whole computed digest, for example 32 bytes with SHA-256.
    const unsigned wanted = compareLength ? compareLength : length;
    // The null and length tests come before memcmp, which therefore cannot read past the end of
    // either digest.
    if (!carried || carried->Length() != wanted || length < wanted ||
        std::memcmp(digest, carried->Data(), wanted) != 0)
        result = KORA2_ERR_HASH_MISMATCH;
    delete[] digest;
    return result;
}

// The module gives two answers: its return code says whether the check could be carried out, and
// verified says whether the signature matched. Both must be good for success. An empty signature
// is refused before the call.
int verifyDigest(OMCLMKeyObject* key, unsigned scheme, const void* params, const unsigned char* digest,
                 unsigned digestLength, const ByteString* value)
{
    if (value->Length() == 0)
        return KORA2_ERR_SIGNATURE;
    int verified = 0;
    const int result = omclm_PublicKeyVerifySignature(key, scheme, params, digest, digestLength, value->Data(),
                                                      value->Length(), &verified, nullptr);
    if (result != 0)
        return result;
    return verified ? KORA2_SUCCESS : KORA2_ERR_SIGNATURE;
}

// Shared by VerifyDSA and VerifyMobileDSA, which both pass a finished SHA-1 digest, so the two
// paths always use the same settings.
OmclmDSASignatureParams dsaParams()
{
    OmclmDSASignatureParams params{};
    params.size = sizeof(params);
    params.magic = OMCLM_DSA_SIG_PARAMS_MAGIC;
    params.hashInput = 0;
    params.format = 0;
    return params;
}

} // namespace

int PublicKey::Verify(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject)
{
    if (keyType_ == KEY_DSA)
        return VerifyDSA(scheme, value, hash, signedObject);
    if (keyType_ == KEY_RSA)
        return VerifyRSA(scheme, value, hash, signedObject);
    // Reached with KEY_NONE, that is, before a key has been imported.
    return KORA2_ERR_NOT_IMPLEMENTED;
}

int PublicKey::VerifyMobile(ByteString* scheme, unsigned char* data, unsigned dataLength, unsigned char* payload,
                            unsigned payloadLength)
{
    if (keyType_ != KEY_DSA)
        return KORA2_ERR_NOT_IMPLEMENTED;
    // The prefix and the signature after it must be inside the data.
    if (data && dataLength < kDsaPrefix + kDsaSignature)
        return KORA2_ERR_INVALID_PARAM;
    // A null payload is accepted when its length is 0; then the prefix alone is hashed.
    if (payloadLength > 0 && !payload)
        return KORA2_ERR_INVALID_PARAM;
    // dataLength goes no further, so the fixed-size reads in VerifyMobileDSA depend on the check
    // above. Null data gets past that check and is refused there.
    return VerifyMobileDSA(scheme, data, payload, payloadLength);
}

int PublicKey::VerifyRSA(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject)
{
    if (!scheme || !value || !hash || !signedObject)
        return KORA2_ERR_INVALID_PARAM;
    unsigned schemeCode = 0;
    if (scheme->IsEqual("rsa-pss"))
        schemeCode = OMCLM_SCHEME_RSA_PSS;
    else if (scheme->IsEqual("rsa-1.5"))
        schemeCode = OMCLM_SCHEME_RSA_PKCS1;
    else
        return KORA2_ERR_SIGNATURE_ID;
    // The hash is chosen by the signature's hash object, not by the scheme name, and anything but
    // these two is refused.
    const OmclmHashID id = hash->HashId();
    if (id != OMCLM_HASH_SHA1 && id != OMCLM_HASH_SHA256)
        return KORA2_ERR_SIGNATURE_ID;
    OmclmRSASignatureParams params{};
    params.size = sizeof(params);
    params.magic = OMCLM_RSA_SIG_PARAMS_MAGIC;
    params.hashInput = 0;
    // The same hash id serves the digest and the mask generation, and the structure is filled
    // alike for both schemes.
    params.hash = id;
    params.mgf = 0;
    params.mgfHash = id;
    params.saltLength = 4;
    int result = checkDigest(signedObject, hash, id, 0);
    if (result != KORA2_SUCCESS)
        return result;
    // Cannot be null here, because checkDigest reports a missing digest as a mismatch.
    const ByteString* digest = hash->DigestValue();
    return verifyDigest(keyObject_, schemeCode, &params, digest->Data(), digest->Length(), value);
}

int PublicKey::VerifyDSA(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject)
{
    if (!scheme || !value || !hash || !signedObject)
        return KORA2_ERR_INVALID_PARAM;
    if (!scheme->IsEqual("dsa-sha1"))
        return KORA2_ERR_SIGNATURE_ID;
    // The digest is always SHA-1, whatever the hash object names.
    int result = checkDigest(signedObject, hash, OMCLM_HASH_SHA1, kSha1Length);
    if (result != KORA2_SUCCESS)
        return result;
    // The length must match exactly: 39 or 41 bytes are refused without asking the module.
    if (value->Length() != kDsaSignature)
        return KORA2_ERR_SIGNATURE;
    const OmclmDSASignatureParams params = dsaParams();
    return verifyDigest(keyObject_, OMCLM_SCHEME_DSA, &params, hash->DigestValue()->Data(), kSha1Length, value);
}

int PublicKey::VerifyMobileDSA(ByteString* scheme, unsigned char* data, unsigned char* payload,
                               unsigned payloadLength)
{
    if (!scheme || !data)
        return KORA2_ERR_INVALID_PARAM;
    if (!scheme->IsEqual("dsa-sha1"))
        return KORA2_ERR_SIGNATURE_ID;
    OMCLMHashContextData* context = nullptr;
    int result = omclm_HashAlloc(&context, OMCLM_HASH_SHA1, nullptr);
    if (result != 0)
        return result;
    unsigned char digest[kSha1Length];
    result = omclm_HashUpdate(context, data, kDsaPrefix, nullptr);
    // The prefix is hashed before the payload; the other order would give a different digest.
    if (result == 0 && payloadLength > 0)
        result = omclm_HashUpdate(context, payload, payloadLength, nullptr);
    if (result == 0)
        result = omclm_HashFinal(context, digest, nullptr);
    // Freed before the result is tested, so a failed update does not leak the context.
    omclm_HashFree(context, nullptr);
    if (result != 0)
        return result;
    const OmclmDSASignatureParams params = dsaParams();
    int verified = 0;
    result = omclm_PublicKeyVerifySignature(keyObject_, OMCLM_SCHEME_DSA, &params, digest, kSha1Length,
                                            data + kDsaPrefix, kDsaSignature, &verified, nullptr);
    if (result != 0)
        return result;
    return verified ? KORA2_SUCCESS : KORA2_ERR_SIGNATURE;
}

} // namespace OMKora2
