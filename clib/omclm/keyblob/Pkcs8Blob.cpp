// PKCS#8 PrivateKeyInfo for RSA (PKCS #1 RSAPrivateKey in the OCTET STRING)
// and DSA (p, q, g in the AlgorithmIdentifier, INTEGER x in the OCTET
// STRING), and the classification of clear and encrypted blobs.
#include "clib/omclm/keyblob/clmPkcs8.h"

using namespace clm::blob;

namespace {

// Fills key from an outer list that PKCS8_ImportBlob has already found to hold at least three
// elements. The numbers go straight into the caller's structure, so a failure part way leaves it
// partly filled.
int importRsa(OmclmRSAPrivateKey* key, const DerList& outer)
{
    int version = -1;
    if (DER_DecodeInteger(outer.at(0), outer.lengthAt(0), &version) != OMCLM_SUCCESS || version != 0)
        return OMCLM_ERR_UNSUPPORTED;
    unsigned char* inner = nullptr;
    unsigned innerLength = 0;
    int result = DER_DecodeOctetString(outer.at(2), outer.lengthAt(2), &inner, &innerLength);
    if (result != OMCLM_SUCCESS)
        return result;
    // The order matters: copy the decoder's buffer, zero it, then free it, so that no clear
    // private key is left on the heap. From here the Secret holds the bytes that numbers is
    // decoded from.
    Secret rsaKey(inner, innerLength);
    clmSecureZero(inner, innerLength);
    omclm_free(inner);
    DerList numbers;
    result = rsaKey.empty() ? OMCLM_ERR_DECODING : numbers.decode(rsaKey.data(), unsigned(rsaKey.size()));
    if (result != OMCLM_SUCCESS)
        return result;
    // A version and eight integers are needed; further elements are tolerated and ignored.
    if (numbers.count() < 9)
        return OMCLM_ERR_DECODING;
    // Version 0 is the two-prime form of PKCS #1; the multi-prime form is refused.
    if (DER_DecodeInteger(numbers.at(0), numbers.lengthAt(0), &version) != OMCLM_SUCCESS || version != 0)
        return OMCLM_ERR_UNSUPPORTED;
    // The order is that of the RSAPrivateKey SEQUENCE, so element i + 1 belongs to order[i];
    // element 0 is the version. Reordering this array would load wrong numbers without an error.
    OmclmBigInt* order[] = {key->n, key->e, key->d, key->p, key->q, key->dP, key->dQ, key->qInv};
    for (unsigned i = 0; i < 8 && result == OMCLM_SUCCESS; ++i)
        result = DER_DecodeBigInteger(numbers.at(i + 1), numbers.lengthAt(i + 1), order[i]);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->n, &key->bits);
    return result;
}

// The format stores no public value, so y is computed from the parameters and x. That is why p, q
// and g are read first.
int importDsa(OmclmDSAPrivateKey* key, const DerList& outer)
{
    DerList algorithm, params;
    int result = algorithm.decode(outer.at(1), outer.lengthAt(1));
    if (result == OMCLM_SUCCESS && algorithm.count() < 2)
        result = OMCLM_ERR_DECODING;
    // Element 0 is the algorithm's OID and element 1 the SEQUENCE of p, q and g.
    if (result == OMCLM_SUCCESS)
        result = params.decode(algorithm.at(1), algorithm.lengthAt(1));
    if (result == OMCLM_SUCCESS && params.count() < 3)
        result = OMCLM_ERR_DECODING;
    // A reference, so that the numbers land in the caller's key and not in a copy.
    OmclmDLParams& dl = key->params;
    OmclmBigInt* pqg[] = {dl.p, dl.q, dl.g};
    for (unsigned i = 0; i < 3 && result == OMCLM_SUCCESS; ++i)
        result = DER_DecodeBigInteger(params.at(i), params.lengthAt(i), pqg[i]);
    if (result != OMCLM_SUCCESS)
        return result;
    int version = -1;
    if (DER_DecodeInteger(outer.at(0), outer.lengthAt(0), &version) != OMCLM_SUCCESS || version != 0)
        return OMCLM_ERR_UNSUPPORTED;
    unsigned char* inner = nullptr;
    unsigned innerLength = 0;
    result = DER_DecodeOctetString(outer.at(2), outer.lengthAt(2), &inner, &innerLength);
    if (result != OMCLM_SUCCESS)
        return result;
    // The octets hold a DER INTEGER, not bare bytes of x. The buffer is zeroed and freed below
    // whether or not this decoding succeeds.
    result = innerLength == 0 ? OMCLM_ERR_DECODING : DER_DecodeBigInteger(inner, innerLength, key->x);
    clmSecureZero(inner, innerLength);
    omclm_free(inner);
    // y = g^x mod p. With g = 4, x = 3 and p = 23 that is 64 mod 23 = 18.
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModExp(dl.g, key->x, dl.p, key->y);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(dl.p, &dl.pBits);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(dl.q, &dl.qBits);
    return result;
}

// Encodes the numbers into consecutive elements starting at out, so the caller's array must have
// room for as many as the list holds. It stops at the first failure.
int integers(Der* out, std::initializer_list<const OmclmBigInt*> numbers)
{
    for (const OmclmBigInt* n : numbers) {
        const int result = DER_EncodeBigInteger(&out->enc, n);
        if (result != OMCLM_SUCCESS)
            return result;
        ++out;
    }
    return OMCLM_SUCCESS;
}

} // namespace

namespace clm::blob {

// The two identifiers differ in their last arc, 13 for PBES2 and 12 for PBKDF2. The OmclmOID
// values point into these arrays and carry the arc count 7, which must follow any change of an
// array.
const unsigned kPbes2Arcs[] = {1, 2, 840, 113549, 1, 5, 13};
const unsigned kPbkdf2Arcs[] = {1, 2, 840, 113549, 1, 5, 12};
const OmclmOID kPbes2Oid = {kPbes2Arcs, 7};
const OmclmOID kPbkdf2Oid = {kPbkdf2Arcs, 7};

} // namespace clm::blob

extern "C" {

// Returns 1 for a clear PrivateKeyInfo, 2 for an encrypted one and 0 for anything else, null
// included. It judges by tags and one OID and does not look at the key itself.
int PKCS8_ClassifyBlob(const unsigned char* blob, unsigned length)
{
    DerList outer, first;
    if (!blob || outer.decode(blob, length) != OMCLM_SUCCESS)
        return 0;
    // At least three elements, since a PrivateKeyInfo may carry optional attributes after the key.
    if (outer.count() >= 3 && outer.tagAt(0) == kTagInteger && outer.tagAt(1) == kTagSequence &&
        outer.tagAt(2) == kTagOctet)
        return 1;
    // A PBKDF2 identifier in this place also counts as encrypted here, but parsePbes2 then refuses
    // it as unsupported.
    if (outer.count() == 2 && outer.tagAt(0) == kTagSequence &&
        first.decode(outer.at(0), outer.lengthAt(0)) == OMCLM_SUCCESS && first.count() >= 1 &&
        (oidIs(first.at(0), first.lengthAt(0), kPbes2Oid) || oidIs(first.at(0), first.lengthAt(0), kPbkdf2Oid)))
        return 2;
    return 0;
}

// Gives -1 for anything that does not read as a PrivateKeyInfo up to its algorithm.
// PKCS8_DecryptPrivateKey leans on this to tell a decrypted key from the garbage a wrong
// passphrase yields.
int PKCS8_KeyAlgorithm(const unsigned char* blob, unsigned length)
{
    DerList outer, algorithm;
    if (!blob || outer.decode(blob, length) != OMCLM_SUCCESS || outer.count() < 2 ||
        outer.tagAt(1) != kTagSequence || algorithm.decode(outer.at(1), outer.lengthAt(1)) != OMCLM_SUCCESS ||
        algorithm.count() < 1)
        return -1;
    return oidId(algorithm.at(0), algorithm.lengthAt(0), PK_OIDID);
}

int PKCS8_IdentifyPublicKey(const unsigned char*, unsigned)
{
    // A PrivateKeyInfo carries a private key, so no blob is identified as a public one.
    return -1;
}

int PKCS8_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned length,
                     unsigned*, unsigned*, OmclmCallerRef)
{
    if (!isPrivate || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    // The blob's outer shape is checked before keyStruct is looked at, so a foreign blob leaves
    // the structure alone. The algorithm argument decides which type keyStruct is cast to and must
    // match what the caller passes.
    DerList outer;
    if (!blob || outer.decode(blob, length) != OMCLM_SUCCESS || outer.count() <= 2 ||
        outer.tagAt(0) != kTagInteger || outer.tagAt(2) != kTagOctet)
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkStructure(keyStruct, algorithm, 1);
    if (result != OMCLM_SUCCESS)
        return result;
    return algorithm == OMCLM_PK_RSA ? importRsa(static_cast<OmclmRSAPrivateKey*>(keyStruct), outer)
                                     : importDsa(static_cast<OmclmDSAPrivateKey*>(keyStruct), outer);
}

// Builds the encoding from the inside out, since a DER header needs the length of its content.
// After a failure the remaining steps are skipped, because each one tests result first.
int PKCS8_ExportBlob(const void* keyStruct, int algorithm, int isPrivate, void*, unsigned char* out,
                     unsigned* outLength, unsigned, unsigned, int sizeQuery)
{
    if (!isPrivate || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkStructure(keyStruct, algorithm, 1);
    if (result != OMCLM_SUCCESS)
        return result;
    Der version, oid, params, algorithmId, inner, octets, info;
    // RSA uses all nine slots, the version and eight numbers; DSA uses the first three for p, q
    // and g.
    Der n[9];
    result = DER_EncodeInteger(&version.enc, 0);
    if (algorithm == OMCLM_PK_RSA) {
        const auto* key = static_cast<const OmclmRSAPrivateKey*>(keyStruct);
        if (result == OMCLM_SUCCESS)
            result = derOid(oid, RSA_OID);
        // RSA has no algorithm parameters, which is written as an explicit NULL; DSA puts its p, q
        // and g in that place.
        if (result == OMCLM_SUCCESS)
            result = DER_EncodeNULL(&params.enc);
        if (result == OMCLM_SUCCESS)
            result = DER_EncodeInteger(&n[0].enc, 0);
        if (result == OMCLM_SUCCESS)
            result = integers(n + 1, {key->n, key->e, key->d, key->p, key->q, key->dP, key->dQ, key->qInv});
        if (result == OMCLM_SUCCESS)
            result = derSequence(inner, {&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8]});
    } else {
        const auto* key = static_cast<const OmclmDSAPrivateKey*>(keyStruct);
        if (result == OMCLM_SUCCESS)
            result = derOid(oid, DSA_OID);
        if (result == OMCLM_SUCCESS)
            result = integers(n, {key->params.p, key->params.q, key->params.g});
        if (result == OMCLM_SUCCESS)
            result = derSequence(params, {&n[0], &n[1], &n[2]});
        // x alone goes into the octets. y is left out, and importDsa computes it again.
        if (result == OMCLM_SUCCESS)
            result = DER_EncodeBigInteger(&inner.enc, key->x);
    }
    if (result == OMCLM_SUCCESS)
        result = derSequence(algorithmId, {&oid, &params});
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeOctetString(&octets.enc, inner.enc->data, inner.enc->length);
    if (result == OMCLM_SUCCESS)
        result = derSequence(info, {&version, &algorithmId, &octets});
    if (result != OMCLM_SUCCESS)
        return result;
    // The finished encoding holds the private key in clear, so it goes through a Secret on its way
    // to finishExport.
    Secret encoding(info.enc->data, info.enc->length);
    return finishExport(encoding, out, outLength, sizeQuery);
}

} // extern "C"
