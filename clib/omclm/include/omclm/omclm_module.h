/* The crypto module's lifecycle, its error texts and the memory and buffer
 * routines that every other part of the module uses.
 *
 * The module is initialised once per process (omclm_InitializeModule runs
 * the power-up self-tests before it serves anything) and cleaned up with
 * omclm_CleanupAtExit, which frees every object the callers forgot and then
 * reports 1018. States: 0 uninitialised, 1 self-test, 2 operational,
 * 3 shutting down, 4 error (latched by a failed run-time test until
 * cleanup). */
#ifndef OMCLM_MODULE_H
#define OMCLM_MODULE_H

#include "omclm/omclm_types.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or 1009 when the module is not in state 0 (a second initialisation,
 * also one in the error state); a failed initialisation undoes itself and
 * returns the failing code (1010, 1007, a self-test code). */
int omclm_InitializeModule(int runSelfTests, int deepPoll);
int omclm_InitializeModule_internal(int runSelfTests, int deepPoll);

/* 0, 1018 when forgotten objects were swept, 1017 in state 0 or 3. */
int omclm_CleanupAtExit(void);
int omclm_CleanupAtExit_internal(void);

/* Unchecked reads of the module state and of the latched error code. */
int omclm_GetModuleStatus(OmclmCallerRef callerRef);
int omclm_GetErrorCode(OmclmCallerRef callerRef);

/* A constant text for every code; "Unknown error" for codes without one. */
const char* omclm_ErrorString(unsigned code);

/* Memory for buffers that may hold secrets. omclm_realloc returns p when
 * oldLen equals newLen; otherwise a new block (null when the allocation
 * failed) with min(oldLen, newLen) bytes copied when keep is 1; the old
 * block is cleared and released in every case. */
void omclm_free(void* p);
void* omclm_realloc(void* p, unsigned oldLen, unsigned newLen, int keep);

/* Overwrites len bytes at p `passes` times with a SHA-1 based stream seeded
 * from seed (or from the time of day). 0, or 1007 when no hash context could
 * be had, in which case the bytes were cleared with zeros. */
int omclm_OverwriteMemory(void* p, unsigned len, int passes, const void* seed, unsigned seedLen);

/* Copies the time-of-day record into dst, last byte first, at most 16 and at
 * most len bytes. 0, or 1002 for a null dst or a zero len. */
int omclm_timeseed(char* dst, unsigned long len);

/* Closes a dynamically loaded library; the platform's result. */
int omclm_lib_close(void* handle);

/* out[i] = a[i] ^ b[i]; out may be a or b. */
void XorTwoBuffers(const unsigned char* a, const unsigned char* b, unsigned char* out, unsigned len);
/* Adds 1 (or the 32-bit n) to the len-byte big-endian number in buf; the
 * carry wraps at the first byte. Null buf or len <= 0 does nothing. */
void Add1ToBuffer(unsigned char* buf, long len);
void AddNToBuffer(unsigned char* buf, unsigned n, long len);

#ifdef __cplusplus
}
#endif

#endif
