/* The module frame as the other parts of the crypto module see it: the API
 * bracket every public operation runs, the fatal-error latch, the locks, the
 * object list and the object header conventions.
 *
 * Objects (hash, HMAC, cipher and key contexts) are one heap block each: a
 * header with a magic number that tells the kind, then the algorithm's own
 * context. A created object is registered in the object list with its free
 * function before its handle is given out; the matching free call
 * unregisters it, wipes the whole block and releases it. Cleanup sweeps what
 * the callers forgot. */
#ifndef OMCLM_FRAME_CLMMODULE_H
#define OMCLM_FRAME_CLMMODULE_H

#include "omclm/omclm_module.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CLM_MAGIC_HASH = 0x69F91185u,
    CLM_MAGIC_HMAC = 0x7565AD2Eu,
    CLM_MAGIC_CIPHER = 0x6CD26319u,
    CLM_MAGIC_PRIVATE_KEY = 0xB613290Au,
    CLM_MAGIC_PUBLIC_KEY = 0xD8A9E39Fu
};

enum { CLM_OBJLIST_BUCKETS = 997 };

/* The first fields of every object block. */
typedef struct clmObjectHeader {
    uint32_t magic;
    uint32_t methodIndex;
    uint32_t totalSize;
    void* algContext;
} clmObjectHeader;

typedef int (*clmObjFreeFunction)(void* object, OmclmCallerRef callerRef);

typedef struct clmObjListEntry {
    struct clmObjListEntry* next;
    void* object;
    clmObjFreeFunction freeFunction;
} clmObjListEntry;

typedef struct clmSyncObject {
    pthread_mutex_t mutex;
    pthread_mutexattr_t attr;
} clmSyncObject;

/* Recursive locks. clmCreateSyncObject returns 1, or 0 when the platform
 * refused the mutex. */
int clmCreateSyncObject(clmSyncObject* lock);
void clmDeleteSyncObject(clmSyncObject* lock);
void clmAcquireSyncObject(clmSyncObject* lock);
void clmReleaseSyncObject(clmSyncObject* lock);
void AcquirePRNGSyncObj(void);
void ReleasePRNGSyncObj(void);
void AcquirePrecompValuesSyncObj(void);
void ReleasePrecompValuesSyncObj(void);

/* 0 or a refusal: 1017 when the module cannot serve. needsOperational 1 for
 * operating calls (states 1 and 2 pass; a call arriving during another
 * thread's initialisation waits for it), 0 for free calls (every state but 0
 * passes). */
int clmAPIEntryCheck(int nonApproved, int needsOperational, int reserved, OmclmCallerRef callerRef);
/* result, except that 0 becomes 1017 when the module fell into its error
 * state during the call. */
int clmAPIExitCheck(int result);
/* Latches the module into the error state with `code` until cleanup. */
void clmSetFatalError(int code, OmclmCallerRef callerRef);
unsigned GetRSABlindingFlags(unsigned* out);

int AddElement2ObjList(void* object, clmObjFreeFunction freeFunction);
/* 0; 1011 for a null object (or no list); 1015 when it is not registered. */
int RemoveElementFromObjList(const void* object);
clmObjListEntry* clmLocateAllocatedObject(const void* object, OmclmCallerRef callerRef);
/* Frees every registered object; 1018 when there was any, else 0. */
int clmFreeObjList(void);

/* Runs the known-answer tests of the algorithms the module holds; the first
 * failure's code, else 0. */
int PowerUpAlgorithmsTesting(OmclmCallerRef callerRef);

#ifdef __cplusplus
}
#endif

#endif
