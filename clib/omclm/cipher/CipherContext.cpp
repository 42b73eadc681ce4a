// Cipher contexts: creation with the key schedules (and for CTR_ECB the
// schedule of the complemented key), the IV slots and release. A released
// context is overwritten and then cleared before it goes back to the heap.
#include "clib/omclm/cipher/clmCipher.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"

#include <cstring>

using clm::cipher::Method;

namespace {

// Adapter that gives AddElement2ObjList a callback taking void*. It goes through omclm_CipherFree,
// so an entry released by way of the list gets the same magic check, unlisting and wipe as a
// direct call.
int freeObject(void* object, OmclmCallerRef callerRef)
{
    return omclm_CipherFree(static_cast<OmclmCipherContext*>(object), callerRef);
}

void wipeAndRelease(OmclmCipherContext* ctx)
{
    // The size is copied out first because it lies inside the memory that the next call
    // overwrites.
    const uint32_t size = ctx->totalSize;
    omclm_OverwriteMemory(ctx, size, 1, nullptr, 0);
    clmSecureZero(ctx, size);
    omclm_free(ctx);
}

} // namespace

extern "C" {

// *handle is read as well as written, so it must be initialised before the call, to null for a new
// context. A failure before the context is registered leaves *handle as it was.
int omclm_CipherAlloc(OmclmCipherContext** handle, OmclmCipherID id, const unsigned char* key, unsigned keyLength,
                      unsigned blockSize, OmclmCipherMode mode, OmclmCallerRef callerRef)
{
    if (!handle || !key)
        return OMCLM_ERR_NULL_POINTER;
    uint32_t row = 0;
    const Method* method = clm::cipher::methodFor(id, &row);
    // The cast to unsigned also turns a negative mode into a large value, so one comparison bounds
    // both ends.
    if (!method || static_cast<uint32_t>(mode) > OMCLM_MODE_CTR_ECB)
        return OMCLM_ERR_UNSUPPORTED;
    int result = clmAPIEntryCheck(static_cast<int>(method->notApproved), 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (*handle && clmLocateAllocatedObject(*handle, callerRef))
        return OMCLM_ERR_EXISTS;
    const unsigned contextSize = method->contextSize(mode == OMCLM_MODE_CTR_ECB);
    if (contextSize == 0)
        return OMCLM_ERR_INTERNAL;
    const uint32_t total = static_cast<uint32_t>(clm::cipher::kHeaderSize + contextSize);
    // Header and cipher state share one block, so a single wipe and a single free cover both.
    auto* ctx = static_cast<OmclmCipherContext*>(clmCalloc(1, total));
    if (!ctx)
        return OMCLM_ERR_NO_MEMORY;
    ctx->magic = CLM_MAGIC_CIPHER;
    ctx->row = row;
    ctx->totalSize = total;
    ctx->blockSize = blockSize;
    ctx->mode = mode;
    ctx->context = reinterpret_cast<unsigned char*>(ctx) + clm::cipher::kHeaderSize;

    result = method->initContext(ctx->context, key, keyLength, blockSize);
    // initContext fills schedule 0 only. CTR_ECB needs schedule 1 as well, built from the key with
    // every bit inverted: a key byte 0x3A becomes 0xC5. The room for it was reserved by the flag
    // passed to contextSize above.
    if (result == OMCLM_SUCCESS && mode == OMCLM_MODE_CTR_ECB) {
        auto* complemented = static_cast<unsigned char*>(clmMalloc(keyLength ? keyLength : 1));
        if (!complemented) {
            result = OMCLM_ERR_NO_MEMORY;
        } else {
            for (unsigned i = 0; i < keyLength; ++i)
                complemented[i] = static_cast<unsigned char>(~key[i]);
            result = method->keySchedule(ctx->context, complemented, keyLength, method->getKeyRef(ctx->context, 1));
            clmSecureZero(complemented, keyLength);
            omclm_free(complemented);
        }
    }
    if (result == OMCLM_SUCCESS)
        result = AddElement2ObjList(ctx, freeObject);
    if (result != OMCLM_SUCCESS) {
        clmSecureZero(ctx, total);
        omclm_free(ctx);
        return result;
    }
    *handle = ctx;
    result = clmAPIExitCheck(OMCLM_SUCCESS);
    // The context is already listed and handed out here, so a failing exit check has to undo both:
    // unlist, wipe, then reset *handle.
    if (result != OMCLM_SUCCESS) {
        RemoveElementFromObjList(ctx);
        wipeAndRelease(ctx);
        *handle = nullptr;
    }
    return result;
}

int omclm_CipherFree(OmclmCipherContext* handle, OmclmCallerRef callerRef)
{
    if (!handle)
        return OMCLM_ERR_NULL_POINTER;
    if (handle->magic != CLM_MAGIC_CIPHER)
        return OMCLM_ERR_BAD_OBJECT;
    int result = clmAPIEntryCheck(0, 0, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Unlisting comes before the wipe, so the list does not keep a pointer to freed memory. If it
    // fails, the context stays intact.
    result = RemoveElementFromObjList(handle);
    if (result != OMCLM_SUCCESS)
        return result;
    wipeAndRelease(handle);
    return OMCLM_SUCCESS;
}

int omclm_CipherSetIV(OmclmCipherContext* handle, const unsigned char* iv, int which, OmclmCallerRef callerRef)
{
    if (!handle || !iv)
        return OMCLM_ERR_NULL_POINTER;
    if (handle->magic != CLM_MAGIC_CIPHER || !handle->context)
        return OMCLM_ERR_BAD_OBJECT;
    const Method* method = clm::cipher::methodAt(handle->row);
    if (!method)
        return OMCLM_ERR_BAD_OBJECT;
    int result = clmAPIEntryCheck(static_cast<int>(method->notApproved), 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    unsigned char* slot = method->getIVRef(handle->context, which);
    if (!slot)
        return OMCLM_ERR_INTERNAL;
    // Copies blockSize bytes, so iv must hold at least one block. In the slot lookup a nonzero
    // which means encryption and zero means decryption, matching what crypt asks for.
    std::memcpy(slot, iv, handle->blockSize);
    return clmAPIExitCheck(OMCLM_SUCCESS);
}

} // extern "C"
