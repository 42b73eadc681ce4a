// RSA signature verification. A signature value at or above the modulus is
// not verified (RFC 8017, 8.2.2 step 2). A PKCS#1 v1.5 signature verifies
// only when the recovered encoded message is byte for byte the encoding of
// the expected digest (with or without the NULL parameters): the DigestInfo
// is read only to learn which hash it names, never accepted by a lenient
// parse, so no laxly encoded DigestInfo passes, whatever the exponent.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_der.h"
#include "omclm/omclm_module.h"

#include <cstring>
#include <vector>

namespace {

using namespace clm::rsa;

// Index of the first byte after 00 01 FF..FF 00, or 0 when EM does not
// start that way.
unsigned afterTypeOnePadding(const std::vector<unsigned char>& em)
{
    // Zero can stand for "not found" because the smallest real result is 3, from a block that
    // begins 00 01 00. The number of FF bytes is not judged here; verifyPkcs1 does that with its
    // length test.
    const size_t k = em.size();
    if (k < 3 || em[0] != 0x00 || em[1] != 0x01)
        return 0;
    size_t i = 2;
    while (i < k && em[i] == 0xFF)
        ++i;
    // The run of FF must end in a zero separator inside the block. In a 256-byte block with a
    // 51-byte DigestInfo the separator is at 204 and the result is 205.
    if (i == k || em[i] != 0x00)
        return 0;
    return static_cast<unsigned>(i + 1);
}

// The hash the DigestInfo at p names, or -1 when its AlgorithmIdentifier
// cannot be read; a DER error of the outer SEQUENCE is returned.
int namedHash(const unsigned char* p, unsigned len, int* hash)
{
    *hash = -1;
    DERDecoding* outer = nullptr;
    int result = DER_DecodeSequence(p, len, &outer, nullptr);
    if (result != OMCLM_SUCCESS)
        return result;
    // From here on a failure is not an error of its own: *hash just stays -1. The caller then
    // stops, either because -1 differs from the hash it asked for or because digestLength refuses
    // it.
    DERDecoding* algorithm = nullptr;
    if (outer->count >= 1
        && DER_DecodeSequence(outer->elements[0], outer->lengths[0], &algorithm, nullptr) == OMCLM_SUCCESS) {
        unsigned* arcs = nullptr;
        unsigned count = 0;
        if (algorithm->count >= 1
            && DER_DecodeOID(algorithm->elements[0], algorithm->lengths[0], &arcs, &count, nullptr) == OMCLM_SUCCESS) {
            *hash = Hash_OIDID(arcs, count);
            // The arcs are a separate allocation that this function has to release, apart from the
            // two decodings freed below.
            omclm_free(arcs);
        }
        DER_FreeDERDecoding(algorithm);
    }
    DER_FreeDERDecoding(outer);
    return OMCLM_SUCCESS;
}

// The digest to compare with: of the data, or the data itself.
int expectedDigest(const SignatureParams& params, int hash, const void* data, unsigned dataLen, unsigned char* out,
                   unsigned* hLen, OmclmCallerRef callerRef)
{
    int result = digestLength(hash, hLen);
    if (result != OMCLM_SUCCESS)
        return result;
    // hLen is already set at this point, so both ways out leave the digest in out and its length
    // in *hLen.
    if (params.hashInput)
        return digest(hash, data, dataLen, out, callerRef);
    // Data that is already a digest must have exactly the hash's length, which also bounds the
    // copy into the caller's 64-byte buffer.
    if (dataLen != *hLen)
        return OMCLM_ERR_RANGE;
    std::memcpy(out, data, dataLen);
    return OMCLM_SUCCESS;
}

int verifyPkcs1(const std::vector<unsigned char>& em, const SignatureParams& params, const void* data,
                unsigned dataLen, int* verified, OmclmCallerRef callerRef)
{
    const unsigned start = afterTypeOnePadding(em);
    // Bad padding is an ordinary mismatch: the call succeeds and *verified keeps the 0 that
    // RSA_PubKeyVerify stored.
    if (start == 0)
        return OMCLM_SUCCESS;
    const unsigned k = static_cast<unsigned>(em.size());
    int hash = -1;
    int result = namedHash(em.data() + start, k - start, &hash);
    if (result != OMCLM_SUCCESS)
        return result;
    // With hash -1 the signature itself names the hash to use. Any other value must agree with it,
    // so a null record, whose default is SHA-1, refuses a signature that names SHA-256.
    if (params.hash != -1 && params.hash != hash)
        return OMCLM_ERR_RANGE;
    unsigned char h[64];
    unsigned hLen = 0;
    result = expectedDigest(params, hash, data, dataLen, h, &hLen, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Both encodings RFC 8017 allows, each in exactly k bytes with at
    // least eight padding bytes.
    for (bool withNull : {true, false}) {
        unsigned char info[128];
        // digestInfo overwrites tLen with the length it wrote, so the buffer size has to be set
        // again on each pass.
        unsigned tLen = sizeof info;
        result = digestInfo(hash, h, hLen, withNull, info, &tLen);
        if (result != OMCLM_SUCCESS)
            break;
        // The first test demands eight FF bytes and keeps k - tLen from wrapping, so it must come
        // first. The second makes the DigestInfo end exactly at the end of the block, leaving no
        // room for trailing bytes. With k = 256 and SHA-256, start must be 205 with the NULL and
        // 207 without.
        if (k >= tLen + 11 && start == k - tLen && clmConstTimeEqual(em.data() + start, info, tLen))
            *verified = 1;
    }
    clmSecureZero(h, sizeof h);
    return result;
}

int verifyRaw(const std::vector<unsigned char>& em, const SignatureParams& params, const void* data,
              unsigned dataLen, int* verified, OmclmCallerRef callerRef)
{
    unsigned char h[64];
    const unsigned char* expected = static_cast<const unsigned char*>(data);
    unsigned length = dataLen;
    // There are three cases: the data is hashed here, it is already a digest of the named hash and
    // must have that length, or hash is -1 and it is compared at whatever length it has.
    if (params.hashInput) {
        int result = digestLength(params.hash, &length);
        if (result == OMCLM_SUCCESS)
            result = digest(params.hash, data, dataLen, h, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        expected = h;
    } else if (params.hash != -1) {
        unsigned hLen = 0;
        int result = digestLength(params.hash, &hLen);
        if (result != OMCLM_SUCCESS)
            return result;
        if (dataLen != hLen)
            return OMCLM_ERR_RANGE;
    }
    const unsigned start = afterTypeOnePadding(em);
    if (start == 0)
        return OMCLM_SUCCESS;
    const unsigned rest = static_cast<unsigned>(em.size()) - start;
    // When the data was hashed here, a payload of another length is reported as a range error; in
    // the other cases it only leaves the signature unverified.
    if (params.hashInput && rest != length)
        return OMCLM_ERR_RANGE;
    if (rest == length && clmConstTimeEqual(em.data() + start, expected, length))
        *verified = 1;
    clmSecureZero(h, sizeof h);
    return OMCLM_SUCCESS;
}

int verifyPss(const std::vector<unsigned char>& em, uint32_t modulusBits, const SignatureParams& params,
              const void* data, unsigned dataLen, int* verified, OmclmCallerRef callerRef)
{
    // MGF1 is the only mask generation implemented, and 0 is the value that selects it.
    if (params.mgf != 0)
        return OMCLM_ERR_RANGE;
    unsigned char mHash[64];
    unsigned hLen = 0;
    int result = expectedDigest(params, params.hash, data, dataLen, mHash, &hLen, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned emLen = static_cast<unsigned>(em.size());
    // The encoding holds one bit less than the modulus, so up to seven leading bits of its first
    // byte are unused and must be zero. For 2048 bits emLen is 256, topBits is 1 and topMask is
    // 0x80; for 1025 bits emLen is 128 and both are 0.
    const unsigned topBits = 8 * emLen - (modulusBits - 1);
    const unsigned char topMask = static_cast<unsigned char>(0xFF << (8 - topBits));
    // The encoding needs room for the hash, the salt, the 01 byte and the final BC. Passing this
    // test also keeps the subtractions for dbLen and one from wrapping; the sum is in 64 bits
    // because saltLength comes from the caller.
    if (uint64_t(emLen) < uint64_t(hLen) + params.saltLength + 2 || em[emLen - 1] != 0xBC
        || (topBits && (em[0] & topMask)))
        return OMCLM_SUCCESS;
    // The block is laid out as masked data block, hash H, then BC. With 256 bytes and SHA-256 the
    // data block is 223 bytes and H starts at offset 223.
    const unsigned dbLen = emLen - hLen - 1;
    Wiped db;
    db.bytes.assign(em.begin(), em.begin() + dbLen);
    const unsigned char* h = em.data() + dbLen;
    result = mgf1Xor(params.mgfHash, h, hLen, db.bytes.data(), dbLen, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // The mask also covers the unused leading bits, so unmasking can set them; they are cleared
    // before the zero check below.
    if (topBits)
        db.bytes[0] &= static_cast<unsigned char>(~topMask);
    // The position of the 01 byte follows from the expected salt length and is not searched for.
    // With dbLen 223 and a 4-byte salt it is 218: bytes 0 to 217 must be zero and the salt is 219
    // to 222.
    const unsigned one = dbLen - params.saltLength - 1;
    for (unsigned i = 0; i < one; ++i) {
        if (db.bytes[i] != 0)
            return OMCLM_SUCCESS;
    }
    if (db.bytes[one] != 0x01)
        return OMCLM_SUCCESS;
    // H is recomputed over eight zero bytes, the message digest and the recovered salt, 44 bytes
    // for SHA-256 with a 4-byte salt.
    Wiped prime;
    prime.bytes.assign(8, 0);
    prime.bytes.insert(prime.bytes.end(), mHash, mHash + hLen);
    prime.bytes.insert(prime.bytes.end(), db.bytes.begin() + one + 1, db.bytes.end());
    unsigned char check[64];
    result = digest(params.hash, prime.bytes.data(), static_cast<unsigned>(prime.bytes.size()), check, callerRef);
    if (result == OMCLM_SUCCESS && clmConstTimeEqual(check, h, hLen))
        *verified = 1;
    clmSecureZero(mHash, sizeof mHash);
    clmSecureZero(check, sizeof check);
    return result;
}

} // namespace

extern "C" {

// The return code tells whether the check could be carried out, and *verifiedOut whether the
// signature matched. The scheme helpers only ever raise the flag to 1, so it has to be cleared
// before they run, and callers must look at both results.
int RSA_PubKeyVerify(void* context, int isPublic, unsigned scheme, const void* record, const void* data,
                     unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verifiedOut,
                     OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!verifiedOut || !sig || (!data && dataLen))
        return OMCLM_ERR_NULL_POINTER;
    *verifiedOut = 0;
    const OmclmBigInt *n, *e;
    uint32_t bits;
    // A private key record holds n and e too, which lets RSA_PairwiseTest verify with the context
    // it has just signed with.
    if (isPublic) {
        const auto* key = static_cast<const OmclmRSAPublicKey*>(context);
        if (key->magic != OMCLM_RSA_PUBLIC_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        n = key->n, e = key->e, bits = key->bits;
    } else {
        const auto* key = static_cast<const OmclmRSAPrivateKey*>(context);
        if (key->magic != OMCLM_RSA_PRIVATE_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        n = key->n, e = key->e, bits = key->bits;
    }
    if (scheme != OMCLM_SCHEME_RSA_PKCS1 && scheme != OMCLM_SCHEME_RSA_PSS && scheme != OMCLM_SCHEME_RSA_PKCS1_RAW)
        return OMCLM_ERR_RANGE;
    SignatureParams params;
    int result = signatureParams(record, &params);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned k = modulusBytes(bits);
    // A PSS encoding can be one byte shorter than the modulus: for 1025 bits k is 129 but emLen is
    // 128.
    const unsigned emLen = scheme == OMCLM_SCHEME_RSA_PSS ? encodedBytes(bits) : k;
    if (scheme != OMCLM_SCHEME_RSA_PSS && sigLen != k)
        return OMCLM_ERR_SIZE;

    Wiped em;
    em.bytes.resize(emLen);
    // Here sig is the encoded block itself, as signing with encodeOnly returns it, so no public
    // key operation is done and its length must be exactly emLen.
    if (params.encodeOnly) {
        if (sigLen != emLen)
            return OMCLM_ERR_RANGE;
        std::memcpy(em.bytes.data(), sig, emLen);
    } else {
        clm::bigint::Temp s;
        result = fromBytes(s.get(), sig, sigLen);
        if (result != OMCLM_SUCCESS)
            return result;
        if (BigIntK_CompareAbs(s.get(), n) >= 0)
            return OMCLM_SUCCESS; // s >= n is no signature
        result = omclm_BigIntModExp(s.get(), e, n, s.get());
        // The recovered number is written as exactly emLen bytes, so leading zeros are restored
        // and the helpers can rely on fixed offsets.
        if (result == OMCLM_SUCCESS)
            result = toBytes(s.get(), em.bytes.data(), emLen);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    switch (scheme) {
    case OMCLM_SCHEME_RSA_PKCS1:
        return verifyPkcs1(em.bytes, params, data, dataLen, verifiedOut, callerRef);
    case OMCLM_SCHEME_RSA_PKCS1_RAW:
        return verifyRaw(em.bytes, params, data, dataLen, verifiedOut, callerRef);
    // The scheme was checked above, so only PSS is left for this case. It needs the bit length as
    // well, because the byte count alone does not give the unused leading bits.
    default:
        return verifyPss(em.bytes, bits, params, data, dataLen, verifiedOut, callerRef);
    }
}

} // extern "C"
