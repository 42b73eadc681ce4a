// The handle-based hash interface: one method table over the eight
// algorithms, hash-context objects registered in the module's object list,
// and the one-shot digest, whose context lives on the caller's stack: it
// never leaves the call, so it needs no heap block and no object-list entry.
#include "clib/omclm/hash/clmHash.h"

#include "clib/omclm/frame/clmMemory.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// A hash id whose digests come out wrong (tests of the self-tests); -1: none.
std::atomic<int> gBrokenHash{-1};

// The wrapped function is a template argument, not a run-time value, so every instantiation is a
// real function of the table's void* signature. Casting the typed function pointers instead and
// calling through them would be undefined behaviour.
template <class Ctx, int (*Init)(Ctx*)>
int initAdapter(void* context)
{
    return Init(static_cast<Ctx*>(context));
}

template <class Ctx, int (*Update)(Ctx*, const char*, unsigned)>
int updateAdapter(void* context, const char* data, unsigned len)
{
    return Update(static_cast<Ctx*>(context), data, len);
}

template <class Ctx, int (*Final)(Ctx*, unsigned char*)>
int finalAdapter(void* context, unsigned char* digest)
{
    return Final(static_cast<Ctx*>(context), digest);
}

// Rows in the module's table order; ids 2 and 3 point to rows 3 and 2.
const clm::HashMethod kMethods[] = {
    {OMCLM_HASH_SHA1, 0, omclm_SHA1_ContextSize, initAdapter<OMCLM_SHA1_CTX, omclm_SHA1_InitContext>,
     updateAdapter<OMCLM_SHA1_CTX, omclm_SHA1_Update>, finalAdapter<OMCLM_SHA1_CTX, omclm_SHA1_Final>,
     omclm_SHA1_Info},
    {OMCLM_HASH_MD5, 1, omclm_MD5_ContextSize, initAdapter<OMCLM_MD5_CTX, omclm_MD5_InitContext>,
     updateAdapter<OMCLM_MD5_CTX, omclm_MD5_Update>, finalAdapter<OMCLM_MD5_CTX, omclm_MD5_Final>, omclm_MD5_Info},
    {OMCLM_HASH_RMD160, 1, omclm_RMD160_ContextSize, initAdapter<OMCLM_RMD160_CTX, omclm_RMD160_InitContext>,
     updateAdapter<OMCLM_RMD160_CTX, omclm_RMD160_Update>, finalAdapter<OMCLM_RMD160_CTX, omclm_RMD160_Final>,
     omclm_RMD160_Info},
    {OMCLM_HASH_SHA256, 0, omclm_SHA256_ContextSize, initAdapter<OMCLM_SHA256_CTX, omclm_SHA256_InitContext>,
     updateAdapter<OMCLM_SHA256_CTX, omclm_SHA256_Update>, finalAdapter<OMCLM_SHA256_CTX, omclm_SHA256_Final>,
     omclm_SHA256_Info},
    {OMCLM_HASH_SHA512, 0, omclm_SHA512_ContextSize, initAdapter<OMCLM_SHA512_CTX, omclm_SHA512_InitContext>,
     updateAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Update>, finalAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Final>,
     omclm_SHA512_Info},
    {OMCLM_HASH_SHA384, 0, omclm_SHA512_ContextSize, initAdapter<OMCLM_SHA512_CTX, omclm_SHA384_InitContext>,
     updateAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Update>, finalAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Final>,
     omclm_SHA384_Info},
    {OMCLM_HASH_SHA512_224, 0, omclm_SHA512_ContextSize,
     initAdapter<OMCLM_SHA512_CTX, omclm_SHA512_224_InitContext>, updateAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Update>,
     finalAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Final>, omclm_SHA512_224_Info},
    {OMCLM_HASH_SHA512_256, 0, omclm_SHA512_ContextSize,
     initAdapter<OMCLM_SHA512_CTX, omclm_SHA512_256_InitContext>, updateAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Update>,
     finalAdapter<OMCLM_SHA512_CTX, omclm_SHA512_Final>, omclm_SHA512_256_Info},
};

// Indexed by public id, yields the row: id 2 gives row 3 (SHA-256) and id 3 gives row 2 (RMD160).
// A context header stores the row, so a stored methodIndex must not be passed through this table
// again.
constexpr unsigned kRowOfId[8] = {0, 1, 3, 2, 4, 5, 6, 7};

// The header sits at the start of the block; the algorithm context follows,
// aligned for its 64-bit words.
constexpr size_t kContextOffset = (sizeof(OMCLMHashContextData) + 15) & ~size_t(15);

// 0 for a usable context, else the code the operations return.
int checkContext(const OMCLMHashContextData* ctx)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    // The row bound matters as much as the magic: the operations below index kMethods with
    // methodIndex without another check.
    if (ctx->header.magic != CLM_MAGIC_HASH || !ctx->header.algContext
        || ctx->header.methodIndex >= sizeof kMethods / sizeof kMethods[0])
        return OMCLM_ERR_BAD_OBJECT;
    return OMCLM_SUCCESS;
}

// Gives omclm_HashFree the signature the object list stores, so the cleanup sweep releases a
// forgotten context by the same path as a caller does.
int hashFreeFunction(void* object, OmclmCallerRef callerRef)
{
    return omclm_HashFree(static_cast<OMCLMHashContextData*>(object), callerRef);
}

// Unregisters nothing: wipes and releases a block whose registration failed
// or was already undone.
void wipeAndRelease(OMCLMHashContextData* ctx)
{
    // The wipe spans totalSize bytes, so it clears the header and its magic along with the
    // algorithm state. It has to come before the release, and totalSize must already be set in the
    // header.
    omclm_OverwriteMemory(ctx, ctx->header.totalSize, 1, nullptr, 0);
    omclm_free(ctx);
}

// The algorithm's final operation and the self-test hook that spoils one
// algorithm's digests.
int finishDigest(const clm::HashMethod& method, void* context, unsigned char* digest)
{
    const int result = method.final(context, digest);
    // The default -1 matches no row. Relaxed order is enough because the flag publishes no other
    // data. For a matching id only the lowest bit of the first byte flips, so a digest starting
    // 0xA9 would start 0xA8.
    if (result == OMCLM_SUCCESS && gBrokenHash.load(std::memory_order_relaxed) == static_cast<int>(method.id))
        digest[0] ^= 0x01;
    return result;
}

// Room for any algorithm's context.
union AnyHashContext {
    // Four members serve eight rows, since SHA-384, SHA-512/224 and SHA-512/256 run on the SHA-512
    // context. The union also brings the strictest alignment among them. A new algorithm with its
    // own context type needs a member here.
    OMCLM_MD5_CTX md5;
    OMCLM_SHA1_CTX sha1;
    OMCLM_SHA256_CTX sha256;
    OMCLM_SHA512_CTX sha512;
};

} // namespace

namespace clm {

const HashMethod* hashMethod(OmclmHashID id)
{
    // The unsigned conversion lets one comparison refuse both ends: an id of -1 becomes a huge
    // index and fails the same test as 8.
    unsigned index = static_cast<unsigned>(id);
    if (index >= sizeof kRowOfId / sizeof kRowOfId[0])
        return nullptr;
    return &kMethods[kRowOfId[index]];
}

} // namespace clm

extern "C" {

int omclm_HashInfo(OmclmHashID id, OMCLMHashInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    const clm::HashMethod* method = clm::hashMethod(id);
    if (!method)
        return OMCLM_ERR_UNSUPPORTED;
    int result = method->info(info);
    // The approval flag comes from the method table, not from the algorithm's info function, so
    // the table is the one place to change it.
    if (result == OMCLM_SUCCESS)
        info->approved = method->notApproved ? 0 : 1;
    return result;
}

int omclm_HashAlloc(OMCLMHashContextData** ctx, OmclmHashID id, OmclmCallerRef callerRef)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    const clm::HashMethod* method = clm::hashMethod(id);
    if (!method)
        return OMCLM_ERR_UNSUPPORTED;
    int result = clmAPIEntryCheck(method->notApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // This reads *ctx, so the caller must set it to null or a former handle beforehand. It is
    // refused only while it is still a registered object, which keeps a live context from being
    // overwritten and lost.
    if (*ctx && clmLocateAllocatedObject(*ctx, callerRef))
        return OMCLM_ERR_EXISTS;

    // The offset rounds the header up to a multiple of 16: a 24-byte header would put the context
    // at byte 32.
    size_t total = kContextOffset + method->contextSize();
    auto* object = static_cast<OMCLMHashContextData*>(clmCalloc(1, total));
    if (!object)
        return OMCLM_ERR_NO_MEMORY;
    // The header is complete before anything can fail, because wipeAndRelease takes the block's
    // length from it and omclm_HashFree tests its magic.
    object->header.magic = CLM_MAGIC_HASH;
    object->header.methodIndex = static_cast<uint32_t>(method - kMethods);
    object->header.totalSize = static_cast<uint32_t>(total);
    object->header.algContext = reinterpret_cast<unsigned char*>(object) + kContextOffset;
    result = method->init(object->header.algContext);
    // Registration waits for a successful init, so the object list holds only contexts that are
    // ready to use.
    if (result == OMCLM_SUCCESS)
        result = AddElement2ObjList(object, hashFreeFunction);
    if (result != OMCLM_SUCCESS) {
        // The block is not in the object list here, so omclm_HashFree would stop at the failed
        // unregistering and leave it allocated.
        wipeAndRelease(object);
        return result;
    }
    *ctx = object;
    // The module may have latched its error state during the call. The handle is then withdrawn
    // again; the free still works because its entry check does not ask for an operational module.
    if (clmAPIExitCheck(OMCLM_SUCCESS) != OMCLM_SUCCESS) {
        omclm_HashFree(object, callerRef);
        *ctx = nullptr;
        return OMCLM_ERR_MODULE_STATE;
    }
    return OMCLM_SUCCESS;
}

int omclm_HashUpdate(OMCLMHashContextData* ctx, const void* data, unsigned len, OmclmCallerRef callerRef)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkContext(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    // Only valid after checkContext has bounded the row. The approval flag for the entry check
    // also comes from this row, which is why the context is checked before the module state.
    const clm::HashMethod& method = kMethods[ctx->header.methodIndex];
    result = clmAPIEntryCheck(method.notApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    return clmAPIExitCheck(method.update(ctx->header.algContext, static_cast<const char*>(data), len));
}

int omclm_HashFinal(OMCLMHashContextData* ctx, unsigned char* digest, OmclmCallerRef callerRef)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    int result = checkContext(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    const clm::HashMethod& method = kMethods[ctx->header.methodIndex];
    result = clmAPIEntryCheck(method.notApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // The digest buffer must hold the algorithm's full digest size; no length is passed to check
    // it. The context is left finished, so omclm_HashReset has to run before it takes another
    // message.
    return clmAPIExitCheck(finishDigest(method, ctx->header.algContext, digest));
}

void clmHashSetBrokenForTest(int id)
{
    // The setting is process-wide and affects handle-based and one-shot digests alike, as both end
    // in finishDigest. It stays until another id is stored; -1 turns it off.
    gBrokenHash.store(id);
}

int omclm_HashReset(OMCLMHashContextData* ctx, OmclmCallerRef callerRef)
{
    int result = checkContext(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    const clm::HashMethod& method = kMethods[ctx->header.methodIndex];
    result = clmAPIEntryCheck(method.notApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Running init over the existing context drops whatever was absorbed, while the block, its
    // registration and the handle stay the same.
    return clmAPIExitCheck(method.init(ctx->header.algContext));
}

int omclm_HashFree(OMCLMHashContextData* ctx, OmclmCallerRef callerRef)
{
    if (!ctx)
        return OMCLM_ERR_NULL_POINTER;
    if (ctx->header.magic != CLM_MAGIC_HASH)
        return OMCLM_ERR_BAD_OBJECT;
    // Approval is passed as 0 for every algorithm and no operational state is required, so
    // contexts can still be released after the module has latched an error.
    int result = clmAPIEntryCheck(0, 0, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Unregistering comes before the wipe: a pointer the list does not know returns here with its
    // code, and its memory is left alone.
    result = RemoveElementFromObjList(ctx);
    if (result != OMCLM_SUCCESS)
        return result;
    wipeAndRelease(ctx);
    return OMCLM_SUCCESS;
}

int omclm_HashOfBuffer(OmclmHashID id, const void* data, unsigned len, unsigned char* digest,
                       OmclmCallerRef callerRef)
{
    if (!data || !digest)
        return OMCLM_ERR_NULL_POINTER;
    const clm::HashMethod* method = clm::hashMethod(id);
    if (!method)
        return OMCLM_ERR_UNSUPPORTED;
    int result = clmAPIEntryCheck(method->notApproved, 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    AnyHashContext context;
    static_assert(sizeof context >= sizeof(OMCLM_SHA512_CTX), "every context fits");
    // The union starts uninitialised, and init sets it up. From here on no path returns early, so
    // a failure in any step still reaches the wipe and the exit check below.
    result = method->init(&context);
    if (result == OMCLM_SUCCESS)
        result = method->update(&context, static_cast<const char*>(data), len);
    if (result == OMCLM_SUCCESS)
        result = finishDigest(*method, &context, digest);
    // The context holds the message's last partial block.
    clmSecureZero(&context, sizeof context);
    return clmAPIExitCheck(result);
}

} // extern "C"
