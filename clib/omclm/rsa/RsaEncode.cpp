// The two signature encodings of RFC 8017: EMSA-PKCS1-v1_5 (type-1 padding
// around a DigestInfo) and EMSA-PSS with MGF1 and a random salt.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/random/clmPrng.h"

#include <cstring>
#include <vector>

namespace {

using namespace clm::rsa;

// The digest the encoding signs: the hash of the data, or the data itself
// when it is already a digest of the right length (else 1004).
int messageDigest(const SignatureParams& params, const void* data, unsigned dataLen, unsigned char* out,
                  unsigned* hLen, OmclmCallerRef callerRef)
{
    // The length comes first because an unknown hash must fail before anything is written to out,
    // and because a ready-made digest is measured against it.
    int result = digestLength(params.hash, hLen);
    if (result != OMCLM_SUCCESS)
        return result;
    if (params.hashInput)
        return digest(params.hash, data, dataLen, out, callerRef);
    if (dataLen != *hLen)
        return OMCLM_ERR_SIZE;
    // A null data pointer cannot get here: the encoders allow it only with dataLen 0, which does
    // not match a digest length.
    std::memcpy(out, data, dataLen);
    return OMCLM_SUCCESS;
}

// Those four hashes have DigestInfo encodings in the signatures we make.
bool signableInPkcs1(int hash)
{
    return hash == OMCLM_HASH_SHA1 || hash == OMCLM_HASH_MD5 || hash == OMCLM_HASH_SHA256 || hash == OMCLM_HASH_RMD160;
}

} // namespace

extern "C" {

// Builds 00 01 FF..FF 00 DigestInfo, filling exactly as many bytes as the modulus has. A size
// request still runs through the digest and DigestInfo steps, so errors in the parameters show up
// before any size is returned.
int EMSA_PKCS1_v1_5_Encode(unsigned char* out, unsigned* outLen, unsigned modulusBits, const void* data,
                           unsigned dataLen, const OmclmRSASignatureParams* record, OmclmCallerRef callerRef)
{
    if (!outLen || (!data && dataLen))
        return OMCLM_ERR_NULL_POINTER;
    SignatureParams params;
    int result = signatureParams(record, &params);
    if (result != OMCLM_SUCCESS)
        return result;
    if (!signableInPkcs1(params.hash))
        return OMCLM_ERR_UNSUPPORTED;
    unsigned char hash[64];
    unsigned hLen = 0;
    result = messageDigest(params, data, dataLen, hash, &hLen, callerRef);
    unsigned char info[128];
    unsigned tLen = sizeof info;
    if (result == OMCLM_SUCCESS)
        result = digestInfo(params.hash, hash, hLen, true, info, &tLen);
    const unsigned k = modulusBytes(modulusBits);
    // Three fixed bytes and at least eight FF bytes must fit around the DigestInfo. With tLen = 51
    // the smallest k is 62, where k - tLen - 3 is 8; a smaller k could make the fill length below
    // wrap.
    if (result == OMCLM_SUCCESS && k < tLen + 11)
        result = OMCLM_ERR_RANGE;
    if (result == OMCLM_SUCCESS) {
        // A null buffer and a short one get different codes, yet in both cases outLen receives the
        // needed size after this block.
        if (!out || *outLen < k)
            result = out ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
        else {
            out[0] = 0x00;
            out[1] = 0x01;
            std::memset(out + 2, 0xFF, k - tLen - 3);
            out[k - tLen - 1] = 0x00;
            std::memcpy(out + k - tLen, info, tLen);
        }
        *outLen = k;
    }
    clmSecureZero(hash, sizeof hash);
    clmSecureZero(info, sizeof info);
    return result;
}

int EMSA_PSS_Encode(unsigned char* out, unsigned* outLen, unsigned modulusBits, const void* data, unsigned dataLen,
                    const OmclmRSASignatureParams* record, OmclmCallerRef callerRef)
{
    if (!outLen || (!data && dataLen))
        return OMCLM_ERR_NULL_POINTER;
    SignatureParams params;
    int result = signatureParams(record, &params);
    if (result != OMCLM_SUCCESS)
        return result;
    if (params.mgf != 0)
        return OMCLM_ERR_RANGE;
    // Can be one byte less than the modulus, because the encoding covers modulusBits - 1 bits.
    const unsigned emLen = encodedBytes(modulusBits);
    // M' = 8 zero bytes, mHash, salt.
    std::vector<unsigned char> prime(8 + 64 + size_t(params.saltLength));
    unsigned hLen = 0;
    result = messageDigest(params, data, dataLen, prime.data() + 8, &hLen, callerRef);
    // Besides the hash and salt, the 01 marker and the final BC need a byte each. The sum is done
    // in 64 bits so that a huge salt length cannot wrap it, and dbLen below depends on this check.
    if (result == OMCLM_SUCCESS && uint64_t(emLen) < uint64_t(hLen) + params.saltLength + 2)
        result = OMCLM_ERR_RANGE;
    if (result == OMCLM_SUCCESS && (!out || *outLen < emLen)) {
        *outLen = emLen;
        result = out ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
    }
    // The salt follows directly after the actual hash, not after the 64 bytes reserved for it, so
    // that the digest below reads one unbroken run of 8 + hLen + saltLength bytes.
    unsigned char* salt = prime.data() + 8 + hLen;
    if (result == OMCLM_SUCCESS)
        result = clmRandomBytes(salt, params.saltLength, callerRef);
    unsigned char h[64];
    if (result == OMCLM_SUCCESS)
        result = digest(params.hash, prime.data(), 8 + hLen + params.saltLength, h, callerRef);
    if (result == OMCLM_SUCCESS) {
        // DB = zeros, 01, salt; masked with MGF1(H); then H and BC.
        const unsigned dbLen = emLen - hLen - 1;
        std::memset(out, 0, dbLen);
        // With emLen = 256, hLen = 32 and a 32-byte salt, dbLen is 223, the marker is at 190 and
        // the salt fills 191 to 222.
        out[dbLen - params.saltLength - 1] = 0x01;
        std::memcpy(out + dbLen - params.saltLength, salt, params.saltLength);
        result = mgf1Xor(params.mgfHash, h, hLen, out, dbLen, callerRef);
        if (result == OMCLM_SUCCESS) {
            // Clears the bits above modulusBits - 1 so the encoded number stays below the modulus.
            // For 1024 bits and emLen 128 the shift is 1 and the mask 0x7F. It must follow the
            // masking, which would otherwise set those bits again.
            out[0] &= static_cast<unsigned char>(0xFF >> (8 * emLen - (modulusBits - 1)));
            std::memcpy(out + dbLen, h, hLen);
            out[emLen - 1] = 0xBC;
            *outLen = emLen;
        } else {
            // A failed mask step would leave the salt readable in the caller's buffer, so the
            // whole block is cleared.
            clmSecureZero(out, emLen);
        }
    }
    clmSecureZero(prime.data(), prime.size());
    clmSecureZero(h, sizeof h);
    return result;
}

} // extern "C"
