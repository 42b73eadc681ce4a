// DSA key generation and completion: parameters made or checked from a
// size, a parameter record or a key template, then x (given, or drawn 64
// bits longer than q and reduced) and y = g^x mod p.
#include "clib/omclm/dsa/clmDsa.h"

namespace {

using namespace clm::dsa;
using clm::bigint::Temp;

// Builds a complete DSA private key in a context the caller supplies. DSS_PrivKeyGenerate checks
// the input's type and magics and initialises the context. Then complete copies what a template
// gives, has generateParams settle p, q and g, and only after that settles x, whose range depends
// on q, and y, which needs p, g and x. A failure after the initialisation zeroizes the context, so
// the caller is not left with a half-filled key.
bool present(const OmclmBigInt* n)
{
    return !isEmpty(n) && n->length != 0;
}

int complete(OmclmDSAPrivateKey* key, int type, const void* data, int check, OmclmProgressCallback progress,
             void* user, OmclmCallerRef callerRef)
{
    const OmclmDLParams* tplParams = nullptr;
    const OmclmDSAPrivateKey* tplKey = nullptr;
    OmclmDLParams& params = key->params;
    if (type == OMCLM_KEYDATA_BITS) {
        params.pBits = *static_cast<const uint32_t*>(data);
    } else {
        if (type == OMCLM_KEYDATA_DSA_PRIVATE) {
            tplKey = static_cast<const OmclmDSAPrivateKey*>(data);
            tplParams = &tplKey->params;
        } else {
            tplParams = static_cast<const OmclmDLParams*>(data);
        }
        // A q that is present is measured and must have exactly 160 bits. Without one, the stated
        // qBits may be 160, or 0 for not stated.
        if (present(tplParams->q) ? bitLength(tplParams->q) != 160 : (tplParams->qBits != 160 && tplParams->qBits != 0))
            return OMCLM_ERR_RANGE;
        params.dsaMode = tplParams->dsaMode;
        params.pBits = present(tplParams->p) ? bitLength(tplParams->p) : tplParams->pBits;
        int result = copyParams(tplParams, &params, true);
        // copyParams brings over the record's stated sizes, so the length measured from p has to
        // be set again: a record with a 1024-bit p and pBits 0 still ends up with 1024.
        params.pBits = present(tplParams->p) ? bitLength(tplParams->p) : tplParams->pBits;
        if (result != OMCLM_SUCCESS)
            return result;
    }
    if (params.pBits < 512)
        return OMCLM_ERR_KEY_SIZE;
    params.qBits = 160;
    int result = generateParams(&params, 1, check, progress, user, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    params.dsaMode = fipsSizes(params.pBits) ? 1 : 0;

    if (tplKey && present(tplKey->x)) {
        // A given x must lie in 2 to q - 1, the same range the drawing loop below delivers.
        if (BigIntK_CompareUInt(tplKey->x, 1) <= 0 || BigIntK_CompareAbs(tplKey->x, params.q) >= 0)
            return OMCLM_ERR_RANGE;
        result = omclm_BigIntAssign(tplKey->x, key->x);
    } else if (tplKey && present(tplKey->y)) {
        return OMCLM_ERR_RANGE; // y without the x it belongs to
    } else {
        // randomBelowQ yields 1 to q - 1, so a redraw happens only for x = 1, which would make y
        // equal to g.
        do {
            result = randomBelowQ(params.q, key->x, 1, callerRef);
        } while (result == OMCLM_SUCCESS && BigIntK_CompareUInt(key->x, 1) <= 0);
    }
    if (result != OMCLM_SUCCESS)
        return result;
    result = omclm_BigIntModExp(params.g, key->x, params.p, key->y);
    if (result == OMCLM_SUCCESS && tplKey && present(tplKey->y)) {
        if (check && BigIntK_Compare(tplKey->y, key->y) != 0)
            return OMCLM_ERR_RANGE;
        result = omclm_BigIntAssign(tplKey->y, key->y);
    }
    return result;
}

} // namespace

extern "C" {

int DSS_PrivKeyGenerate(void* context, int type, const void* data, int check, OmclmProgressCallback progress,
                        void* progressUser, OmclmCallerRef callerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    if (!data)
        return OMCLM_ERR_NULL_POINTER;
    if (type == OMCLM_KEYDATA_DL_PARAMS) {
        if (static_cast<const OmclmDLParams*>(data)->magic != OMCLM_DL_PARAMS_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
    } else if (type == OMCLM_KEYDATA_DSA_PRIVATE) {
        const auto* tpl = static_cast<const OmclmDSAPrivateKey*>(data);
        if (tpl->magic != OMCLM_DSA_PRIVATE_MAGIC || tpl->params.magic != OMCLM_DL_PARAMS_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
    } else if (type != OMCLM_KEYDATA_BITS) {
        return OMCLM_ERR_RANGE;
    }
    auto* key = static_cast<OmclmDSAPrivateKey*>(context);
    // This fails with OMCLM_ERR_EXISTS when the context already holds a private key. Returning
    // before the zeroize below leaves that key intact.
    int result = omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PRIVATE, key);
    if (result != OMCLM_SUCCESS)
        return result;
    result = complete(key, type, data, check, progress, progressUser, callerRef);
    if (result != OMCLM_SUCCESS)
        omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PRIVATE, key);
    return result;
}

} // extern "C"
