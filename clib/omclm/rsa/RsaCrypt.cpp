// RSA encryption and decryption with PKCS#1 v1.5 and OAEP padding.
// Decryption checks its padding without branching on the decrypted bytes
// and answers the same 1029 for every malformed block, so its answers and
// timing do not tell a caller which check failed.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/random/clmPrng.h"

#include <cstring>
#include <vector>

namespace {

using namespace clm::rsa;

// All-ones when the condition holds, else 0, without a branch.
inline unsigned maskIfZero(unsigned x)
{
    // For non-zero x either x or its negation has bit 31 set, so the shift gives 1 and the xor
    // turns it into 0. With x = 5 the or is 0xFFFFFFFF and the mask is 0; with x = 0 the shift
    // gives 0, the xor 1, and 0 - 1 wraps to all-ones.
    return 0u - (((x | (0u - x)) >> 31) ^ 1u);
}
inline unsigned maskIfEqual(unsigned a, unsigned b)
{
    return maskIfZero(a ^ b);
}
// a < b for values below 2^31.
inline unsigned maskIfLess(unsigned a, unsigned b)
{
    // The difference wraps when a is smaller, which sets bit 31: 9 - 10 is 0xFFFFFFFF and gives
    // all-ones, 10 - 10 is 0 and gives 0. A larger operand could set that bit by itself, hence the
    // limit on the values.
    return 0u - ((a - b) >> 31);
}

// The longest message of a scheme for k bytes, or -1 for an unknown
// scheme; hLen is read for OAEP only.
long maxMessage(unsigned scheme, unsigned k, unsigned hLen)
{
    // The 11 bytes are 00 02, the 00 separator and at least eight padding bytes, so k = 128 leaves
    // room for 117.
    if (scheme == OMCLM_ENC_RSA_PKCS1)
        return long(k) - 11;
    // The overhead is the seed, lHash, the leading 00 and the 01 marker: k = 128 with a 20-byte
    // hash leaves 86. The arithmetic is signed because a short modulus goes below zero, as k = 64
    // with hLen = 32 gives -2, and callers rely on seeing that.
    return long(k) - 2 * long(hLen) - 2;
}

// bits of a public or private context (both begin with size, magic, bits).
int contextBits(const void* context, bool wantPrivate, uint32_t* bits)
{
    const auto* pub = static_cast<const OmclmRSAPublicKey*>(context);
    const uint32_t magic = wantPrivate ? OMCLM_RSA_PRIVATE_MAGIC : OMCLM_RSA_PUBLIC_MAGIC;
    // The magic also rejects a key of the other kind, so it must be checked before a caller uses
    // fields beyond the common ones.
    if (pub->magic != magic)
        return OMCLM_ERR_BAD_OBJECT;
    *bits = pub->bits;
    return OMCLM_SUCCESS;
}

// Accepts the scheme and its parameters and supplies the hash length that maxMessage and the OAEP
// steps need. It stays 0 for PKCS1, whose limit does not depend on a hash.
int schemeLimits(unsigned scheme, const EncryptionParams& params, unsigned* hLen)
{
    *hLen = 0;
    if (scheme == OMCLM_ENC_RSA_PKCS1)
        return OMCLM_SUCCESS;
    if (scheme != OMCLM_ENC_RSA_OAEP)
        return OMCLM_ERR_RANGE;
    if (params.mgf != 0)
        return OMCLM_ERR_RANGE;
    return digestLength(params.hash, hLen);
}

// 00 02 PS 00 M with PS non-zero random bytes.
int padPkcs1(unsigned char* em, unsigned k, const unsigned char* msg, unsigned msgLen, OmclmCallerRef callerRef)
{
    // The caller must have bounded msgLen by maxMessage, or this subtraction would wrap. With k =
    // 128 and msgLen = 20, psLen is 105, the separator lands at index 107 and the message fills
    // 108 to 127.
    const unsigned psLen = k - msgLen - 3;
    em[0] = 0x00;
    em[1] = 0x02;
    int result = clmRandomBytes(em + 2, psLen, callerRef);
    for (unsigned i = 0; result == OMCLM_SUCCESS && i < psLen; ++i) {
        // A zero inside PS would be taken by unpadPkcs1 as the separator and cut the padding
        // short, so each zero byte is redrawn until it is non-zero.
        while (result == OMCLM_SUCCESS && em[2 + i] == 0)
            result = clmRandomBytes(em + 2 + i, 1, callerRef);
    }
    em[2 + psLen] = 0x00;
    // msg may be null when msgLen is 0, and memcpy must not be given a null pointer.
    if (msgLen)
        std::memcpy(em + 3 + psLen, msg, msgLen);
    return result;
}

// 00, seed masked with MGF1(maskedDB), DB = lHash 00..00 01 M masked with
// MGF1(seed).
int padOaep(unsigned char* em, unsigned k, unsigned hLen, const EncryptionParams& params, const unsigned char* msg,
            unsigned msgLen, OmclmCallerRef callerRef)
{
    unsigned char* seed = em + 1;
    unsigned char* db = em + 1 + hLen;
    const unsigned dbLen = k - hLen - 1;
    // Clearing the whole block supplies both the leading 00 and the run of zeros between lHash and
    // the 01 marker; neither is written later.
    std::memset(em, 0, k);
    int result = digest(params.hash, params.label, params.labelLength, db, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // With k = 128, hLen = 20 and msgLen = 10, dbLen is 107, so the marker sits at db[96] and the
    // message fills db[97] to db[106].
    db[dbLen - msgLen - 1] = 0x01;
    if (msgLen)
        std::memcpy(db + dbLen - msgLen, msg, msgLen);
    result = clmRandomBytes(seed, hLen, callerRef);
    // DB has to be masked first, from the clear seed, and the seed then from the masked DB.
    // unpadOaep undoes the two steps in the opposite order.
    if (result == OMCLM_SUCCESS)
        result = mgf1Xor(params.hash, seed, hLen, db, dbLen, callerRef);
    if (result == OMCLM_SUCCESS)
        result = mgf1Xor(params.hash, db, dbLen, seed, hLen, callerRef);
    return result;
}

// Start of the message in a v1.5 block, valid only when *good is all-ones.
unsigned unpadPkcs1(const std::vector<unsigned char>& em, unsigned* good)
{
    const unsigned k = static_cast<unsigned>(em.size());
    unsigned ok = maskIfEqual(em[0], 0) & maskIfEqual(em[1], 2);
    unsigned found = 0, zeroIndex = 0;
    // The scan runs to the end of the block wherever the separator is. Once found is all-ones,
    // ~found blocks further updates, so zeroIndex keeps the first zero: eight non-zero bytes at 2
    // to 9 and a zero at 10 give zeroIndex 10.
    for (unsigned i = 2; i < k; ++i) {
        const unsigned isZero = maskIfZero(em[i]);
        zeroIndex |= ~found & isZero & i;
        found |= isZero;
    }
    // At least eight padding bytes, at least one message byte.
    ok &= found & ~maskIfLess(zeroIndex, 10) & maskIfLess(zeroIndex, k - 1);
    *good = ok;
    return zeroIndex + 1;
}

// Start of the message in an OAEP block (seed and DB are unmasked in
// place), valid only when *good is all-ones.
int unpadOaep(std::vector<unsigned char>& em, unsigned hLen, int hash, const unsigned char* lHash, unsigned* good,
              unsigned* start, OmclmCallerRef callerRef)
{
    const unsigned k = static_cast<unsigned>(em.size());
    unsigned char* seed = em.data() + 1;
    unsigned char* db = em.data() + 1 + hLen;
    const unsigned dbLen = k - hLen - 1;
    // The seed can only be recovered from the still masked DB, and the DB only from the recovered
    // seed, so these calls cannot be swapped.
    int result = mgf1Xor(hash, db, dbLen, seed, hLen, callerRef);
    if (result == OMCLM_SUCCESS)
        result = mgf1Xor(hash, seed, hLen, db, dbLen, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    unsigned ok = maskIfZero(em[0]);
    unsigned difference = 0;
    // Differences are collected over the full hash instead of stopping at the first mismatch.
    for (unsigned i = 0; i < hLen; ++i)
        difference |= static_cast<unsigned>(db[i] ^ lHash[i]);
    ok &= maskIfZero(difference);
    unsigned found = 0, oneIndex = 0, stray = 0;
    // Starts behind lHash. Before the first 01, a byte that is neither 00 nor 01 sets stray;
    // afterwards ~found hides the message bytes from both stray and oneIndex. For k = 128, hLen =
    // 20 and the marker at db[96], the start becomes 1 + 20 + 96 + 1 = 118, leaving 10 message
    // bytes.
    for (unsigned i = hLen; i < dbLen; ++i) {
        const unsigned isOne = maskIfEqual(db[i], 1);
        const unsigned isZero = maskIfZero(db[i]);
        stray |= ~found & ~(isZero | isOne);
        oneIndex |= ~found & isOne & i;
        found |= isOne;
    }
    // Zeros, then 01, then at least one message byte.
    ok &= found & ~stray & maskIfLess(oneIndex, dbLen - 1);
    *good = ok;
    *start = 1 + hLen + oneIndex + 1;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int RSA_MaxEncryptedMessageSize(void* context, unsigned scheme, const void* record, unsigned* sizeOut)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!sizeOut)
        return OMCLM_ERR_NULL_POINTER;
    *sizeOut = 0;
    const auto* pub = static_cast<const OmclmRSAPublicKey*>(context);
    // Either kind of key will do, since only the leading fields shared by both structures are
    // read.
    if (pub->magic != OMCLM_RSA_PUBLIC_MAGIC && pub->magic != OMCLM_RSA_PRIVATE_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    EncryptionParams params;
    unsigned hLen = 0;
    int result = encryptionParams(record, &params);
    if (result == OMCLM_SUCCESS)
        result = schemeLimits(scheme, params, &hLen);
    if (result != OMCLM_SUCCESS)
        return result;
    // A modulus too short for the chosen hash makes the limit negative, which is reported as 0
    // with success.
    const long size = maxMessage(scheme, modulusBytes(pub->bits), hLen);
    *sizeOut = size > 0 ? static_cast<unsigned>(size) : 0;
    return OMCLM_SUCCESS;
}

int RSA_PubKeyEncrypt(void* context, unsigned scheme, const void* record, const unsigned char* msg, unsigned msgLen,
                      unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!outLenInOut || (!msg && msgLen))
        return OMCLM_ERR_NULL_POINTER;
    const auto* key = static_cast<const OmclmRSAPublicKey*>(context);
    uint32_t bits = 0;
    int result = contextBits(context, false, &bits);
    EncryptionParams params;
    unsigned hLen = 0;
    if (result == OMCLM_SUCCESS)
        result = encryptionParams(record, &params);
    if (result == OMCLM_SUCCESS)
        result = schemeLimits(scheme, params, &hLen);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned k = modulusBytes(bits);
    // Compared as signed values, so a negative limit refuses even an empty message. This check
    // also keeps the subtractions in padPkcs1 and padOaep from wrapping.
    if (long(msgLen) > maxMessage(scheme, k, hLen))
        return OMCLM_ERR_RANGE;
    // Key, scheme and message length are checked before the size is answered, so a size request
    // can fail for those reasons too.
    if (!out || *outLenInOut < k) {
        *outLenInOut = k;
        return out ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
    }
    Wiped em;
    em.bytes.resize(k);
    result = scheme == OMCLM_ENC_RSA_PKCS1 ? padPkcs1(em.bytes.data(), k, msg, msgLen, callerRef)
                                           : padOaep(em.bytes.data(), k, hLen, params, msg, msgLen, callerRef);
    if (result == OMCLM_SUCCESS) {
        // In raw mode the padded block itself is the output and the key's exponent is not applied;
        // RSA_PrivKeyDecrypt has the matching shortcut.
        if (params.raw)
            std::memcpy(out, em.bytes.data(), k);
        else
            result = publicOperation(key->e, key->n, em.bytes.data(), k, out);
    }
    if (result == OMCLM_SUCCESS)
        *outLenInOut = k;
    return result;
}

int RSA_PrivKeyDecrypt(void* context, unsigned scheme, const void* record, const unsigned char* in, unsigned inLen,
                       unsigned char* out, unsigned* outLenInOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!outLenInOut || !in)
        return OMCLM_ERR_NULL_POINTER;
    const auto* key = static_cast<const OmclmRSAPrivateKey*>(context);
    uint32_t bits = 0;
    int result = contextBits(context, true, &bits);
    EncryptionParams params;
    unsigned hLen = 0;
    if (result == OMCLM_SUCCESS)
        result = encryptionParams(record, &params);
    if (result == OMCLM_SUCCESS)
        result = schemeLimits(scheme, params, &hLen);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned k = modulusBytes(bits);
    // A zero length asks for a size before the ciphertext is examined, so the answer is the
    // scheme's upper bound and not the length of this message.
    if (*outLenInOut == 0) {
        const long size = maxMessage(scheme, k, hLen);
        *outLenInOut = size > 0 ? static_cast<unsigned>(size) : 0;
        return out ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
    }
    // The lower limit of one message byte also guarantees that k exceeds hLen + 1, which unpadOaep
    // needs for its dbLen. Input beyond the first k bytes is ignored.
    if (inLen < k || maxMessage(scheme, k, hLen) < 1)
        return OMCLM_ERR_DECRYPT;
    Wiped em;
    em.bytes.assign(in, in + k);
    // Raw input is already a padded block, so it goes straight to the unpadding without a range
    // check or private operation.
    if (!params.raw) {
        clm::bigint::Temp c;
        result = fromBytes(c.get(), em.bytes.data(), k);
        if (result != OMCLM_SUCCESS)
            return result;
        // A value at or above the modulus is no ciphertext.
        if (BigIntK_CompareAbs(c.get(), key->n) >= 0)
            return OMCLM_ERR_DECRYPT;
        Wiped plain;
        plain.bytes.resize(k);
        result = privateOperation(key, OMCLM_RSA_BLIND_DECRYPT, em.bytes.data(), k, plain.bytes.data(), callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // From here em holds the padded block on both paths, so the unpadding need not know
        // whether the private operation ran.
        em.bytes.swap(plain.bytes);
    }
    unsigned good = 0, start = 0;
    if (scheme == OMCLM_ENC_RSA_PKCS1) {
        start = unpadPkcs1(em.bytes, &good);
    } else {
        // Must hold the longest digest that digestLength can accept, because digest writes into it
        // without being told its size.
        unsigned char lHash[64];
        result = digest(params.hash, params.label, params.labelLength, lHash, callerRef);
        if (result == OMCLM_SUCCESS)
            result = unpadOaep(em.bytes, hLen, params.hash, lHash, &good, &start, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    // The padding checks have been merged into one mask by now; start must not be used unless it
    // is set.
    if (!good)
        return OMCLM_ERR_DECRYPT;
    const unsigned msgLen = k - start;
    // The needed length is exact here, unlike the bound given for a zero length, and the caller
    // can repeat the call with a buffer of that size.
    if (!out || *outLenInOut < msgLen) {
        *outLenInOut = msgLen;
        return OMCLM_ERR_SIZE;
    }
    std::memcpy(out, em.bytes.data() + start, msgLen);
    *outLenInOut = msgLen;
    return OMCLM_SUCCESS;
}

} // extern "C"
