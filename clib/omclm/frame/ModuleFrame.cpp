// The module state machine: initialisation and cleanup with their failure
// paths, the entry and exit checks of every API call and the fatal-error
// latch.
//
// The module lock lives for the whole process instead of being made and
// destroyed by each initialisation: a thread that waits for another thread's
// running initialisation (entry check in state 1) must never wait on a lock
// that a failing initialisation destroys under it. Initialisation and
// cleanup hold it for their whole run, so two threads that initialise at
// once are serialised and the second sees 1009. The other three locks are
// made at initialisation and deleted at cleanup.
//
// state, errorCode and fipsMode are read without a lock by every call; they
// are atomics so those reads are well defined while another thread
// initialises or latches the module.
#include "clib/omclm/frame/ModuleContext.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/random/clmPrng.h"
#include "omclm/omclm_extkey.h"
#include "omclm/omclm_rsa.h"

#include <dlfcn.h>

namespace {

// Undoes an initialisation that failed after the object list was installed.
int failInitialisation(int code)
{
    auto& m = clm::module();
    clmPrngFree();
    (void)clmFreeObjList();
    m.state.store(OMCLM_STATE_UNINITIALIZED);
    clmReleaseSyncObject(&m.moduleLock);
    clmDeleteSyncObject(&m.objListLock);
    clmDeleteSyncObject(&m.prngLock);
    clmDeleteSyncObject(&m.precompLock);
    clmExternalKeyUninit();
    return code;
}

} // namespace

namespace clm {

ModuleContext& module()
{
    static ModuleContext context;
    return context;
}

} // namespace clm

extern "C" {

int omclm_InitializeModule(int runSelfTests, int deepPoll)
{
    return omclm_InitializeModule_internal(runSelfTests, deepPoll);
}

int omclm_InitializeModule_internal(int runSelfTests, int deepPoll)
{
    auto& m = clm::module();
    clmAcquireSyncObject(&m.moduleLock);
    if (m.state.load() != OMCLM_STATE_UNINITIALIZED) {
        clmReleaseSyncObject(&m.moduleLock);
        return OMCLM_ERR_EXISTS;
    }
    if (!clmCreateSyncObject(&m.objListLock)) {
        clmReleaseSyncObject(&m.moduleLock);
        return OMCLM_ERR_SYNC;
    }
    if (!clmCreateSyncObject(&m.prngLock)) {
        clmDeleteSyncObject(&m.objListLock);
        clmReleaseSyncObject(&m.moduleLock);
        return OMCLM_ERR_SYNC;
    }
    if (!clmCreateSyncObject(&m.precompLock)) {
        clmDeleteSyncObject(&m.prngLock);
        clmDeleteSyncObject(&m.objListLock);
        clmReleaseSyncObject(&m.moduleLock);
        return OMCLM_ERR_SYNC;
    }
    m.fipsMode.store(0);
    m.rsaBlindingFlags = 0;
    m.errorCode.store(0);

    auto** table = static_cast<clmObjListEntry**>(clmCalloc(CLM_OBJLIST_BUCKETS, sizeof(clmObjListEntry*)));
    if (!table) {
        clmDeleteSyncObject(&m.precompLock);
        clmDeleteSyncObject(&m.prngLock);
        clmDeleteSyncObject(&m.objListLock);
        clmReleaseSyncObject(&m.moduleLock);
        return OMCLM_ERR_NO_MEMORY;
    }
    clmAcquireSyncObject(&m.objListLock);
    m.objList = table;
    clmReleaseSyncObject(&m.objListLock);

    m.state.store(OMCLM_STATE_SELF_TEST);
    if (runSelfTests != 0) {
        // Without self-tests there is no generator: random requests then
        // answer 1011.
        int result = clmPrngInit();
        if (result == OMCLM_SUCCESS)
            result = PowerUpAlgorithmsTesting(nullptr);
        if (result != OMCLM_SUCCESS)
            return failInitialisation(result);
        if (deepPoll != 0)
            (void)omclm_PrngDeepPoll(nullptr);
    }
    int result = clmExternalKeyInit();
    if (result != OMCLM_SUCCESS)
        return failInitialisation(result);
    InitRSABlindingFlags(&m.rsaBlindingFlags);
    m.state.store(OMCLM_STATE_OPERATIONAL);
    clmReleaseSyncObject(&m.moduleLock);
    return OMCLM_SUCCESS;
}

int omclm_CleanupAtExit(void)
{
    return omclm_CleanupAtExit_internal();
}

int omclm_CleanupAtExit_internal(void)
{
    auto& m = clm::module();
    // Holding the module lock waits for a running initialisation and keeps
    // a concurrent initialisation out until the locks are gone.
    clmAcquireSyncObject(&m.moduleLock);
    int state = m.state.load();
    if (state == OMCLM_STATE_UNINITIALIZED || state == OMCLM_STATE_SHUTTING_DOWN) {
        clmReleaseSyncObject(&m.moduleLock);
        return OMCLM_ERR_MODULE_STATE;
    }
    m.state.store(OMCLM_STATE_SHUTTING_DOWN);
    clmPrngFree();
    int result = OMCLM_SUCCESS;
    if (m.objList)
        result = clmFreeObjList();
    clmDeleteSyncObject(&m.objListLock);
    clmDeleteSyncObject(&m.prngLock);
    clmDeleteSyncObject(&m.precompLock);
    clmExternalKeyUninit();
    m.state.store(OMCLM_STATE_UNINITIALIZED);
    clmReleaseSyncObject(&m.moduleLock);
    return result;
}

int omclm_GetModuleStatus(OmclmCallerRef)
{
    return clm::module().state.load();
}

int omclm_GetErrorCode(OmclmCallerRef)
{
    return clm::module().errorCode.load();
}

void clmSetFatalError(int code, OmclmCallerRef)
{
    auto& m = clm::module();
    m.errorCode.store(code);
    m.state.store(OMCLM_STATE_ERROR);
    // With errorCode set, the reset clears the pool and the output block.
    clmPrngReset(1);
}

int omclm_lib_close(void* handle)
{
    return handle ? dlclose(handle) : -1;
}

unsigned GetRSABlindingFlags(unsigned* out)
{
    unsigned flags = clm::module().rsaBlindingFlags;
    if (out)
        *out = flags;
    return flags;
}

int clmAPIEntryCheck(int nonApproved, int needsOperational, int, OmclmCallerRef)
{
    auto& m = clm::module();
    int state = m.state.load();
    if (needsOperational == 1) {
        if (state == OMCLM_STATE_SELF_TEST) {
            // Waits while another thread initialises; the initialising
            // thread itself holds the recursive lock and passes at once.
            clmAcquireSyncObject(&m.moduleLock);
            clmReleaseSyncObject(&m.moduleLock);
            state = m.state.load();
        }
        if (state != OMCLM_STATE_SELF_TEST && state != OMCLM_STATE_OPERATIONAL)
            return OMCLM_ERR_MODULE_STATE;
    } else if (state == OMCLM_STATE_UNINITIALIZED) {
        return OMCLM_ERR_MODULE_STATE;
    }
    if (nonApproved == 1 && state == OMCLM_STATE_OPERATIONAL && m.fipsMode.load() == 1)
        return OMCLM_ERR_NOT_APPROVED;
    return OMCLM_SUCCESS;
}

int clmAPIExitCheck(int result)
{
    if (result == OMCLM_SUCCESS && clm::module().state.load() == OMCLM_STATE_ERROR)
        return OMCLM_ERR_MODULE_STATE;
    return result;
}

} // extern "C"
