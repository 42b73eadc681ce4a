// DSA key structures and the entry points that define, copy, read and
// release key contexts, the key-pair check, and the encryption slots that
// DSA does not fill.
#include "clib/omclm/dsa/clmDsa.h"

#include "clib/omclm/pk/clmPk.h"

#include <cstring>

namespace {

using namespace clm::dsa;
using clm::bigint::Temp;

// Manages the life of DSA key contexts: a public one holds parameters and y, a private one also x.
// The magic at the head of a context and the one in its parameters tell whether it is live.
// omclm_DSSKeyStructInit allocates the numbers and sets the magic, define, derive, clone and
// import fill them, and omclm_DSSKeyStructZeroize releases them and clears the magic. Functions
// that fill a new context start with the init and zeroize it again if a later step fails. Reading
// copies into a structure that the caller has initialised beforehand.
OmclmDLParams* paramsOf(int type, void* structure)
{
    return type == OMCLM_KEYDATA_DSA_PUBLIC ? &static_cast<OmclmDSAPublicKey*>(structure)->params
                                            : &static_cast<OmclmDSAPrivateKey*>(structure)->params;
}

// Whatever is not the public type is treated as private here, as in paramsOf, so callers check or
// fix the type before they use the result.
uint32_t* magicOf(int type, void* structure)
{
    return type == OMCLM_KEYDATA_DSA_PUBLIC ? &static_cast<OmclmDSAPublicKey*>(structure)->magic
                                            : &static_cast<OmclmDSAPrivateKey*>(structure)->magic;
}

uint32_t magicFor(int type)
{
    return type == OMCLM_KEYDATA_DSA_PUBLIC ? OMCLM_DSA_PUBLIC_MAGIC : OMCLM_DSA_PRIVATE_MAGIC;
}

// Clearing the pointer makes a second call on the same field harmless and lets a half-allocated
// key be cleaned up without asking which allocation failed.
void freeNumber(OmclmBigInt** n)
{
    if (*n)
        omclm_BigIntFree(*n);
    *n = nullptr;
}

int fillInfo(void* out, uint32_t bits)
{
    auto* info = static_cast<OmclmKeyInfo*>(out);
    // The caller marks its record with the magic before the call; an unmarked one is left
    // untouched.
    if (info->magic != OMCLM_KEY_INFO_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    info->algorithm = OMCLM_PK_DSA;
    std::memset(info->name, 0, sizeof info->name);
    // Copies three letters without a terminator; the memset before it supplies the zeros that end
    // the name.
    std::memcpy(info->name, "DSS", 3);
    info->bits = bits;
    return OMCLM_SUCCESS;
}

// An empty source counts as success and leaves dst as it was, so a key without that number can
// still be copied.
int copyNumber(const OmclmBigInt* src, OmclmBigInt* dst)
{
    return isEmpty(src) ? OMCLM_SUCCESS : omclm_BigIntAssign(src, dst);
}

// A public context holding a copy of the parameters and y.
int makePublic(OmclmDSAPublicKey* context, const OmclmDLParams* params, const OmclmBigInt* y)
{
    // Refuses a context that is already a live public key. In that case the early return matters,
    // because the zeroize below would destroy the existing key.
    int result = omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PUBLIC, context);
    if (result != OMCLM_SUCCESS)
        return result;
    result = copyParams(params, &context->params, true);
    if (result == OMCLM_SUCCESS)
        result = copyNumber(y, context->y);
    // The parameters may have been copied before y failed, so the whole context is released and
    // its magic cleared.
    if (result != OMCLM_SUCCESS)
        omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PUBLIC, context);
    return result;
}

// Get data for both halves: y of the public half; type 5 is the private's.
int getData(void* context, bool isPrivate, int type, void* out)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!out)
        return OMCLM_ERR_NULL_POINTER;
    // The context's own type follows from the entry point used, not from the requested type, which
    // says only what the caller wants back.
    const int own = isPrivate ? OMCLM_KEYDATA_DSA_PRIVATE : OMCLM_KEYDATA_DSA_PUBLIC;
    const OmclmDLParams* params = paramsOf(own, context);
    switch (type) {
    case OMCLM_KEYDATA_BITS:
        // memcpy writes the 32-bit size without asking for an aligned out pointer.
        std::memcpy(out, &params->pBits, sizeof params->pBits);
        return OMCLM_SUCCESS;
    case OMCLM_KEYDATA_INFO:
        return fillInfo(out, params->pBits);
    case OMCLM_KEYDATA_DL_PARAMS: {
        auto* copy = static_cast<OmclmDLParams*>(out);
        if (copy->magic != OMCLM_DL_PARAMS_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        return copyParams(params, copy, true);
    }
    default:
        break;
    }
    // Only the context's own kind of structure can be read as a whole. Asking a private context
    // for a public structure fails here; DSS_PrivDerivePub does that job.
    if (type != own)
        return OMCLM_ERR_RANGE;
    // Both magics must be in place, since the copies below write into numbers that the caller's
    // structure already owns.
    if (*magicOf(type, out) != magicFor(type) || paramsOf(type, out)->magic != OMCLM_DL_PARAMS_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    // The result is carried through the copies that follow, so the first failure skips the rest.
    // out may then be partly filled and remains the caller's to release.
    int result = copyParams(params, paramsOf(type, out), true);
    if (isPrivate) {
        const auto* key = static_cast<const OmclmDSAPrivateKey*>(context);
        auto* copy = static_cast<OmclmDSAPrivateKey*>(out);
        if (result == OMCLM_SUCCESS)
            result = copyNumber(key->x, copy->x);
        if (result == OMCLM_SUCCESS)
            result = copyNumber(key->y, copy->y);
    } else if (result == OMCLM_SUCCESS) {
        result = copyNumber(static_cast<const OmclmDSAPublicKey*>(context)->y,
                            static_cast<OmclmDSAPublicKey*>(out)->y);
    }
    return result;
}

// For a private context a second free also succeeds, because the zeroize sets the magic to 0 and
// that value is accepted below.
int freeContext(int type, void* context)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    // A context whose generation failed is already zeroized.
    if (type == OMCLM_KEYDATA_DSA_PRIVATE && *magicOf(type, context) == 0)
        return OMCLM_SUCCESS;
    return omclm_DSSKeyStructZeroize(type, context);
}

} // namespace

extern "C" {

int omclm_DSSKeyStructInit(int type, void* structure)
{
    if (!structure)
        return OMCLM_ERR_NULL_POINTER;
    if (type != OMCLM_KEYDATA_DSA_PUBLIC && type != OMCLM_KEYDATA_DSA_PRIVATE)
        return OMCLM_ERR_RANGE;
    // Initialising a live structure again would overwrite its pointers and lose the numbers behind
    // them. The test reads the structure's present content, so new memory should be cleared before
    // it comes here.
    if (*magicOf(type, structure) == magicFor(type))
        return OMCLM_ERR_EXISTS;
    OmclmDLParams* params = paramsOf(type, structure);
    // Removes what the memory held before, so that omclm_DLParamsInit does not meet a stale
    // parameter magic.
    params->magic = 0;
    int result = omclm_DLParamsInit(params);
    if (result != OMCLM_SUCCESS)
        return result;
    bool failed = false;
    if (type == OMCLM_KEYDATA_DSA_PRIVATE) {
        auto* key = static_cast<OmclmDSAPrivateKey*>(structure);
        key->x = omclm_BigIntAllocate();
        key->y = omclm_BigIntAllocate();
        // Both numbers are needed. If just one allocation succeeded it is given back here, and the
        // parameters follow in the common failure branch.
        failed = !key->x || !key->y;
        if (failed) {
            freeNumber(&key->x);
            freeNumber(&key->y);
        }
    } else {
        auto* key = static_cast<OmclmDSAPublicKey*>(structure);
        key->y = omclm_BigIntAllocate();
        failed = !key->y;
    }
    // The key's magic is written only after this point, so a structure whose set-up failed never
    // passes as initialised.
    if (failed) {
        omclm_DLParamsZeroize(params);
        return OMCLM_ERR_NO_MEMORY;
    }
    *magicOf(type, structure) = magicFor(type);
    return OMCLM_SUCCESS;
}

int omclm_DSSKeyStructZeroize(int type, void* structure)
{
    if (!structure)
        return OMCLM_ERR_NULL_POINTER;
    if (type != OMCLM_KEYDATA_DSA_PUBLIC && type != OMCLM_KEYDATA_DSA_PRIVATE)
        return OMCLM_ERR_RANGE;
    // Pointers are followed only when the magic vouches for them. A structure that was already
    // zeroized has magic 0 and gets OMCLM_ERR_BAD_OBJECT.
    if (*magicOf(type, structure) != magicFor(type))
        return OMCLM_ERR_BAD_OBJECT;
    omclm_DLParamsZeroize(paramsOf(type, structure));
    if (type == OMCLM_KEYDATA_DSA_PRIVATE) {
        freeNumber(&static_cast<OmclmDSAPrivateKey*>(structure)->x);
        freeNumber(&static_cast<OmclmDSAPrivateKey*>(structure)->y);
    } else {
        freeNumber(&static_cast<OmclmDSAPublicKey*>(structure)->y);
    }
    *magicOf(type, structure) = 0;
    return OMCLM_SUCCESS;
}

int DSS_PKInfo(OmclmPKInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "DSS", 3);
    // The range is 512 to 1024 bits in steps of 64, so 576 is a listed size and 600 is not. These
    // are the sizes for which fipsSizes sets dsaMode.
    info->minBits = 512;
    info->defaultMinBits = 512;
    info->maxBits = 1024;
    info->granularity = 64;
    return OMCLM_SUCCESS;
}

unsigned DSS_PrivKeyCtxSize(void)
{
    return sizeof(OmclmDSAPrivateKey);
}

unsigned DSS_PubKeyCtxSize(void)
{
    return sizeof(OmclmDSAPublicKey);
}

// Makes a public context from a public or a private structure. Of a private one only the
// parameters and y are used; x is neither checked nor copied.
int DSS_PubKeyDefine(void* context, int type, const void* data, int checkParams, OmclmCallerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!data)
        return OMCLM_ERR_NULL_POINTER;
    if (type != OMCLM_KEYDATA_DSA_PUBLIC && type != OMCLM_KEYDATA_DSA_PRIVATE)
        return OMCLM_ERR_RANGE;
    // With checkParams the caller's record gets its sizes filled in.
    void* structure = const_cast<void*>(data);
    OmclmDLParams* params = paramsOf(type, structure);
    if (*magicOf(type, structure) != magicFor(type) || params->magic != OMCLM_DL_PARAMS_MAGIC)
        return OMCLM_ERR_BAD_OBJECT;
    const OmclmBigInt* y = type == OMCLM_KEYDATA_DSA_PUBLIC ? static_cast<const OmclmDSAPublicKey*>(data)->y
                                                            : static_cast<const OmclmDSAPrivateKey*>(data)->y;
    // Negative numbers are refused here because the later comparisons with p use
    // BigIntK_CompareAbs, which looks at magnitude alone.
    auto present = [](const OmclmBigInt* n) { return !isEmpty(n) && n->length != 0 && !n->negative; };
    if (!present(params->p) || !present(params->q) || !present(params->g) || !present(y))
        return OMCLM_ERR_RANGE;
    // q has to be exactly 160 bits and p longer than that, as q must divide p - 1.
    if (bitLength(params->p) <= 160 || bitLength(params->q) != 160)
        return OMCLM_ERR_RANGE;
    // Both y and g must lie in 2 to p - 1. With p = 23 that admits 2 to 22; the value 1 is
    // excluded because its powers are all 1.
    if (BigIntK_CompareUInt(y, 1) <= 0 || BigIntK_CompareAbs(y, params->p) >= 0 || BigIntK_CompareUInt(params->g, 1) <= 0
        || BigIntK_CompareAbs(params->g, params->p) >= 0)
        return OMCLM_ERR_RANGE;
    if (checkParams) {
        // The sizes are measured from the numbers, so verifyParams works with true lengths
        // whatever the record stated.
        params->pBits = bitLength(params->p);
        params->qBits = bitLength(params->q);
        // Two answers come back: result tells whether the check could be carried out, ok whether
        // the parameters passed it.
        int ok = 0;
        int result = verifyParams(params, &ok, nullptr, nullptr);
        if (result != OMCLM_SUCCESS)
            return result;
        if (!ok)
            return OMCLM_ERR_RANGE;
    }
    auto* key = static_cast<OmclmDSAPublicKey*>(context);
    int result = makePublic(key, params, y);
    if (result != OMCLM_SUCCESS)
        return result;
    // Without checkParams the copied sizes are still those the caller stated, so the new key's
    // sizes are set from its own p and from the q length enforced above.
    key->params.pBits = bitLength(key->params.p);
    key->params.qBits = 160;
    key->params.dsaMode = fipsSizes(key->params.pBits) ? 1 : 0;
    return OMCLM_SUCCESS;
}

int DSS_PubKeyFree(void* context)
{
    return freeContext(OMCLM_KEYDATA_DSA_PUBLIC, context);
}

int DSS_PrivKeyFree(void* context)
{
    return freeContext(OMCLM_KEYDATA_DSA_PRIVATE, context);
}

int DSS_PubGetData(void* context, int type, void* out)
{
    return getData(context, false, type, out);
}

int DSS_PrivGetData(void* context, int type, void* out)
{
    return getData(context, true, type, out);
}

// The context behind newPublic must already be allocated, but not yet be a live public key. y is
// copied from the private key, not computed again from x.
int DSS_PrivDerivePub(OMCLMKeyObject* newPublic, void* privateContext)
{
    if (!privateContext || !newPublic || !newPublic->context)
        return OMCLM_ERR_CORRUPTED;
    const auto* key = static_cast<const OmclmDSAPrivateKey*>(privateContext);
    return makePublic(static_cast<OmclmDSAPublicKey*>(newPublic->context), &key->params, key->y);
}

// Makes a deep copy: the new context gets numbers of its own, so either key can be freed without
// touching the other.
int DSS_PubKeyClone(void* newContext, const void* context)
{
    if (!newContext || !context)
        return OMCLM_ERR_CORRUPTED;
    const auto* key = static_cast<const OmclmDSAPublicKey*>(context);
    return makePublic(static_cast<OmclmDSAPublicKey*>(newContext), &key->params, key->y);
}

int DSS_PubKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                     unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    // The initialisation comes first so that the import has allocated numbers to fill. If the blob
    // is refused, they are released again below.
    int result = omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PUBLIC, context);
    if (result != OMCLM_SUCCESS)
        return result;
    result = clmImportBlob(context, OMCLM_PK_DSA, 0, blob, blobLen, encSchemeOut, signSchemeOut, callerRef);
    if (result != OMCLM_SUCCESS)
        omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PUBLIC, context);
    return result;
}

int DSS_PrivKeyImport(void* context, const unsigned char* blob, unsigned blobLen, unsigned* encSchemeOut,
                      unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    int result = omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PRIVATE, context);
    if (result != OMCLM_SUCCESS)
        return result;
    // Same course as the public import, with 1 in place of 0 to select the private half.
    result = clmImportBlob(context, OMCLM_PK_DSA, 1, blob, blobLen, encSchemeOut, signSchemeOut, callerRef);
    if (result != OMCLM_SUCCESS)
        omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PRIVATE, context);
    return result;
}

int DSS_PubKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                     unsigned arg3, int flag)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    return clmExportBlob(formatId, context, OMCLM_PK_DSA, 0, arg1, out, outLen, arg2, arg3, flag);
}

int DSS_PrivKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                      unsigned arg3, int flag)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    return clmExportBlob(formatId, context, OMCLM_PK_DSA, 1, arg1, out, outLen, arg2, arg3, flag);
}

// Tells through matchOut whether the public halves agree, and through the return value whether the
// private key is consistent in itself. Callers need both answers.
int DSS_KeyPairVerify(void* privateContext, void* publicContext, int* matchOut)
{
    if (!privateContext || !publicContext)
        return OMCLM_ERR_CORRUPTED;
    if (!matchOut)
        return OMCLM_ERR_NULL_POINTER;
    *matchOut = 0;
    const auto* priv = static_cast<const OmclmDSAPrivateKey*>(privateContext);
    const auto* pub = static_cast<const OmclmDSAPublicKey*>(publicContext);
    const OmclmBigInt* pairs[][2] = {{priv->params.p, pub->params.p},
                                     {priv->params.q, pub->params.q},
                                     {priv->params.g, pub->params.g},
                                     {priv->y, pub->y}};
    for (const auto& pair : pairs) {
        // Starts as unequal, so a comparison that leaves it unset cannot count as a match.
        int order = 1;
        int result = omclm_BigIntCmp(pair[0], pair[1], &order);
        // Differing numbers are no error: the function returns OMCLM_SUCCESS and matchOut stays 0.
        if (result != OMCLM_SUCCESS || order != 0)
            return result;
    }
    *matchOut = 1;
    // The public values match by now, so a bad x is reported as a corrupted private key while
    // matchOut is already 1.
    if (BigIntK_CompareUInt(priv->x, 1) <= 0 || BigIntK_CompareAbs(priv->x, priv->params.q) >= 0)
        return OMCLM_ERR_CORRUPTED;
    // Computes y afresh from x, which shows that the stored x really belongs to the stored y.
    Temp y;
    int result = omclm_BigIntModExp(priv->params.g, priv->x, priv->params.p, y.get());
    if (result == OMCLM_SUCCESS && BigIntK_Compare(y.get(), priv->y) != 0)
        result = OMCLM_ERR_CORRUPTED;
    return result;
}

// Like the two functions after it, this fills a slot in the common key interface and returns
// without writing to its outputs.
int DSS_MaxEncryptedMessageSize(void*, unsigned, const void*, unsigned*)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int DSS_PubKeyEncrypt(void*, unsigned, const void*, const unsigned char*, unsigned, unsigned char*, unsigned*,
                      OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int DSS_PrivKeyDecrypt(void*, unsigned, const void*, const unsigned char*, unsigned, unsigned char*, unsigned*,
                       OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

} // extern "C"
