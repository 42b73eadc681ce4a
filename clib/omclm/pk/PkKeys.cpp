// The eight key-object operations: every one checks its arguments, the
// algorithm and the module state in that order, dispatches to the
// algorithm's entry point and passes the result through the exit check.
// Creation always runs the same steps (slot check, one allocation of header
// and context, the algorithm's entry, registration, exit check, handle out)
// and undoes them completely on any failure.
#include "clib/omclm/pk/clmPk.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"

#include <atomic>
#include <cstring>

using clm::pk::Algorithm;

namespace {

std::atomic<clmPairwiseTestFunction> gPairwiseOverride{nullptr};

int freePrivateObject(void* object, OmclmCallerRef callerRef)
{
    return omclm_PrivateKeyFree(static_cast<OMCLMKeyObject*>(object), callerRef);
}

int freePublicObject(void* object, OmclmCallerRef callerRef)
{
    return omclm_PublicKeyFree(static_cast<OMCLMKeyObject*>(object), callerRef);
}

bool isPrivate(const OMCLMKeyObject* key)
{
    return key->magic == CLM_MAGIC_PRIVATE_KEY && key->context;
}

bool isPublic(const OMCLMKeyObject* key)
{
    return key->magic == CLM_MAGIC_PUBLIC_KEY && key->context;
}

// The row of a live object's algorithm (its identifier was checked when it
// was made).
const Algorithm* rowOf(const OMCLMKeyObject* key)
{
    return clm::pk::algorithm(key->algorithm);
}

void releaseBlock(OMCLMKeyObject* key)
{
    clmSecureZero(key, key->totalSize);
    omclm_free(key);
}

// The algorithm's context release, then the block.
void destroy(OMCLMKeyObject* key)
{
    const Algorithm* row = rowOf(key);
    if (row) {
        auto release = key->magic == CLM_MAGIC_PRIVATE_KEY ? row->privateFree : row->publicFree;
        if (release)
            release(key->context);
    }
    releaseBlock(key);
}

OMCLMKeyObject* allocateObject(uint32_t magic, const Algorithm* row, unsigned contextSize, uint32_t keyClass,
                               uint32_t schemes)
{
    const size_t total = clm::pk::kHeaderSize + contextSize;
    auto* key = static_cast<OMCLMKeyObject*>(clmCalloc(1, total));
    if (!key)
        return nullptr;
    key->magic = magic;
    key->algorithm = row->id;
    key->totalSize = static_cast<uint32_t>(total);
    key->keyClass = keyClass;
    key->schemes = schemes;
    key->context = reinterpret_cast<unsigned char*>(key) + clm::pk::kHeaderSize;
    return key;
}

// Registration, exit check and handle: the last steps of every creation.
int publish(OMCLMKeyObject** slot, OMCLMKeyObject* key, clmObjFreeFunction destructor)
{
    int result = AddElement2ObjList(key, destructor);
    if (result != OMCLM_SUCCESS) {
        destroy(key);
        return result;
    }
    result = clmAPIExitCheck(OMCLM_SUCCESS);
    if (result != OMCLM_SUCCESS) {
        RemoveElementFromObjList(key);
        destroy(key);
        return result;
    }
    *slot = key;
    return OMCLM_SUCCESS;
}

// The checks shared by the creating calls after the arguments: state, then
// the slot. The slot ends null unless it held a live handle.
int prepareSlot(OMCLMKeyObject** slot, const Algorithm* row, OmclmCallerRef callerRef)
{
    int result = clmAPIEntryCheck(row->nonApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (*slot && clmLocateAllocatedObject(*slot, callerRef))
        return OMCLM_ERR_EXISTS;
    *slot = nullptr;
    return OMCLM_SUCCESS;
}

int freeKey(OMCLMKeyObject* key, uint32_t magic, OmclmCallerRef callerRef)
{
    if (!key)
        return OMCLM_ERR_NULL_POINTER;
    if (key->magic != magic || !key->context)
        return OMCLM_ERR_BAD_OBJECT;
    const Algorithm* row = rowOf(key);
    int result = clmAPIEntryCheck(row ? row->nonApproved : 0, 0, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    result = RemoveElementFromObjList(key);
    if (result != OMCLM_SUCCESS)
        return result;
    destroy(key);
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

void clmSetPairwiseTestOverride(clmPairwiseTestFunction test)
{
    gPairwiseOverride.store(test);
}

int omclm_PublicKeyDefine(OMCLMKeyObject** keyOut, int algorithm, int dataType, const void* data, int checkParams,
                          OmclmCallerRef callerRef)
{
    if (!keyOut || !data)
        return OMCLM_ERR_NULL_POINTER;
    const Algorithm* row = clm::pk::algorithm(algorithm);
    if (!row)
        return OMCLM_ERR_UNSUPPORTED;
    int result = prepareSlot(keyOut, row, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (!row->publicDefine || !row->publicContextSize)
        return OMCLM_ERR_UNSUPPORTED;
    OMCLMKeyObject* key =
        allocateObject(CLM_MAGIC_PUBLIC_KEY, row, row->publicContextSize(), row->keyClass, row->schemes);
    if (!key)
        return OMCLM_ERR_NO_MEMORY;
    result = row->publicDefine(key->context, dataType, data, checkParams, callerRef);
    if (result != OMCLM_SUCCESS) {
        if (row->publicFree)
            row->publicFree(key->context);
        releaseBlock(key);
        return result;
    }
    return publish(keyOut, key, freePublicObject);
}

int omclm_PrivateKeyGenerate(OMCLMKeyObject** keyOut, int algorithm, int dataType, const void* data, int testFlag,
                             OmclmProgressCallback progress, void* progressUser, OmclmCallerRef callerRef)
{
    if (!keyOut || !data)
        return OMCLM_ERR_NULL_POINTER;
    const Algorithm* row = clm::pk::algorithm(algorithm);
    if (!row)
        return OMCLM_ERR_UNSUPPORTED;
    int result = prepareSlot(keyOut, row, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (!row->privateGenerate || !row->privateContextSize)
        return OMCLM_ERR_UNSUPPORTED;
    OMCLMKeyObject* key =
        allocateObject(CLM_MAGIC_PRIVATE_KEY, row, row->privateContextSize(), row->keyClass, row->schemes);
    if (!key)
        return OMCLM_ERR_NO_MEMORY;
    result = row->privateGenerate(key->context, dataType, data, testFlag, progress, progressUser, callerRef);
    if (result != OMCLM_SUCCESS) {
        if (row->privateFree)
            row->privateFree(key->context);
        releaseBlock(key);
        return result;
    }
    result = publish(keyOut, key, freePrivateObject);
    if (result != OMCLM_SUCCESS)
        return result;

    // A key pair that cannot sign and verify means the module is broken,
    // not that the caller asked for something wrong.
    clmPairwiseTestFunction override = gPairwiseOverride.load();
    int test = override ? override(algorithm, key->context, callerRef)
                        : row->pairwiseTest ? row->pairwiseTest(key->context, callerRef) : OMCLM_SUCCESS;
    if (test != OMCLM_SUCCESS) {
        RemoveElementFromObjList(key);
        destroy(key);
        *keyOut = nullptr;
        clmSetFatalError(3, callerRef);
        return test;
    }
    return OMCLM_SUCCESS;
}

int omclm_PrivateKeyFree(OMCLMKeyObject* key, OmclmCallerRef callerRef)
{
    return freeKey(key, CLM_MAGIC_PRIVATE_KEY, callerRef);
}

int omclm_PublicKeyFree(OMCLMKeyObject* key, OmclmCallerRef callerRef)
{
    return freeKey(key, CLM_MAGIC_PUBLIC_KEY, callerRef);
}

int omclm_PublicKeyGetData(OMCLMKeyObject* key, int dataType, void* out, OmclmCallerRef callerRef)
{
    if (!key || !out)
        return OMCLM_ERR_NULL_POINTER;
    if (!isPublic(key))
        return OMCLM_ERR_BAD_OBJECT;
    const Algorithm* row = rowOf(key);
    int result = clmAPIEntryCheck(row->nonApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (dataType == OMCLM_KEYDATA_SCHEMES) {
        std::memcpy(out, &key->schemes, sizeof key->schemes);
    } else if (dataType == OMCLM_KEYDATA_CLASS) {
        std::memcpy(out, &key->keyClass, sizeof key->keyClass);
    } else {
        result = row->publicGetData ? row->publicGetData(key->context, dataType, out) : OMCLM_ERR_UNSUPPORTED;
        if (result == OMCLM_SUCCESS && dataType == OMCLM_KEYDATA_INFO) {
            auto* info = static_cast<OmclmKeyInfo*>(out);
            info->keyClass = key->keyClass;
            info->schemes = key->schemes;
        }
    }
    return clmAPIExitCheck(result);
}

int omclm_PrivateKeySign(OMCLMKeyObject* key, unsigned scheme, const void* params, const void* data,
                         unsigned dataLen, unsigned char* sigOut, unsigned* sigLenInOut, OmclmCallerRef callerRef)
{
    if (!key || !sigLenInOut)
        return OMCLM_ERR_NULL_POINTER;
    if (*sigLenInOut != 0) {
        if (!data || !sigOut)
            return OMCLM_ERR_NULL_POINTER;
        if (dataLen == 0)
            return OMCLM_ERR_ZERO_INPUT;
    }
    if (!isPrivate(key))
        return OMCLM_ERR_BAD_OBJECT;
    if ((scheme & ~key->schemes) != 0)
        return OMCLM_ERR_UNSUPPORTED;
    const Algorithm* row = rowOf(key);
    int result = clmAPIEntryCheck(row->nonApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    result = row->privateSign
                 ? row->privateSign(key->context, scheme, params, data, dataLen, sigOut, sigLenInOut, callerRef)
                 : OMCLM_ERR_UNSUPPORTED;
    return clmAPIExitCheck(result);
}

int omclm_PublicKeyVerifySignature(OMCLMKeyObject* key, unsigned scheme, const void* params, const void* data,
                                   unsigned dataLen, const unsigned char* sig, unsigned sigLen, int* verifiedOut,
                                   OmclmCallerRef callerRef)
{
    if (!key || !data || !sig || !verifiedOut)
        return OMCLM_ERR_NULL_POINTER;
    // Whatever refuses the call below, the flag never says "valid".
    *verifiedOut = 0;
    if (!isPublic(key))
        return OMCLM_ERR_BAD_OBJECT;
    if ((scheme & ~key->schemes) != 0)
        return OMCLM_ERR_UNSUPPORTED;
    const Algorithm* row = rowOf(key);
    int result = clmAPIEntryCheck(row->nonApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    result = row->publicVerify ? row->publicVerify(key->context, 1, scheme, params, data, dataLen, sig, sigLen,
                                                   verifiedOut, callerRef)
                               : OMCLM_ERR_UNSUPPORTED;
    result = clmAPIExitCheck(result);
    if (result != OMCLM_SUCCESS)
        *verifiedOut = 0;
    return result;
}

int omclm_PrivateKeyDerivePublic(OMCLMKeyObject** pubOut, OMCLMKeyObject* privateKey, OmclmCallerRef callerRef)
{
    if (!pubOut || !privateKey)
        return OMCLM_ERR_NULL_POINTER;
    // The same routine clones a public object; no exported call asks for it.
    const bool fromPrivate = isPrivate(privateKey);
    if (!fromPrivate && !isPublic(privateKey))
        return OMCLM_ERR_BAD_OBJECT;
    const Algorithm* row = rowOf(privateKey);
    int result = prepareSlot(pubOut, row, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    if (!row->publicContextSize || !(fromPrivate ? row->derivePublic != nullptr : row->publicClone != nullptr))
        return OMCLM_ERR_UNSUPPORTED;
    OMCLMKeyObject* key = allocateObject(CLM_MAGIC_PUBLIC_KEY, row, row->publicContextSize(), privateKey->keyClass,
                                         privateKey->schemes);
    if (!key)
        return OMCLM_ERR_NO_MEMORY;
    result = fromPrivate ? row->derivePublic(key, privateKey->context)
                         : row->publicClone(key->context, privateKey->context);
    if (result != OMCLM_SUCCESS) {
        destroy(key);
        return result;
    }
    return publish(pubOut, key, freePublicObject);
}

} // extern "C"
