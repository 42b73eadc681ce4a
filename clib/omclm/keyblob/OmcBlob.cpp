// The module's plain private-key blob: magic, version, the key's two scheme
// words, then its numbers as SSH-2 mpints (DSA p, q, g, x, y; RSA n, e, d,
// p, q; the external key's n, e).
#include "clib/omclm/keyblob/clmKeyBlob.h"
#include "clib/omclm/keyblob/clmOmc.h"

#include <vector>

using namespace clm::blob;

namespace {

// Anything that is neither DSA nor RSA gets the external magic, so callers must check the
// algorithm's range first, as the import and export below both do.
uint32_t magicOf(int algorithm)
{
    return algorithm == OMCLM_PK_DSA ? kOmcDsaMagic : algorithm == OMCLM_PK_RSA ? kOmcRsaMagic : kOmcExternalMagic;
}

// The numbers the blob holds, in their order.
std::vector<OmclmBigInt*> numbersOf(void* keyStruct, int algorithm)
{
    // Import and export both walk this list, so its order is the stored format: changing it would
    // still round-trip but would misread blobs already written. The pointers belong to the key
    // structure.
    if (algorithm == OMCLM_PK_DSA) {
        auto* key = static_cast<OmclmDSAPrivateKey*>(keyStruct);
        return {key->params.p, key->params.q, key->params.g, key->x, key->y};
    }
    if (algorithm == OMCLM_PK_RSA) {
        auto* key = static_cast<OmclmRSAPrivateKey*>(keyStruct);
        return {key->n, key->e, key->d, key->p, key->q};
    }
    auto* key = static_cast<OmclmRSAPublicKey*>(keyStruct);
    return {key->n, key->e};
}

// The structure an algorithm's blob fills: 1014 for a wrong magic.
int checkOmcStructure(const void* keyStruct, int algorithm)
{
    // An external key lives in the public RSA structure, so its magic is compared here and does
    // not go through the private-key check used for DSA and RSA.
    if (algorithm == OMCLM_PK_EXTERNAL_KEY)
        return static_cast<const OmclmRSAPublicKey*>(keyStruct)->magic == OMCLM_RSA_PUBLIC_MAGIC
                   ? OMCLM_SUCCESS
                   : OMCLM_ERR_BAD_OBJECT;
    return checkStructure(keyStruct, algorithm, 1);
}

} // namespace

extern "C" {

// This format recognises no public keys; -1 is also what the PEM reader returns for a text it
// can't identify.
int OMC_IdentifyPublicKey(const unsigned char*, unsigned)
{
    return -1;
}

int OMC_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned length,
                   unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef)
{
    if (!isPrivate || algorithm < OMCLM_PK_DSA || algorithm > OMCLM_PK_EXTERNAL_KEY)
        return OMCLM_ERR_UNSUPPORTED;
    // The length test must come before be32 reads four bytes. It also runs before the null check
    // on keyStruct, so a foreign blob is reported as unsupported even when no structure was given.
    if (!blob || length < 5 || be32(blob) != magicOf(algorithm))
        return OMCLM_ERR_UNSUPPORTED;
    if (!keyStruct)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOmcStructure(keyStruct, algorithm);
    if (result != OMCLM_SUCCESS)
        return result;
    // The version is not checked; a blob that ends inside the header gives
    // only the words it holds.
    unsigned at = length >= 8 ? 8 : 4;
    if (length > 16) {
        if (encSchemeOut)
            *encSchemeOut = be32(blob + 8);
        if (signSchemeOut)
            *signSchemeOut = be32(blob + 12);
        at = 16;
    } else if (length >= 12) {
        if (encSchemeOut)
            *encSchemeOut = be32(blob + 8);
        at = 12;
    }
    // size goes in as the bytes left and comes back as the bytes used. With 100 bytes and at = 16
    // it starts as 84; if the first number takes 24, the next begins at 40. Bytes after the last
    // number are not looked at, so the random padding of a decrypted blob does no harm.
    for (OmclmBigInt* n : numbersOf(keyStruct, algorithm)) {
        if (at >= length)
            break;
        uint32_t size = length - at;
        result = omclm_BigIntImport(n, blob + at, &size, 0, 1);
        if (result != OMCLM_SUCCESS)
            return result;
        at += size;
    }
    // The bit counts are not stored in the blob and must be worked out from the imported numbers.
    if (algorithm == OMCLM_PK_DSA) {
        auto* key = static_cast<OmclmDSAPrivateKey*>(keyStruct);
        result = bitsOf(key->params.p, &key->params.pBits);
        return result == OMCLM_SUCCESS ? bitsOf(key->params.q, &key->params.qBits) : result;
    }
    if (algorithm == OMCLM_PK_RSA)
        return completeRsaPrivate(static_cast<OmclmRSAPrivateKey*>(keyStruct));
    auto* key = static_cast<OmclmRSAPublicKey*>(keyStruct);
    return bitsOf(key->n, &key->bits);
}

int OMC_ExportBlob(const void* keyStruct, int algorithm, int isPrivate, void*, unsigned char* out,
                   unsigned* outLength, unsigned encScheme, unsigned signScheme, int sizeQuery)
{
    if (!keyStruct)
        return OMCLM_ERR_NULL_POINTER;
    if (!isPrivate || algorithm < OMCLM_PK_DSA || algorithm > OMCLM_PK_EXTERNAL_KEY)
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkOmcStructure(keyStruct, algorithm);
    if (result != OMCLM_SUCCESS)
        return result;
    // The whole encoding is built even for a size query, so the length finishExport works with
    // comes from the real bytes and not from a separate estimate.
    Secret encoding;
    encoding.appendBe32(magicOf(algorithm));
    encoding.appendBe32(kOmcVersion);
    encoding.appendBe32(encScheme);
    encoding.appendBe32(signScheme);
    // The const_cast is there only because numbersOf also serves import; the loop takes each
    // number as const and changes nothing.
    for (const OmclmBigInt* n : numbersOf(const_cast<void*>(keyStruct), algorithm)) {
        result = appendMpint(encoding, n);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    return finishExport(encoding, out, outLength, sizeQuery);
}

} // extern "C"
