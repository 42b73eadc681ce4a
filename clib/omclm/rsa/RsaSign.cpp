// RSA signing in the three schemes (PKCS#1 v1.5 with DigestInfo, PSS, and
// type-1 padding around a bare digest or raw data) and the pairwise test
// that every new private key passes.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/frame/clmMemory.h"

#include <cstring>
#include <vector>

namespace {

using namespace clm::rsa;

// 00 01 FF..FF 00 D in k bytes, D a digest or the raw data.
int rawPkcs1Encode(const SignatureParams& params, const void* data, unsigned dataLen, unsigned k,
                   std::vector<unsigned char>& em, OmclmCallerRef callerRef)
{
    unsigned char hash[64];
    const unsigned char* payload = static_cast<const unsigned char*>(data);
    unsigned length = dataLen;
    // With hashInput set the digest becomes the payload; otherwise the caller's bytes are padded
    // as they stand.
    if (params.hashInput) {
        int result = digestLength(params.hash, &length);
        if (result == OMCLM_SUCCESS)
            result = digest(params.hash, data, dataLen, hash, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        payload = hash;
    }
    // The 11 is the three fixed bytes plus at least eight FF bytes, so a 256-byte modulus takes at
    // most 245 payload bytes. The sum is made in 64 bits because a length near 2^32 would wrap and
    // pass.
    if (uint64_t(k) < uint64_t(length) + 11)
        return OMCLM_ERR_RANGE;
    // The whole block starts as FF and the fixed bytes and payload overwrite it. With k = 256 and
    // a 32-byte digest, FF stays at 2 to 222, the zero separator lands at 223 and the digest fills
    // 224 to 255.
    em.assign(k, 0xFF);
    em[0] = 0x00;
    em[1] = 0x01;
    em[k - length - 1] = 0x00;
    std::memcpy(em.data() + k - length, payload, length);
    clmSecureZero(hash, sizeof hash);
    return OMCLM_SUCCESS;
}

const char kPairwiseText[] = "abcdefghijklmnopqrstuvwxyz";

} // namespace

extern "C" {

int RSA_PrivKeySign(void* context, unsigned scheme, const void* record, const void* data, unsigned dataLen,
                    unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!sigLenInOut)
        return OMCLM_ERR_NULL_POINTER;
    const auto* key = static_cast<const OmclmRSAPrivateKey*>(context);
    if (key->magic != OMCLM_RSA_PRIVATE_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    if (scheme != OMCLM_SCHEME_RSA_PKCS1 && scheme != OMCLM_SCHEME_RSA_PSS && scheme != OMCLM_SCHEME_RSA_PKCS1_RAW)
        return OMCLM_ERR_RANGE;
    SignatureParams params;
    int result = signatureParams(record, &params);
    if (result != OMCLM_SUCCESS)
        return result;
    // Only the raw scheme with hash -1 and hashInput off takes data of free length. In the other
    // cases the hash id must be known, and data that arrives already hashed must be exactly one
    // digest long, for example 32 bytes for SHA-256.
    const bool rawData = scheme == OMCLM_SCHEME_RSA_PKCS1_RAW && params.hash == -1 && !params.hashInput;
    if (!rawData) {
        unsigned hLen = 0;
        result = digestLength(params.hash, &hLen);
        if (result != OMCLM_SUCCESS)
            return result;
        if (!params.hashInput && dataLen != hLen)
            return OMCLM_ERR_RANGE;
    }
    const unsigned k = modulusBytes(key->bits);
    Wiped em;
    if (scheme == OMCLM_SCHEME_RSA_PKCS1_RAW) {
        result = rawPkcs1Encode(params, data, dataLen, k, em.bytes, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        if (*sigLenInOut < k) {
            *sigLenInOut = k;
            return sigOut ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
        }
    } else {
        // Both encoders share one signature and are called twice: first with a null output to
        // learn the length, then to write the encoding.
        auto encode = scheme == OMCLM_SCHEME_RSA_PKCS1 ? EMSA_PKCS1_v1_5_Encode : EMSA_PSS_Encode;
        const auto* typed = static_cast<const OmclmRSASignatureParams*>(record);
        unsigned encodedLen = 0;
        result = encode(nullptr, &encodedLen, key->bits, data, dataLen, typed, callerRef);
        if (result != OMCLM_SIZE_REQUEST)
            return result;
        // A signature fills k bytes whatever the length of the encoding; only encodeOnly hands out
        // the bare encoding and so needs just its length.
        const unsigned needed = params.encodeOnly ? encodedLen : k;
        if (!sigOut || *sigLenInOut < needed) {
            *sigLenInOut = needed;
            return sigOut ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
        }
        // A PSS encoding one byte shorter than k is the same number.
        em.bytes.assign(k, 0);
        // The encoding is right-aligned so that the number keeps its value. For a 1025-bit key k
        // is 129 and a PSS encoding has 128 bytes, so it starts at offset 1 behind one zero byte.
        result = encode(em.bytes.data() + (k - encodedLen), &encodedLen, key->bits, data, dataLen, typed, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // The caller wants the padded block alone, so the private key operation is never reached.
        if (params.encodeOnly) {
            std::memcpy(sigOut, em.bytes.data() + (k - encodedLen), encodedLen);
            *sigLenInOut = encodedLen;
            return OMCLM_SUCCESS;
        }
    }
    // Only the raw scheme gets here with encodeOnly set, since the other two returned inside their
    // branch. Its block is k bytes long already.
    if (params.encodeOnly) {
        std::memcpy(sigOut, em.bytes.data(), k);
        *sigLenInOut = k;
        return OMCLM_SUCCESS;
    }
    // The result is built in a buffer of its own, so a failing private operation leaves sigOut
    // untouched.
    Wiped signature;
    signature.bytes.resize(k);
    result = privateOperation(key, OMCLM_RSA_BLIND_SIGN, em.bytes.data(), k, signature.bytes.data(), callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Both branches have already compared the caller's length with k; this repeats the check right
    // before the copy.
    if (*sigLenInOut < k) {
        *sigLenInOut = k;
        return OMCLM_ERR_INTERNAL;
    }
    std::memcpy(sigOut, signature.bytes.data(), k);
    *sigLenInOut = k;
    return OMCLM_SUCCESS;
}

int RSA_PairwiseTest(void* privateContext, OmclmCallerRef callerRef)
{
    if (!privateContext)
        return OMCLM_ERR_CORRUPTED;
    unsigned length = 0;
    // The null buffer and zero length make this a size query. Plain success here would mean that
    // no size was reported, so it counts as a failed test.
    int result = RSA_PrivKeySign(privateContext, OMCLM_SCHEME_RSA_PKCS1, nullptr, kPairwiseText,
                                 sizeof kPairwiseText - 1, nullptr, &length, callerRef);
    if (result != OMCLM_SIZE_REQUEST)
        return result == OMCLM_SUCCESS ? OMCLM_ERR_ST_PAIRWISE : result;
    if (length == 0)
        return OMCLM_ERR_ST_PAIRWISE;
    std::vector<unsigned char> signature(length);
    result = RSA_PrivKeySign(privateContext, OMCLM_SCHEME_RSA_PKCS1, nullptr, kPairwiseText, sizeof kPairwiseText - 1,
                             signature.data(), &length, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // A signature that does not match can still come back as OMCLM_SUCCESS with verified left at
    // 0, so the return code and the flag are both checked.
    int verified = 0;
    // The 0 for isPublic makes the verifier read n and e from the private key record. The null
    // record selects the same defaults as in signing: the text is hashed with SHA-1.
    result = RSA_PubKeyVerify(privateContext, 0, OMCLM_SCHEME_RSA_PKCS1, nullptr, kPairwiseText,
                              sizeof kPairwiseText - 1, signature.data(), length, &verified, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    return verified == 1 ? OMCLM_SUCCESS : OMCLM_ERR_ST_PAIRWISE;
}

} // extern "C"
