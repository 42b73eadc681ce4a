// The module's locks and its object list: every object handed out is
// registered with its free function, so a creation call can tell a live
// handle from a stale one (1009) and cleanup can free what the callers
// forgot. 997 buckets, keyed by the object's address.
#include "clib/omclm/frame/ModuleContext.h"

#include "clib/omclm/frame/clmMemory.h"

#include <cstdint>

namespace {

size_t bucketOf(const void* object)
{
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(object) % CLM_OBJLIST_BUCKETS);
}

} // namespace

extern "C" {

int clmCreateSyncObject(clmSyncObject* lock)
{
    if (pthread_mutexattr_init(&lock->attr) != 0)
        return 0;
    if (pthread_mutexattr_settype(&lock->attr, PTHREAD_MUTEX_RECURSIVE) != 0
        || pthread_mutex_init(&lock->mutex, &lock->attr) != 0) {
        pthread_mutexattr_destroy(&lock->attr);
        return 0;
    }
    return 1;
}

void clmDeleteSyncObject(clmSyncObject* lock)
{
    pthread_mutex_destroy(&lock->mutex);
    pthread_mutexattr_destroy(&lock->attr);
}

void clmAcquireSyncObject(clmSyncObject* lock)
{
    pthread_mutex_lock(&lock->mutex);
}

void clmReleaseSyncObject(clmSyncObject* lock)
{
    pthread_mutex_unlock(&lock->mutex);
}

void AcquirePRNGSyncObj(void)
{
    clmAcquireSyncObject(&clm::module().prngLock);
}

void ReleasePRNGSyncObj(void)
{
    clmReleaseSyncObject(&clm::module().prngLock);
}

void AcquirePrecompValuesSyncObj(void)
{
    clmAcquireSyncObject(&clm::module().precompLock);
}

void ReleasePrecompValuesSyncObj(void)
{
    clmReleaseSyncObject(&clm::module().precompLock);
}

int AddElement2ObjList(void* object, clmObjFreeFunction freeFunction)
{
    auto& m = clm::module();
    auto* entry = static_cast<clmObjListEntry*>(clmMalloc(sizeof(clmObjListEntry)));
    if (!entry)
        return OMCLM_ERR_NO_MEMORY;
    entry->object = object;
    entry->freeFunction = freeFunction;
    clmAcquireSyncObject(&m.objListLock);
    if (!m.objList) {
        clmReleaseSyncObject(&m.objListLock);
        omclm_free(entry);
        return OMCLM_ERR_INTERNAL;
    }
    size_t bucket = bucketOf(object);
    entry->next = m.objList[bucket];
    m.objList[bucket] = entry;
    clmReleaseSyncObject(&m.objListLock);
    return OMCLM_SUCCESS;
}

int RemoveElementFromObjList(const void* object)
{
    auto& m = clm::module();
    if (!object)
        return OMCLM_ERR_INTERNAL;
    // Without a module there are no locks to take and nothing registered.
    if (m.state.load() == OMCLM_STATE_UNINITIALIZED)
        return OMCLM_ERR_INTERNAL;
    clmAcquireSyncObject(&m.objListLock);
    if (!m.objList) {
        clmReleaseSyncObject(&m.objListLock);
        return OMCLM_ERR_INTERNAL;
    }
    clmObjListEntry** link = &m.objList[bucketOf(object)];
    while (*link && (*link)->object != object)
        link = &(*link)->next;
    clmObjListEntry* entry = *link;
    if (entry)
        *link = entry->next;
    clmReleaseSyncObject(&m.objListLock);
    if (!entry)
        return OMCLM_ERR_RANGE;
    omclm_free(entry);
    return OMCLM_SUCCESS;
}

clmObjListEntry* clmLocateAllocatedObject(const void* object, OmclmCallerRef)
{
    auto& m = clm::module();
    if (!object || m.state.load() == OMCLM_STATE_UNINITIALIZED)
        return nullptr;
    clmAcquireSyncObject(&m.objListLock);
    clmObjListEntry* entry = nullptr;
    if (m.objList) {
        entry = m.objList[bucketOf(object)];
        while (entry && entry->object != object)
            entry = entry->next;
    }
    clmReleaseSyncObject(&m.objListLock);
    return entry;
}

int clmFreeObjList(void)
{
    auto& m = clm::module();
    clmAcquireSyncObject(&m.objListLock);
    if (!m.objList) {
        clmReleaseSyncObject(&m.objListLock);
        return OMCLM_SUCCESS;
    }
    bool forgotten = false;
    for (size_t bucket = 0; bucket < CLM_OBJLIST_BUCKETS; ++bucket) {
        while (clmObjListEntry* head = m.objList[bucket]) {
            forgotten = true;
            // The free function normally unregisters its object itself (the
            // lock is recursive); an entry it left behind is unlinked here so
            // the sweep always ends.
            head->freeFunction(head->object, nullptr);
            if (m.objList[bucket] == head) {
                m.objList[bucket] = head->next;
                omclm_free(head);
            }
        }
    }
    clmSecureZero(m.objList, CLM_OBJLIST_BUCKETS * sizeof(clmObjListEntry*));
    omclm_free(m.objList);
    m.objList = nullptr;
    clmReleaseSyncObject(&m.objListLock);
    return forgotten ? OMCLM_ERR_FORGOTTEN_OBJECTS : OMCLM_SUCCESS;
}

} // extern "C"
