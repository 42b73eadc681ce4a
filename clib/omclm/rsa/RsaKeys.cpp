// RSA key structures and the entry points that make, copy, read and
// release key contexts: a context is an initialised structure owned by its
// key object, and its numbers are never shared with a caller's structure.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/pk/clmPk.h"

#include <cstring>
#include <initializer_list>

namespace {

using namespace clm::rsa;

// The numbers of a structure of type 7 or 8, in a fixed order.
template <class F>
void forEachNumber(int type, void* structure, F f)
{
    // Any type other than public is treated as private, so callers must validate the type first.
    // The callback receives the address of each pointer, which lets initialisation and release
    // replace the pointer itself.
    if (type == OMCLM_KEYDATA_RSA_PUBLIC) {
        auto* key = static_cast<OmclmRSAPublicKey*>(structure);
        for (OmclmBigInt** n : {&key->n, &key->e})
            f(n);
    } else {
        auto* key = static_cast<OmclmRSAPrivateKey*>(structure);
        for (OmclmBigInt** n : {&key->n, &key->p, &key->q, &key->e, &key->d, &key->dP, &key->dQ, &key->qInv})
            f(n);
    }
}

// Returns the address so that the caller can both test the mark and set it. As in forEachNumber,
// the type must have been validated.
uint32_t* magicOf(int type, void* structure)
{
    return type == OMCLM_KEYDATA_RSA_PUBLIC ? &static_cast<OmclmRSAPublicKey*>(structure)->magic
                                            : &static_cast<OmclmRSAPrivateKey*>(structure)->magic;
}

uint32_t magicFor(int type)
{
    return type == OMCLM_KEYDATA_RSA_PUBLIC ? OMCLM_RSA_PUBLIC_MAGIC : OMCLM_RSA_PRIVATE_MAGIC;
}

// dst = src, where an empty src leaves dst empty.
int copyNumber(const OmclmBigInt* src, OmclmBigInt* dst)
{
    // Skipping the assignment makes a missing number acceptable; in a structure fresh from
    // initialisation, dst is then simply left as allocated.
    if (isEmpty(src))
        return OMCLM_SUCCESS;
    return omclm_BigIntAssign(src, dst);
}

int fillInfo(void* out, uint32_t bits)
{
    auto* info = static_cast<OmclmKeyInfo*>(out);
    // The caller has to set the magic before the call, which shows that out really points to an
    // info structure before anything is written.
    if (info->magic != OMCLM_KEY_INFO_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    info->algorithm = OMCLM_PK_RSA;
    // Clearing the full field first removes old text and leaves zero bytes behind the three
    // letters, which are copied without a terminator.
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "RSA", 3);
    info->bits = bits;
    return OMCLM_SUCCESS;
}

// A public context holding bits, n and e.
int makePublic(OmclmRSAPublicKey* context, uint32_t bits, const OmclmBigInt* n, const OmclmBigInt* e)
{
    // Initialisation must come first, as copyNumber writes into numbers that already exist. If it
    // fails, for instance because the context already holds a key, nothing is released here.
    int result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, context);
    if (result != OMCLM_SUCCESS)
        return result;
    context->bits = bits;
    result = copyNumber(n, context->n);
    if (result == OMCLM_SUCCESS)
        result = copyNumber(e, context->e);
    // A half-filled context is released again, so the caller gets either a complete public key or
    // one marked as not initialised.
    if (result != OMCLM_SUCCESS)
        omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, context);
    return result;
}

} // namespace

extern "C" {

// Allocates the numbers of a structure and marks it as live with its magic. Since the old magic is
// read first, the caller must pass memory in which that field has a defined value, such as the 0
// that omclm_RSAKeyStructZeroize leaves.
int omclm_RSAKeyStructInit(int type, void* structure)
{
    if (!structure)
        return OMCLM_ERR_NULL_POINTER;
    if (type != OMCLM_KEYDATA_RSA_PUBLIC && type != OMCLM_KEYDATA_RSA_PRIVATE)
        return OMCLM_ERR_RANGE;
    uint32_t* magic = magicOf(type, structure);
    // Allocating over a live structure would lose its numbers, so it has to be zeroized before it
    // can be initialised again.
    if (*magic == magicFor(type))
        return OMCLM_ERR_EXISTS;
    bool failed = false;
    // After the first failed allocation the remaining pointers are set to null instead of being
    // skipped, so the cleanup below never meets an indeterminate pointer.
    forEachNumber(type, structure, [&](OmclmBigInt** n) {
        *n = failed ? nullptr : omclm_BigIntAllocate();
        failed = failed || !*n;
    });
    if (failed) {
        forEachNumber(type, structure, [](OmclmBigInt** n) {
            if (*n)
                omclm_BigIntFree(*n);
            *n = nullptr;
        });
        return OMCLM_ERR_NO_MEMORY;
    }
    // The magic is written last, so a structure carrying it has all its numbers allocated; after a
    // failure the mark is not set.
    if (type == OMCLM_KEYDATA_RSA_PRIVATE) {
        static_cast<OmclmRSAPrivateKey*>(structure)->bits = 0;
        static_cast<OmclmRSAPrivateKey*>(structure)->attribute = 0;
    } else {
        static_cast<OmclmRSAPublicKey*>(structure)->bits = 0;
    }
    *magic = magicFor(type);
    return OMCLM_SUCCESS;
}

// Counterpart of omclm_RSAKeyStructInit: frees the numbers, nulls the pointers and clears the
// magic. A second call on the same structure therefore answers OMCLM_ERR_BAD_OBJECT and does not
// free twice.
int omclm_RSAKeyStructZeroize(int type, void* structure)
{
    if (!structure)
        return OMCLM_ERR_NULL_POINTER;
    if (type != OMCLM_KEYDATA_RSA_PUBLIC && type != OMCLM_KEYDATA_RSA_PRIVATE)
        return OMCLM_ERR_RANGE;
    uint32_t* magic = magicOf(type, structure);
    if (*magic != magicFor(type))
        return OMCLM_ERR_BAD_OBJECT;
    forEachNumber(type, structure, [](OmclmBigInt** n) {
        if (*n)
            omclm_BigIntFree(*n);
        *n = nullptr;
    });
    if (type == OMCLM_KEYDATA_RSA_PRIVATE) {
        static_cast<OmclmRSAPrivateKey*>(structure)->bits = 0;
        static_cast<OmclmRSAPrivateKey*>(structure)->attribute = 0;
    } else {
        static_cast<OmclmRSAPublicKey*>(structure)->bits = 0;
    }
    *magic = 0;
    return OMCLM_SUCCESS;
}

int RSA_PKInfo(OmclmPKInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "RSA", 3);
    // The same 512-bit floor is enforced by RSA_PubKeyDefine and by key generation, so the values
    // have to change together.
    info->minBits = 512;
    info->defaultMinBits = 512;
    info->maxBits = 0;
    info->granularity = 8;
    return OMCLM_SUCCESS;
}

// Covers the bare structure only; its numbers are separate allocations made by
// omclm_RSAKeyStructInit.
unsigned RSA_PrivKeyCtxSize(void)
{
    return sizeof(OmclmRSAPrivateKey);
}

unsigned RSA_PubKeyCtxSize(void)
{
    return sizeof(OmclmRSAPublicKey);
}

// Builds a public context from a public or a private key structure, taking just n and e from
// either. The numbers are copied, so the caller keeps ownership of data. The last two parameters
// are not used.
int RSA_PubKeyDefine(void* context, int type, const void* data, int, OmclmCallerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!data)
        return OMCLM_ERR_NULL_POINTER;
    const OmclmBigInt *n = nullptr, *e = nullptr;
    if (type == OMCLM_KEYDATA_RSA_PUBLIC) {
        const auto* key = static_cast<const OmclmRSAPublicKey*>(data);
        if (key->magic != OMCLM_RSA_PUBLIC_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        n = key->n;
        e = key->e;
    } else if (type == OMCLM_KEYDATA_RSA_PRIVATE) {
        const auto* key = static_cast<const OmclmRSAPrivateKey*>(data);
        if (key->magic != OMCLM_RSA_PRIVATE_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        n = key->n;
        e = key->e;
    } else {
        return OMCLM_ERR_RANGE;
    }
    // Must precede the tests below, which read digits[0] and would otherwise dereference a missing
    // number.
    if (isEmpty(n) || isEmpty(e) || n->negative || e->negative)
        return OMCLM_ERR_RANGE;
    // The size is measured from n itself; the bits field in the caller's structure is not
    // consulted.
    const uint32_t bits = bitLength(n);
    if (bits < 512)
        return OMCLM_ERR_KEY_SIZE;
    // A product of two odd primes is odd, so an even n cannot be an RSA modulus.
    if (!(n->digits[0] & 1) || BigIntK_CompareAbs(e, n) >= 0)
        return OMCLM_ERR_RANGE;
    // e = 1 would leave messages unchanged, and an even e shares the factor 2 with p - 1, so no
    // private exponent could exist.
    if (BigIntK_CompareUInt(e, 1) <= 0 || !(e->digits[0] & 1))
        return OMCLM_ERR_RANGE;
    return makePublic(static_cast<OmclmRSAPublicKey*>(context), bits, n, e);
}

// Unlike RSA_PrivKeyFree, this reports OMCLM_ERR_BAD_OBJECT for a context that is not initialised.
int RSA_PubKeyFree(void* context)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    return omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, context);
}

int RSA_PrivKeyFree(void* context)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    // A context whose generation failed is already zeroized.
    if (static_cast<OmclmRSAPrivateKey*>(context)->magic != OMCLM_RSA_PRIVATE_MAGIC)
        return OMCLM_SUCCESS;
    return omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PRIVATE, context);
}

int RSA_PubGetData(void* context, int type, void* out)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!out)
        return OMCLM_ERR_NULL_POINTER;
    const auto* key = static_cast<const OmclmRSAPublicKey*>(context);
    switch (type) {
    case OMCLM_KEYDATA_BITS:
        // Copied bytewise, so out needs room for the field but no particular alignment.
        std::memcpy(out, &key->bits, sizeof key->bits);
        return OMCLM_SUCCESS;
    case OMCLM_KEYDATA_INFO:
        return fillInfo(out, key->bits);
    case OMCLM_KEYDATA_RSA_PUBLIC: {
        auto* copy = static_cast<OmclmRSAPublicKey*>(out);
        // The caller must have initialised the receiving structure, because the numbers are
        // assigned into the ones it already owns and no pointer is handed over.
        if (copy->magic != OMCLM_RSA_PUBLIC_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        copy->bits = key->bits;
        int result = copyNumber(key->n, copy->n);
        return result != OMCLM_SUCCESS ? result : copyNumber(key->e, copy->e);
    }
    default:
        return OMCLM_ERR_RANGE;
    }
}

int RSA_PrivGetData(void* context, int type, void* out)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!out)
        return OMCLM_ERR_NULL_POINTER;
    const auto* key = static_cast<const OmclmRSAPrivateKey*>(context);
    switch (type) {
    case OMCLM_KEYDATA_BITS:
        std::memcpy(out, &key->bits, sizeof key->bits);
        return OMCLM_SUCCESS;
    case OMCLM_KEYDATA_INFO:
        return fillInfo(out, key->bits);
    case OMCLM_KEYDATA_RSA_PRIVATE: {
        auto* copy = static_cast<OmclmRSAPrivateKey*>(out);
        // As for public keys, the receiver has to be initialised and stays the caller's to
        // release. If a copy fails midway, the numbers copied so far remain in it.
        if (copy->magic != OMCLM_RSA_PRIVATE_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        copy->bits = key->bits;
        copy->attribute = key->attribute;
        // The two arrays are matched by position, so a member added to or moved in one must be
        // changed in the other in the same way.
        const OmclmBigInt* from[] = {key->n, key->p, key->q, key->e, key->d, key->dP, key->dQ, key->qInv};
        OmclmBigInt* to[] = {copy->n, copy->p, copy->q, copy->e, copy->d, copy->dP, copy->dQ, copy->qInv};
        for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i) {
            int result = copyNumber(from[i], to[i]);
            if (result != OMCLM_SUCCESS)
                return result;
        }
        return OMCLM_SUCCESS;
    }
    default:
        return OMCLM_ERR_RANGE;
    }
}

// The new key object must come with its context storage allocated but not yet initialised, since
// makePublic refuses one that already holds a key.
int RSA_PrivDerivePub(OMCLMKeyObject* newPublic, void* privateContext)
{
    if (!privateContext || !newPublic || !newPublic->context)
        return OMCLM_ERR_CORRUPTED;
    const auto* key = static_cast<const OmclmRSAPrivateKey*>(privateContext);
    return makePublic(static_cast<OmclmRSAPublicKey*>(newPublic->context), key->bits, key->n, key->e);
}

// The clone receives its own numbers, so either key can be freed without affecting the other.
int RSA_PubKeyClone(void* newContext, const void* context)
{
    if (!newContext || !context)
        return OMCLM_ERR_CORRUPTED;
    const auto* key = static_cast<const OmclmRSAPublicKey*>(context);
    return makePublic(static_cast<OmclmRSAPublicKey*>(newContext), key->bits, key->n, key->e);
}

int RSA_PubKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                     unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    // The structure is initialised before the blob is read, so the importer works on allocated
    // numbers. An occupied context is refused here and keeps its key.
    int result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, context);
    if (result != OMCLM_SUCCESS)
        return result;
    result = clmImportBlob(context, OMCLM_PK_RSA, 0, blob, blobLen, encSchemeOut, signSchemeOut, callerRef);
    // Drops anything the importer stored before it failed, leaving the context ready for another
    // attempt.
    if (result != OMCLM_SUCCESS)
        omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, context);
    return result;
}

int RSA_PrivKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                      unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    // Follows the same steps as RSA_PubKeyImport, but with the private structure type and with 1
    // instead of 0 as the importer's third argument; the two must agree, since the importer
    // receives the context as an untyped pointer.
    int result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PRIVATE, context);
    if (result != OMCLM_SUCCESS)
        return result;
    result = clmImportBlob(context, OMCLM_PK_RSA, 1, blob, blobLen, encSchemeOut, signSchemeOut, callerRef);
    if (result != OMCLM_SUCCESS)
        omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PRIVATE, context);
    return result;
}

int RSA_PubKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                     unsigned arg3, int flag)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    // Only the context is checked here; the format, buffer and size arguments are passed on
    // unchanged, and the 0 marks the key as public where RSA_PrivKeyExport passes 1.
    return clmExportBlob(formatId, context, OMCLM_PK_RSA, 0, arg1, out, outLen, arg2, arg3, flag);
}

int RSA_PrivKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                      unsigned arg3, int flag)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    return clmExportBlob(formatId, context, OMCLM_PK_RSA, 1, arg1, out, outLen, arg2, arg3, flag);
}

// Compares n and e of the two keys and does not test whether the private exponent fits them. A
// mismatch is a successful call with *matchOut 0, so callers must look at both the result and the
// flag.
int RSA_KeyPairVerify(void* privateContext, void* publicContext, int* matchOut)
{
    if (!privateContext || !publicContext)
        return OMCLM_ERR_CORRUPTED;
    if (!matchOut)
        return OMCLM_ERR_NULL_POINTER;
    *matchOut = 0;
    const auto* priv = static_cast<const OmclmRSAPrivateKey*>(privateContext);
    const auto* pub = static_cast<const OmclmRSAPublicKey*>(publicContext);
    // Starting from 1, meaning different, keeps a comparison that did not run from counting as a
    // match.
    int sameN = 1, sameE = 1;
    int result = omclm_BigIntCmp(priv->n, pub->n, &sameN);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntCmp(priv->e, pub->e, &sameE);
    if (result == OMCLM_SUCCESS)
        *matchOut = sameN == 0 && sameE == 0;
    return result;
}

// Supplies the starting flags with blinding on for both decryption and signing. The decrypt flag
// is the one RSA_PrivKeyDecrypt passes to privateOperation.
int InitRSABlindingFlags(unsigned* flagsOut)
{
    if (!flagsOut)
        return OMCLM_ERR_NULL_POINTER;
    *flagsOut = OMCLM_RSA_BLIND_DECRYPT | OMCLM_RSA_BLIND_SIGN;
    return OMCLM_SUCCESS;
}

} // extern "C"
