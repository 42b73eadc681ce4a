// HMAC contexts: one block holding the hash id, the inner hash context (an
// object of its own in the module's object list) and the key pad, which
// holds K0 ^ ipad until the final operation turns it into K0 ^ opad.
#include "clib/omclm/hash/clmHash.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_hmac.h"

#include <climits>
#include <cstring>

// Does not follow clmObjectHeader: hashId is the public id, not a method-table row. The context
// owns inner, a separate registered object, while pad points into this same block, just behind the
// struct, and is never released on its own.
struct OMCLMHMACContextData {
    uint32_t magic;
    uint32_t hashId;
    uint32_t totalSize;
    OMCLMHashContextData* inner;
    unsigned char* pad;
    // the pad's block-size bytes follow
};

namespace {

int checkContext(const OMCLMHMACContextData* ctx)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    // The inner context is only tested for null here; its own magic and row are checked by the
    // omclm_Hash calls that use it.
    if (ctx->magic != CLM_MAGIC_HMAC || !ctx->inner || !ctx->pad)
        return OMCLM_ERR_BAD_OBJECT;
    return OMCLM_SUCCESS;
}

// Matches the free-function type of the object list, so the sweep can release HMAC contexts too.
int hmacFreeFunction(void* object, OmclmCallerRef callerRef)
{
    return omclm_HMACFree(static_cast<OMCLMHMACContextData*>(object), callerRef);
}

// K0 ^ ipad into the pad, then absorbed by the restarted inner context.
int preparePad(OMCLMHMACContextData* ctx, const void* key, unsigned keyLen, OmclmCallerRef callerRef)
{
    // Expects an inner context that has absorbed nothing, fresh from omclm_HashAlloc or just
    // reset. On success it has absorbed exactly one block and is ready for the message.
    OMCLMHashInfo info{};
    info.size = sizeof info;
    int result = omclm_HashInfo(static_cast<OmclmHashID>(ctx->hashId), &info);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned block = info.blockSize;
    unsigned k0Len = keyLen;
    // Only a key longer than the block is hashed first. With MD5's 64-byte block, a 64-byte key is
    // copied as it is, while a 100-byte key becomes its 16-byte digest followed by 48 zeros.
    if (keyLen > block) {
        result = omclm_HashUpdate(ctx->inner, key, keyLen, callerRef);
        if (result == OMCLM_SUCCESS)
            result = omclm_HashFinal(ctx->inner, ctx->pad, callerRef);
        // Without this restart the finished key hash would still be in the inner context when the
        // pad is absorbed.
        if (result == OMCLM_SUCCESS)
            result = omclm_HashReset(ctx->inner, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        k0Len = info.digestSize;
    } else {
        std::memcpy(ctx->pad, key, keyLen);
    }
    // The zeros also remove what a longer earlier key left in the pad when omclm_HMACReset comes
    // through here. k0Len never exceeds the block on the copy path, so the length cannot wrap
    // there.
    std::memset(ctx->pad + k0Len, 0, block - k0Len);
    for (unsigned i = 0; i < block; ++i)
        ctx->pad[i] ^= 0x36;
    return omclm_HashUpdate(ctx->inner, ctx->pad, block, callerRef);
}

} // namespace

extern "C" {

int omclm_HMACAlloc(OMCLMHMACContextData** ctx, OmclmHashID id, const void* key, unsigned keyLen,
                    OmclmCallerRef callerRef)
{
    if (!ctx || !key)
        return OMCLM_ERR_NULL_POINTER;
    if (keyLen == 0)
        return OMCLM_ERR_ZERO_INPUT;
    OMCLMHashInfo info{};
    info.size = sizeof info;
    int result = omclm_HashInfo(id, &info);
    if (result != OMCLM_SUCCESS)
        return result;
    // The hash's approval decides the HMAC's: the entry check wants the opposite sense, 1 for a
    // hash that is not approved.
    result = clmAPIEntryCheck(info.approved ? 0 : 1, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (*ctx && clmLocateAllocatedObject(*ctx, callerRef))
        return OMCLM_ERR_EXISTS;

    // Must start null, because omclm_HashAlloc inspects the handle it is given before it replaces
    // it.
    OMCLMHashContextData* inner = nullptr;
    result = omclm_HashAlloc(&inner, id, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    size_t total = sizeof(OMCLMHMACContextData) + info.blockSize;
    auto* object = static_cast<OMCLMHMACContextData*>(clmCalloc(1, total));
    if (!object) {
        // The inner context is already registered, so every failure from here on has to give it
        // back through omclm_HashFree.
        omclm_HashFree(inner, callerRef);
        return OMCLM_ERR_NO_MEMORY;
    }
    object->magic = CLM_MAGIC_HMAC;
    object->hashId = static_cast<uint32_t>(id);
    object->totalSize = static_cast<uint32_t>(total);
    object->inner = inner;
    object->pad = reinterpret_cast<unsigned char*>(object + 1);
    // Registered before the key is prepared, so a later failure can be undone by omclm_HMACFree,
    // which refuses objects that are not in the list.
    result = AddElement2ObjList(object, hmacFreeFunction);
    if (result != OMCLM_SUCCESS) {
        omclm_HashFree(inner, callerRef);
        // No key byte has reached the block yet, so it is released without a full wipe.
        object->magic = 0;
        omclm_free(object);
        return result;
    }
    result = preparePad(object, key, keyLen, callerRef);
    if (result != OMCLM_SUCCESS) {
        omclm_HMACFree(object, callerRef);
        return result;
    }
    *ctx = object;
    if (clmAPIExitCheck(OMCLM_SUCCESS) != OMCLM_SUCCESS) {
        omclm_HMACFree(object, callerRef);
        *ctx = nullptr;
        return OMCLM_ERR_MODULE_STATE;
    }
    return OMCLM_SUCCESS;
}

int omclm_HMACUpdate(OMCLMHMACContextData* ctx, const void* data, int len, OmclmCallerRef callerRef)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    // A negative length would read as a huge unsigned count.
    if (len < 0)
        return OMCLM_ERR_ZERO_INPUT;
    int result = checkContext(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    // There is no entry or exit check here; omclm_HashUpdate runs both. A length of 0 is passed on
    // to it as well.
    return omclm_HashUpdate(ctx->inner, data, static_cast<unsigned>(len), callerRef);
}

int omclm_HMACFinal(OMCLMHMACContextData* ctx, unsigned char* mac, OmclmCallerRef callerRef)
{
    if (!ctx || !mac)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkContext(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    OMCLMHashInfo info{};
    info.size = sizeof info;
    result = omclm_HashInfo(static_cast<OmclmHashID>(ctx->hashId), &info);
    // First pass: mac temporarily receives the inner digest, so it needs room for the full digest
    // size. The reset then frees the same inner context for the outer pass.
    if (result == OMCLM_SUCCESS)
        result = omclm_HashFinal(ctx->inner, mac, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_HashReset(ctx->inner, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // 0x6A is 0x36 ^ 0x5C, so the key itself is not needed again. A key byte 0x0B is stored as
    // 0x3D and becomes 0x57, which is 0x0B ^ 0x5C. Afterwards the pad no longer suits an inner
    // pass, so the next message needs omclm_HMACReset with the key.
    for (unsigned i = 0; i < info.blockSize; ++i)
        ctx->pad[i] ^= 0x6A; // K0 ^ ipad becomes K0 ^ opad
    result = omclm_HashUpdate(ctx->inner, ctx->pad, info.blockSize, callerRef);
    // The inner digest is absorbed from mac before the last step overwrites it with the final MAC,
    // so one buffer serves both.
    if (result == OMCLM_SUCCESS)
        result = omclm_HashUpdate(ctx->inner, mac, info.digestSize, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_HashFinal(ctx->inner, mac, callerRef);
    return result;
}

int omclm_HMACReset(OMCLMHMACContextData* ctx, const void* key, unsigned keyLen, OmclmCallerRef callerRef)
{
    if (!ctx || !key)
        return OMCLM_ERR_NULL_POINTER;
    if (keyLen == 0)
        return OMCLM_ERR_ZERO_INPUT;
    int result = checkContext(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    // The inner context is restarted before preparePad, which may hash a long key through it and
    // relies on it being empty.
    result = omclm_HashReset(ctx->inner, callerRef);
    if (result == OMCLM_SUCCESS)
        result = preparePad(ctx, key, keyLen, callerRef);
    return clmAPIExitCheck(result);
}

int omclm_HMACFree(OMCLMHMACContextData* ctx, OmclmCallerRef callerRef)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    if (ctx->magic != CLM_MAGIC_HMAC)
        return OMCLM_ERR_BAD_OBJECT;
    int result = clmAPIEntryCheck(0, 0, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // From here the outer block is always released. A failure of the inner free below is still
    // returned, but the HMAC handle is gone either way.
    result = RemoveElementFromObjList(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    // While the module is shutting down or latched, the sweep owns the inner
    // context and frees it on its own.
    int state = omclm_GetModuleStatus(callerRef);
    if ((state == OMCLM_STATE_SELF_TEST || state == OMCLM_STATE_OPERATIONAL) && ctx->inner)
        result = omclm_HashFree(ctx->inner, callerRef);
    omclm_OverwriteMemory(ctx, ctx->totalSize, 1, nullptr, 0);
    omclm_free(ctx);
    return result;
}

int omclm_HMACOfBuffer(OmclmHashID id, const void* key, int keyLen, const void* data, int dataLen,
                       unsigned char* mac, OmclmCallerRef callerRef)
{
    if (!key || !data || !mac)
        return OMCLM_ERR_NULL_POINTER;
    // Zero and negative lengths alike: a negative one would read as a huge
    // unsigned count.
    if (keyLen <= 0 || dataLen <= 0)
        return OMCLM_ERR_ZERO_INPUT;
    // omclm_HMACAlloc reads this value to detect a live handle, so it must be null.
    OMCLMHMACContextData* ctx = nullptr;
    int result = omclm_HMACAlloc(&ctx, id, key, static_cast<unsigned>(keyLen), callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    result = omclm_HashUpdate(ctx->inner, data, static_cast<unsigned>(dataLen), callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_HMACFinal(ctx, mac, callerRef);
    // Runs whether or not the MAC succeeded, so the keyed context does not outlive the call. An
    // earlier error takes precedence; the free's own code is returned only when all else went
    // well.
    int freed = omclm_HMACFree(ctx, callerRef);
    if (result == OMCLM_SUCCESS)
        result = freed;
    return clmAPIExitCheck(result);
}

} // extern "C"
