// What the RSA operations share: parameter records, digests, MGF1, the
// DigestInfo, conversions of exactly k bytes and the public operation.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/pk/clmPk.h"
#include "omclm/omclm_der.h"
#include "omclm/omclm_hash.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace clm::rsa {

// The defaults are written before anything is checked, so a null record succeeds with them and a
// rejected record leaves them in place as well.
int signatureParams(const void* record, SignatureParams* out)
{
    *out = SignatureParams{};
    if (!record)
        return OMCLM_SUCCESS;
    const auto* params = static_cast<const OmclmRSASignatureParams*>(record);
    if (params->magic != OMCLM_RSA_SIG_PARAMS_MAGIC || params->reserved != 0)
        return OMCLM_ERR_RANGE;
    out->hashInput = params->hashInput;
    out->hash = params->hash;
    out->mgf = params->mgf;
    out->mgfHash = params->mgfHash;
    out->saltLength = params->saltLength;
    out->encodeOnly = params->encodeOnly;
    return OMCLM_SUCCESS;
}

int encryptionParams(const void* record, EncryptionParams* out)
{
    *out = EncryptionParams{};
    if (!record)
        return OMCLM_SUCCESS;
    const auto* params = static_cast<const OmclmRSAEncryptionParams*>(record);
    if (params->magic != OMCLM_RSA_ENC_PARAMS_MAGIC || params->reserved != 0)
        return OMCLM_ERR_RANGE;
    out->hash = static_cast<int>(params->hash);
    out->mgf = params->mgf;
    out->raw = params->raw;
    // Only the pointer is taken over, so the caller's label must stay alive as long as the filled
    // structure is used.
    out->label = params->label;
    out->labelLength = params->labelLength;
    return OMCLM_SUCCESS;
}

int digestLength(int hash, unsigned* length)
{
    *length = 0;
    // A negative id such as -1, which the signature code uses for "no hash named", is refused
    // before the cast to OmclmHashID.
    if (hash < 0)
        return OMCLM_ERR_UNSUPPORTED;
    OMCLMHashInfo info{};
    info.size = sizeof info;
    int result = omclm_HashInfo(static_cast<OmclmHashID>(hash), &info);
    *length = result == OMCLM_SUCCESS ? info.digestSize : 0;
    return result;
}

int digest(int hash, const void* data, unsigned len, unsigned char* out, OmclmCallerRef callerRef)
{
    // The hash API refuses a null pointer even for the empty message.
    static const unsigned char kNothing = 0;
    if (hash < 0)
        return OMCLM_ERR_UNSUPPORTED;
    return omclm_HashOfBuffer(static_cast<OmclmHashID>(hash), data ? data : &kNothing, len, out, callerRef);
}

// Because the mask is XORed in, the same call both masks and unmasks: verifyPss uses it to recover
// the data block from its masked form.
int mgf1Xor(int hash, const unsigned char* seed, unsigned seedLen, unsigned char* out, unsigned outLen,
            OmclmCallerRef callerRef)
{
    unsigned hLen = 0;
    int result = digestLength(hash, &hLen);
    if (result != OMCLM_SUCCESS)
        return result;
    // The hash input is the seed followed by a four-byte counter. The seed is copied once, and
    // each round rewrites only the last four bytes.
    std::vector<unsigned char> input(size_t(seedLen) + 4);
    std::memcpy(input.data(), seed, seedLen);
    unsigned char block[64];
    // The counter starts at 0 and goes in big-endian order, so round 258 appends 00 00 01 02.
    for (uint32_t counter = 0, done = 0; done < outLen; ++counter) {
        for (int i = 0; i < 4; ++i)
            input[seedLen + i] = static_cast<unsigned char>(counter >> (24 - 8 * i));
        result = digest(hash, input.data(), static_cast<unsigned>(input.size()), block, callerRef);
        // Leaving the loop instead of the function lets the wipes below run. On an error out may
        // already be partly masked, so its content must not be used.
        if (result != OMCLM_SUCCESS)
            break;
        // The last block is cut to what is still needed. For outLen 223 and a 32-byte hash, six
        // full blocks cover 192 bytes and the seventh gives 31.
        const unsigned n = std::min(hLen, outLen - done);
        for (unsigned i = 0; i < n; ++i)
            out[done + i] ^= block[i];
        done += n;
    }
    clmSecureZero(block, sizeof block);
    clmSecureZero(input.data(), input.size());
    return result;
}

// The structure is built from the inside out: the OID and optional NULL form the algorithm
// SEQUENCE, which is then wrapped together with the digest's OCTET STRING. For SHA-256 this gives
// 51 bytes with the NULL and 49 without.
int digestInfo(int hash, const unsigned char* digestBytes, unsigned digestLen, bool withNull, unsigned char* out,
               unsigned* outLen)
{
    const OmclmOID* oid = pk::hashOid(hash);
    if (!oid)
        return OMCLM_ERR_UNSUPPORTED;
    // All five start as null, so the one loop at the end can go over them whichever step failed.
    DEREncoding *oidEnc = nullptr, *nullEnc = nullptr, *algorithm = nullptr, *octets = nullptr, *info = nullptr;
    int result = DER_EncodeOID(&oidEnc, oid->arcs, oid->count);
    if (result == OMCLM_SUCCESS && withNull)
        result = DER_EncodeNULL(&nullEnc);
    if (result == OMCLM_SUCCESS) {
        DEREncoding* items[] = {oidEnc, nullEnc};
        // A count of 1 keeps the unused second item out of the SEQUENCE when no NULL is wanted.
        result = DER_EncodeSequence(&algorithm, items, withNull ? 2 : 1);
    }
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeOctetString(&octets, digestBytes, digestLen);
    if (result == OMCLM_SUCCESS) {
        DEREncoding* items[] = {algorithm, octets};
        result = DER_EncodeSequence(&info, items, 2);
    }
    if (result == OMCLM_SUCCESS) {
        // When the buffer is too small nothing is copied, but *outLen still receives the length
        // that is needed.
        if (info->length > *outLen)
            result = OMCLM_ERR_SIZE;
        else
            std::memcpy(out, info->data, info->length);
        *outLen = info->length;
    }
    for (DEREncoding* enc : {oidEnc, nullEnc, algorithm, octets, info})
        DER_FreeDEREncoding(enc);
    return result;
}

int toBytes(const OmclmBigInt* n, unsigned char* out, unsigned len)
{
    uint32_t size = len;
    return omclm_BigIntToBuffer(n, out, &size, nullptr, 0, 0, 1);
}

int fromBytes(OmclmBigInt* n, const unsigned char* in, unsigned len)
{
    uint32_t size = len;
    return omclm_BigIntFromBuffer(n, in, &size, 0, 0, 0);
}

int publicOperation(const OmclmBigInt* e, const OmclmBigInt* n, const unsigned char* in, unsigned k,
                    unsigned char* out)
{
    bigint::Temp x;
    int result = fromBytes(x.get(), in, k);
    if (result != OMCLM_SUCCESS)
        return result;
    // A value at or above the modulus is no RSA input (RFC 8017, 5.2.2).
    if (BigIntK_CompareAbs(x.get(), n) >= 0)
        return OMCLM_ERR_RANGE;
    // x serves as base and result. A small result still fills all k bytes, because toBytes pads it
    // with leading zeros.
    result = omclm_BigIntModExp(x.get(), e, n, x.get());
    if (result == OMCLM_SUCCESS)
        result = toBytes(x.get(), out, k);
    return result;
}

} // namespace clm::rsa
