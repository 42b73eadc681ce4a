// X.509 SubjectPublicKeyInfo: SEQUENCE { AlgorithmIdentifier, BIT STRING }
// for RSA (n, e) and DSA (p, q, g in the parameters, y in the bit string).
// The format carries public keys only.
#include "clib/omclm/keyblob/clmKeyBlob.h"

using namespace clm::blob;

namespace {

// The whole-byte content of the BIT STRING at p (1024 otherwise).
int bitStringBytes(const unsigned char* p, unsigned len, Secret& out)
{
    unsigned char* bytes = nullptr;
    unsigned bits = 0;
    int result = DER_DecodeBitString(p, len, &bytes, &bits);
    if (result != OMCLM_SUCCESS)
        return result;
    if (bits % 8 == 0)
        out.append(bytes, bits / 8);
    clmSecureZero(bytes, (bits + 7) / 8);
    omclm_free(bytes);
    return bits % 8 == 0 ? OMCLM_SUCCESS : OMCLM_ERR_DECODING;
}

int importDsa(OmclmDSAPublicKey* key, const DerList& outer)
{
    DerList algorithm, params;
    int result = algorithm.decode(outer.at(0), outer.lengthAt(0));
    if (result == OMCLM_SUCCESS && algorithm.count() < 2)
        result = OMCLM_ERR_DECODING;
    if (result == OMCLM_SUCCESS)
        result = params.decode(algorithm.at(1), algorithm.lengthAt(1));
    if (result == OMCLM_SUCCESS && params.count() < 3)
        result = OMCLM_ERR_DECODING;
    OmclmBigInt* pqg[] = {key->params.p, key->params.q, key->params.g};
    for (unsigned i = 0; i < 3 && result == OMCLM_SUCCESS; ++i)
        result = DER_DecodeBigInteger(params.at(i), params.lengthAt(i), pqg[i]);
    Secret y;
    if (result == OMCLM_SUCCESS)
        result = bitStringBytes(outer.at(1), outer.lengthAt(1), y);
    if (result == OMCLM_SUCCESS)
        result = y.empty() ? OMCLM_ERR_DECODING : DER_DecodeBigInteger(y.data(), unsigned(y.size()), key->y);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->params.p, &key->params.pBits);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->params.q, &key->params.qBits);
    if (result == OMCLM_SUCCESS)
        key->params.dsaMode = fipsMode(key->params.pBits, key->params.qBits);
    return result;
}

int importRsa(OmclmRSAPublicKey* key, const DerList& outer)
{
    Secret inner;
    int result = bitStringBytes(outer.at(1), outer.lengthAt(1), inner);
    DerList numbers;
    if (result == OMCLM_SUCCESS)
        result = inner.empty() ? OMCLM_ERR_DECODING : numbers.decode(inner.data(), unsigned(inner.size()));
    if (result == OMCLM_SUCCESS && numbers.count() < 2)
        result = OMCLM_ERR_DECODING;
    if (result == OMCLM_SUCCESS)
        result = DER_DecodeBigInteger(numbers.at(0), numbers.lengthAt(0), key->n);
    if (result == OMCLM_SUCCESS)
        result = DER_DecodeBigInteger(numbers.at(1), numbers.lengthAt(1), key->e);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->n, &key->bits);
    return result;
}

int integer(Der& out, const OmclmBigInt* n)
{
    return DER_EncodeBigInteger(&out.enc, n);
}

} // namespace

extern "C" {

int X509_IdentifyPublicKey(const unsigned char* blob, unsigned length)
{
    DerList outer, algorithm;
    if (!blob || outer.decode(blob, length) != OMCLM_SUCCESS || outer.count() < 2 ||
        algorithm.decode(outer.at(0), outer.lengthAt(0)) != OMCLM_SUCCESS || algorithm.count() < 1 ||
        algorithm.tagAt(0) != kTagOid)
        return -1;
    return oidId(algorithm.at(0), algorithm.lengthAt(0), PK_OIDID);
}

int X509_DecryptPrivateKey(const unsigned char*, unsigned, unsigned char**, unsigned*, int*, const unsigned char*,
                           unsigned, int, int, const unsigned char*, unsigned, OmclmKeyProtection*, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int X509_EncryptPrivateKey(unsigned char*, unsigned, unsigned*, const OmclmKeyProtection*, int, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int X509_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned length,
                    unsigned*, unsigned*, OmclmCallerRef)
{
    if (isPrivate || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    DerList outer;
    if (!blob || outer.decode(blob, length) != OMCLM_SUCCESS || outer.count() < 2 ||
        outer.tagAt(0) != kTagSequence || outer.tagAt(1) != kTagBitString)
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkStructure(keyStruct, algorithm, 0);
    if (result != OMCLM_SUCCESS)
        return result;
    return algorithm == OMCLM_PK_DSA ? importDsa(static_cast<OmclmDSAPublicKey*>(keyStruct), outer)
                                     : importRsa(static_cast<OmclmRSAPublicKey*>(keyStruct), outer);
}

int X509_ExportBlob(const void* keyStruct, int algorithm, int isPrivate, void*, unsigned char* out,
                    unsigned* outLength, unsigned, unsigned, int sizeQuery)
{
    if (isPrivate || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkStructure(keyStruct, algorithm, 0);
    if (result != OMCLM_SUCCESS)
        return result;
    const PublicNumbers numbers = publicNumbers(keyStruct, algorithm, 0);
    Der oid, params, key, bits, algorithmId, info;
    Der a, b, c;
    if (algorithm == OMCLM_PK_RSA) {
        result = derOid(oid, RSA_OID);
        if (result == OMCLM_SUCCESS)
            result = DER_EncodeNULL(&params.enc);
        if (result == OMCLM_SUCCESS)
            result = integer(a, numbers.n);
        if (result == OMCLM_SUCCESS)
            result = integer(b, numbers.e);
        if (result == OMCLM_SUCCESS)
            result = derSequence(key, {&a, &b});
    } else {
        result = derOid(oid, DSA_OID);
        if (result == OMCLM_SUCCESS)
            result = integer(a, numbers.params->p);
        if (result == OMCLM_SUCCESS)
            result = integer(b, numbers.params->q);
        if (result == OMCLM_SUCCESS)
            result = integer(c, numbers.params->g);
        if (result == OMCLM_SUCCESS)
            result = derSequence(params, {&a, &b, &c});
        if (result == OMCLM_SUCCESS)
            result = integer(key, numbers.y);
    }
    if (result == OMCLM_SUCCESS)
        result = derSequence(algorithmId, {&oid, &params});
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeBitString(&bits.enc, key.enc->data, key.enc->length * 8);
    if (result == OMCLM_SUCCESS)
        result = derSequence(info, {&algorithmId, &bits});
    if (result != OMCLM_SUCCESS)
        return result;
    Secret encoding(info.enc->data, info.enc->length);
    return finishExport(encoding, out, outLength, sizeQuery);
}

} // extern "C"
