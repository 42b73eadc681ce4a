// DSA signing and verification (FIPS 186-2 with SHA-1) with raw r || s or
// DER signatures, and the pairwise test of every new key. The per-signature
// k is drawn 64 bits longer than q before it is reduced, so that it is as
// good as uniform below q: a bias in k leaks the key over many signatures.
#include "clib/omclm/dsa/clmDsa.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_der.h"
#include "omclm/omclm_hash.h"

#include <cstring>
#include <vector>

namespace {

using namespace clm::dsa;
using clm::bigint::Temp;

// Signs and verifies with DSA keys. Both directions read the optional signature record, turn the
// message into the number m, and do the arithmetic modulo p and q; signOnce makes r and s, and
// DSS_PubKeyVerify recomputes r from s, m and y. Raw signatures are two 20-byte halves, DER ones a
// sequence of two integers. DSS_PairwiseTest runs both directions on one private context to show
// that its x and y belong together. A signature that does not fit is not an error: the call
// succeeds and the verified flag stays 0.
constexpr unsigned kRawLength = 40;
// The largest DER form: each integer takes 2 header bytes, up to 20 value bytes and perhaps a
// leading zero that keeps it positive, 23 in all. Two of them and the 2-byte sequence header make
// 48.
constexpr unsigned kDerRoom = 48;

// The defaults apply when the caller passes no record: the data is hashed and the signature is
// raw.
struct SigParams {
    uint32_t hashInput = 1;
    uint32_t format = 0;
};

int signatureParams(const void* record, SigParams* out)
{
    *out = SigParams{};
    if (!record)
        return OMCLM_SUCCESS;
    const auto* params = static_cast<const OmclmDSASignatureParams*>(record);
    if (params->magic != OMCLM_DSA_SIG_PARAMS_MAGIC)
        return OMCLM_ERR_RANGE;
    out->hashInput = params->hashInput;
    out->format = params->format;
    // Format 0 is raw and 1 is DER; higher values are refused here, so later code needs to tell
    // only these two apart.
    return out->format > 1 ? OMCLM_ERR_UNSUPPORTED : OMCLM_SUCCESS;
}

// m: SHA-1 of the data, or the data when it is the 20-byte digest.
int messageNumber(const SigParams& params, const void* data, unsigned dataLen, OmclmBigInt* m,
                  OmclmCallerRef callerRef)
{
    unsigned char digest[20];
    if (params.hashInput) {
        // An empty message may come with a null pointer. The hash then gets a valid address
        // together with length 0.
        static const unsigned char kNothing = 0;
        int result = omclm_HashOfBuffer(OMCLM_HASH_SHA1, data ? data : &kNothing, dataLen, digest, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    } else {
        // Without hashing the input must already be a digest of exactly 20 bytes, the size the
        // copy below takes.
        if (dataLen != 20)
            return OMCLM_ERR_RANGE;
        std::memcpy(digest, data, 20);
    }
    uint32_t size = sizeof digest;
    int result = omclm_BigIntFromBuffer(m, digest, &size, 0, 0, 0);
    clmSecureZero(digest, sizeof digest);
    return result;
}

// The raw format needs a fixed width: even if r fits in 19 bytes, s has to start at offset 20,
// where the verifier reads it.
int toFixed(const OmclmBigInt* n, unsigned char* out, unsigned len)
{
    uint32_t size = len;
    return omclm_BigIntToBuffer(n, out, &size, nullptr, 0, 0, 1);
}

// One signature attempt; *retry when r or s came out zero.
int signOnce(const OmclmDSAPrivateKey* key, const OmclmBigInt* m, OmclmBigInt* r, OmclmBigInt* s, bool* retry,
             OmclmCallerRef callerRef)
{
    const OmclmDLParams& params = key->params;
    Temp k, kInv, t;
    // Each attempt draws a new k. Two signatures made with the same k would let anyone who has
    // both compute x.
    int result = randomBelowQ(params.q, k.get(), 0, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModExp(params.g, k.get(), params.p, r);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(r, params.q, r);
    // An inverse exists because k lies in 1 to q - 1 and q is prime.
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntInvMod(k.get(), params.q, kInv.get());
    // Computes s = (m + x r) / k mod q. With p = 23, q = 11, g = 2, x = 3, k = 5 and m = 4, r is
    // 32 mod 23 = 9, x r is 27 mod 11 = 5, the sum is 9, the inverse of k is 9, and s is 81 mod 11
    // = 4.
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModMul(key->x, r, params.q, t.get());
    // The sum is not reduced here and may exceed q; the modular multiplication that follows takes
    // care of that.
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntAdd(t.get(), m, t.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModMul(kInv.get(), t.get(), params.q, s);
    *retry = result == OMCLM_SUCCESS && (r->length == 0 || s->length == 0);
    return result;
}

int encodeDer(const OmclmBigInt* r, const OmclmBigInt* s, unsigned char* out, unsigned* outLen)
{
    DEREncoding *er = nullptr, *es = nullptr, *sequence = nullptr;
    int result = DER_EncodeBigInteger(&er, r);
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeBigInteger(&es, s);
    if (result == OMCLM_SUCCESS) {
        DEREncoding* items[] = {er, es};
        result = DER_EncodeSequence(&sequence, items, 2);
    }
    if (result == OMCLM_SUCCESS) {
        // outLen receives the true length even when the room is too small, so the caller learns
        // what this signature would have needed. Another call draws a new k and may need a byte
        // more or less, so 48 is the size to plan for.
        if (sequence->length > *outLen)
            result = OMCLM_ERR_SIZE;
        else
            std::memcpy(out, sequence->data, sequence->length);
        *outLen = sequence->length;
    }
    for (DEREncoding* enc : {er, es, sequence})
        DER_FreeDEREncoding(enc);
    return result;
}

int decodeDer(const unsigned char* sig, unsigned sigLen, OmclmBigInt* r, OmclmBigInt* s)
{
    DERDecoding* list = nullptr;
    int result = DER_DecodeSequence(sig, sigLen, &list, nullptr);
    if (result != OMCLM_SUCCESS)
        return result;
    if (list->count < 2)
        result = OMCLM_ERR_DECODING;
    // r comes first and s second, the order encodeDer writes them in. The list is freed only after
    // both have been read.
    if (result == OMCLM_SUCCESS)
        result = DER_DecodeBigInteger(list->elements[0], list->lengths[0], r);
    if (result == OMCLM_SUCCESS)
        result = DER_DecodeBigInteger(list->elements[1], list->lengths[1], s);
    DER_FreeDERDecoding(list);
    return result;
}

// Fixed 26-byte message for the pairwise test; its users subtract 1 from sizeof to leave out the
// terminator.
const char kPairwiseText[] = "abcdefghijklmnopqrstuvwxyz";

} // namespace

extern "C" {

int DSS_PrivKeySign(void* context, unsigned scheme, const void* record, const void* data, unsigned dataLen,
                    unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!sigLenInOut)
        return OMCLM_ERR_NULL_POINTER;
    const auto* key = static_cast<const OmclmDSAPrivateKey*>(context);
    if (key->magic != OMCLM_DSA_PRIVATE_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    if (scheme != OMCLM_SCHEME_DSA)
        return OMCLM_ERR_RANGE;
    SigParams params;
    int result = signatureParams(record, &params);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned needed = params.format == 1 ? kDerRoom : kRawLength;
    // The shortest DER signature has two one-byte integers: 2 + 3 + 3 = 8 bytes. Room from 8 to 47
    // bytes is therefore let through and judged against the real length in encodeDer.
    const unsigned minimum = params.format == 1 ? 8 : kRawLength;
    if (*sigLenInOut < minimum) {
        *sigLenInOut = needed;
        // To ask for the size, pass a null buffer with a length below the minimum, such as 0. A
        // null buffer with a larger length is an error further down.
        return sigOut ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
    }
    if (!params.hashInput && dataLen != 20)
        return OMCLM_ERR_RANGE;
    if (!sigOut)
        return OMCLM_ERR_NULL_POINTER;
    Temp m, r, s;
    result = messageNumber(params, data, dataLen, m.get(), callerRef);
    // Runs at least once and repeats with a new k while r or s is zero, since verification rejects
    // such signatures. An error ends the loop too.
    for (bool retry = true; result == OMCLM_SUCCESS && retry;)
        result = signOnce(key, m.get(), r.get(), s.get(), &retry, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Clears as many bytes as the caller stated, not just those of the signature, so the incoming
    // length must not exceed the real buffer.
    std::memset(sigOut, 0, *sigLenInOut);
    if (params.format == 0) {
        result = toFixed(r.get(), sigOut, 20);
        if (result == OMCLM_SUCCESS)
            result = toFixed(s.get(), sigOut + 20, 20);
        if (result == OMCLM_SUCCESS)
            *sigLenInOut = kRawLength;
        return result;
    }
    return encodeDer(r.get(), s.get(), sigOut, sigLenInOut);
}

int DSS_PubKeyVerify(void* context, int isPublic, unsigned scheme, const void* record, const void* data,
                     unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verifiedOut,
                     OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!verifiedOut || !sig || (!data && dataLen))
        return OMCLM_ERR_NULL_POINTER;
    *verifiedOut = 0;
    const OmclmDLParams* params;
    const OmclmBigInt* y;
    // A private context holds y as well and can verify without a public one. isPublic must match
    // the context, which the magic check confirms.
    if (isPublic) {
        const auto* key = static_cast<const OmclmDSAPublicKey*>(context);
        if (key->magic != OMCLM_DSA_PUBLIC_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        params = &key->params, y = key->y;
    } else {
        const auto* key = static_cast<const OmclmDSAPrivateKey*>(context);
        if (key->magic != OMCLM_DSA_PRIVATE_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        params = &key->params, y = key->y;
    }
    if (scheme != OMCLM_SCHEME_DSA)
        return OMCLM_ERR_RANGE;
    SigParams sp;
    int result = signatureParams(record, &sp);
    // These two codes are the only failures signatureParams returns.
    if (result == OMCLM_ERR_UNSUPPORTED || result == OMCLM_ERR_RANGE)
        return result;
    if (!sp.hashInput && dataLen != 20)
        return OMCLM_ERR_RANGE;
    if ((sp.format == 1 && sigLen < 8) || (sp.format == 0 && sigLen != kRawLength))
        return OMCLM_ERR_SIZE;
    Temp m, r, s, w, u1, u2, v, t;
    result = messageNumber(sp, data, dataLen, m.get(), callerRef);
    if (result == OMCLM_SUCCESS) {
        if (sp.format == 0) {
            uint32_t size = 20;
            result = omclm_BigIntFromBuffer(r.get(), sig, &size, 0, 0, 0);
            // The size is passed by address, so it is set again before the second half is read.
            size = 20;
            if (result == OMCLM_SUCCESS)
                result = omclm_BigIntFromBuffer(s.get(), sig + 20, &size, 0, 0, 0);
        } else {
            result = decodeDer(sig, sigLen, r.get(), s.get());
        }
    }
    if (result != OMCLM_SUCCESS)
        return result;
    // 0 < r < q and 0 < s < q.
    if (r.n.length == 0 || s.n.length == 0 || BigIntK_CompareAbs(r.get(), params->q) >= 0
        || BigIntK_CompareAbs(s.get(), params->q) >= 0)
        return OMCLM_SUCCESS;
    // w is the inverse of s, which exists because s was just found to be nonzero and below the
    // prime q.
    result = omclm_BigIntInvMod(s.get(), params->q, w.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModMul(m.get(), w.get(), params->q, u1.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModMul(r.get(), w.get(), params->q, u2.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModExp(params->g, u1.get(), params->p, v.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModExp(y, u2.get(), params->p, t.get());
    // The product must be reduced modulo p before it is reduced modulo q. For the signature r = 9,
    // s = 4 from signOnce's example, with y = 8: w = 3, u1 = 1, u2 = 5, the powers are 2 and 16,
    // and 32 mod 23 = 9 equals r.
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModMul(v.get(), t.get(), params->p, v.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(v.get(), params->q, v.get());
    if (result == OMCLM_SUCCESS && BigIntK_Compare(v.get(), r.get()) == 0)
        *verifiedOut = 1;
    return result;
}

int DSS_PairwiseTest(void* privateContext, OmclmCallerRef callerRef)
{
    if (!privateContext)
        return OMCLM_ERR_CORRUPTED;
    unsigned char signature[kRawLength];
    unsigned length = sizeof signature;
    // The null record selects SHA-1 and the raw format, so the 40-byte buffer is exactly enough.
    int result = DSS_PrivKeySign(privateContext, OMCLM_SCHEME_DSA, nullptr, kPairwiseText, sizeof kPairwiseText - 1,
                                 signature, &length, callerRef);
    int verified = 0;
    if (result == OMCLM_SUCCESS)
        result = DSS_PubKeyVerify(privateContext, 0, OMCLM_SCHEME_DSA, nullptr, kPairwiseText,
                                  sizeof kPairwiseText - 1, signature, length, &verified, callerRef);
    clmSecureZero(signature, sizeof signature);
    // Errors from signing or verifying keep their own codes; this one is for a signature that was
    // made and checked without error but did not match.
    if (result == OMCLM_SUCCESS && verified != 1)
        result = OMCLM_ERR_ST_PAIRWISE;
    return result;
}

} // extern "C"
