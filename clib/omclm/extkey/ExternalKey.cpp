// The external-key entry points. The provider state that a loaded provider
// library would fill stays empty in this system: import stops with 1003
// where it would look up the private half, and signing answers 1021.
#include "omclm/omclm_extkey.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/pk/clmPk.h"

#include <cstring>

namespace {

struct ProviderState {
    clmSyncObject lock{};
    // Set once the lock exists, so that clmExternalKeyUninit does not delete one whose creation
    // failed.
    bool lockMade = false;
    void* library = nullptr;
    void* functions = nullptr;
    unsigned users = 0;
};

ProviderState gProvider;

// A context here is a slot holding a pointer to the key object, not the object itself. The answer
// is null for a null context as well as for an empty slot.
OmclmExternalKey* objectOf(void* context)
{
    return context ? *static_cast<OmclmExternalKey**>(context) : nullptr;
}

bool valid(const OmclmExternalKey* key)
{
    return key && key->magic == OMCLM_EXTERNAL_KEY_MAGIC;
}

void release(OmclmExternalKey* key)
{
    // Import can arrive here after the public half failed to initialise, so that half is zeroized
    // only if it carries its magic.
    if (key->publicHalf.magic == OMCLM_RSA_PUBLIC_MAGIC)
        omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, &key->publicHalf);
    std::memset(key, 0x46, sizeof *key);
    omclm_free(key);
}

uint32_t readBe32(const unsigned char* p)
{
    // Each byte is widened before the shift, since a promoted int shifted by 24 could run into its
    // sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

extern "C" {

int clmEK_PKInfo(OmclmPKInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    // The 11 bytes carry no terminator; the zero fill before them supplies it.
    std::memcpy(info->name, "ExternalKey", 11);
    info->minBits = 512;
    info->defaultMinBits = 512;
    info->maxBits = 0;
    info->granularity = 8;
    return OMCLM_SUCCESS;
}

unsigned clmEK_CS(void)
{
    // The context needs room for just the pointer that clmEK_PrivKeyGenerate stores.
    return sizeof(OmclmExternalKey*);
}

// Checks the wrapper, imports the public half into a temporary object and always releases that
// object. No path returns success, and slot is tested but never written.
int clmEK_PrivKeyImport(void* slot, const unsigned char* blob, unsigned length, unsigned* encSchemeOut,
                        unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    // More than 11 bytes are required before anything is read, which covers both four-byte fields
    // at offsets 0 and 4.
    if (!slot || !blob || length <= 11 || readBe32(blob) != OMCLM_EXTERNAL_KEY_MAGIC)
        return OMCLM_ERR_CORRUPTED;
    const uint64_t pinLength = readBe32(blob + 4);
    // pinLength is 64 bits wide so that adding 12 cannot wrap. At least one byte must remain for
    // the public blob: with a pinLength of 6 it starts at 18, so a length of 18 is refused and 19
    // accepted.
    if (pinLength + 12 >= length)
        return OMCLM_ERR_CORRUPTED;
    auto* key = static_cast<OmclmExternalKey*>(clmCalloc(1, sizeof(OmclmExternalKey)));
    if (!key)
        return OMCLM_ERR_NO_MEMORY;
    key->magic = OMCLM_EXTERNAL_KEY_MAGIC;
    int result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, &key->publicHalf);
    if (result == OMCLM_SUCCESS) {
        const unsigned offset = static_cast<unsigned>(pinLength) + 12;
        result = clmImportBlob(&key->publicHalf, OMCLM_PK_EXTERNAL_KEY, 1, blob + offset, length - offset,
                               encSchemeOut, signSchemeOut, callerRef);
    }
    // The private half would come from the provider; none is ever loaded.
    if (result == OMCLM_SUCCESS)
        result = OMCLM_ERR_UNSUPPORTED;
    release(key);
    return result;
}

// Generates nothing: it adopts an existing object passed as data, with the magic as type. The
// pointer is stored, not a copy. Ownership moves to the context, and clmEK_PrivKeyFree later hands
// the object to omclm_free, so it must come from the matching allocator.
int clmEK_PrivKeyGenerate(void* context, int type, const void* data, int, OmclmProgressCallback, void*,
                          OmclmCallerRef)
{
    if (!context)
        return OMCLM_ERR_CORRUPTED;
    const auto* key = static_cast<const OmclmExternalKey*>(data);
    if (static_cast<uint32_t>(type) != OMCLM_EXTERNAL_KEY_MAGIC || !valid(key))
        return OMCLM_ERR_RANGE;
    *static_cast<const OmclmExternalKey**>(context) = key;
    return OMCLM_SUCCESS;
}

int clmEK_PrivKeyFree(void* context)
{
    OmclmExternalKey* key = objectOf(context);
    if (!key)
        return OMCLM_SUCCESS; // adoption never happened
    // A wrong magic leaves both object and slot untouched, since memory that may not be a key must
    // not be freed.
    if (!valid(key))
        return OMCLM_ERR_CORRUPTED;
    // The slot is cleared right after the release, so a second call finds null and returns
    // success.
    release(key);
    *static_cast<OmclmExternalKey**>(context) = nullptr;
    return OMCLM_SUCCESS;
}

int clmEK_PrivGetData(void* context, int type, void* out)
{
    const OmclmExternalKey* key = objectOf(context);
    if (!valid(key))
        return OMCLM_ERR_CORRUPTED;
    if (!out)
        return OMCLM_ERR_NULL_POINTER;
    switch (type) {
    case OMCLM_KEYDATA_RSA_PRIVATE:
        return OMCLM_ERR_UNSUPPORTED;
    case OMCLM_KEYDATA_INFO: {
        auto* info = static_cast<OmclmKeyInfo*>(out);
        // The caller must set the magic in the output struct beforehand; it shows that out really
        // points to a key info.
        if (info->magic != OMCLM_KEY_INFO_MAGIC)
            return OMCLM_ERR_BAD_OBJECT;
        info->algorithm = OMCLM_PK_EXTERNAL_KEY;
        std::memset(info->name, 0, sizeof info->name);
        std::memcpy(info->name, "EK", 2);
        info->bits = key->publicHalf.bits;
        return OMCLM_SUCCESS;
    }
    case OMCLM_KEYDATA_BITS:
        // A byte copy, so out need not be aligned for the field's type.
        std::memcpy(out, &key->publicHalf.bits, sizeof key->publicHalf.bits);
        return OMCLM_SUCCESS;
    default:
        return OMCLM_ERR_RANGE;
    }
}

int clmEK_Derive(OMCLMKeyObject* newPublic, void* privateContext)
{
    const OmclmExternalKey* key = objectOf(privateContext);
    if (!newPublic || !valid(key))
        return OMCLM_ERR_CORRUPTED;
    // The target must hold the object header plus an RSA public context, or the define below would
    // write past its end.
    if (newPublic->totalSize < clm::pk::kHeaderSize + RSA_PubKeyCtxSize())
        return OMCLM_ERR_KEY_SIZE;
    int result = RSA_PubKeyDefine(newPublic->context, OMCLM_KEYDATA_RSA_PUBLIC, &key->publicHalf, 0, nullptr);
    // The algorithm changes only after the define succeeded; a failure leaves the old value in
    // place.
    if (result == OMCLM_SUCCESS)
        newPublic->algorithm = OMCLM_PK_RSA; // an ordinary RSA public key from now on
    return result;
}

int clmEK_PrivKeySign(void* context, unsigned, const void*, const void*, unsigned, unsigned char*, unsigned*,
                      OmclmCallerRef)
{
    const OmclmExternalKey* key = objectOf(context);
    if (!valid(key) || !key->privateHandle)
        return OMCLM_ERR_CORRUPTED;
    // A provider would sign here; this system never loads one.
    return OMCLM_ERR_CORRUPTED;
}

int clmEK_PrivKeyExport(void* context, int formatId, void* arg1, unsigned char* out, unsigned* outLen, unsigned arg2,
                        unsigned arg3, int flag)
{
    const OmclmExternalKey* key = objectOf(context);
    if (!key)
        return OMCLM_ERR_CORRUPTED;
    // Just this one blob format is exported, and it is built from the public half alone.
    if (formatId != OMCLM_BLOB_OMC)
        return OMCLM_ERR_UNSUPPORTED;
    return clmExportBlob(formatId, &key->publicHalf, OMCLM_PK_EXTERNAL_KEY, 1, arg1, out, outLen, arg2, arg3, flag);
}

int clmEK_PrivKeyDecrypt(void*, unsigned, const void*, const unsigned char*, unsigned, unsigned char*, unsigned*,
                         OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int clmEK_PairwiseTest(void*, OmclmCallerRef)
{
    return OMCLM_SUCCESS;
}

int clmExternalKeyInit(void)
{
    // Overwrites the whole state, so a second call without clmExternalKeyUninit between them would
    // lose the existing lock.
    gProvider = ProviderState{};
    if (!clmCreateSyncObject(&gProvider.lock))
        return OMCLM_ERR_SYNC;
    gProvider.lockMade = true;
    return OMCLM_SUCCESS;
}

int clmExternalKeyUninit(void)
{
    if (gProvider.lockMade)
        clmDeleteSyncObject(&gProvider.lock);
    if (gProvider.library)
        omclm_lib_close(gProvider.library);
    // Clearing the flag and the library pointer makes a repeated call do nothing more.
    gProvider = ProviderState{};
    return OMCLM_SUCCESS;
}

} // extern "C"
