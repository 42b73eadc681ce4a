/* Result codes and the types every part of the crypto module shares.
 *
 * Every call returns a 32-bit code: 0 for success, otherwise one of the codes
 * below (omclm_ErrorString gives their texts). Calls check their pointers
 * (1001) and zero sizes (1002) first, then algorithm identifiers (1003), then
 * the module state (1017). A call given no output buffer answers 1070 with
 * the needed length; one given a buffer that is too small answers 1004 with
 * the needed length.
 *
 * callerRef: the trailing opaque argument of calls that may allocate, hash,
 * draw random numbers or run long. The module passes it on and never reads
 * it. */
#ifndef OMCLM_TYPES_H
#define OMCLM_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* OmclmCallerRef;

enum {
    OMCLM_SUCCESS = 0,
    OMCLM_ERR_NULL_POINTER = 1001,
    OMCLM_ERR_ZERO_INPUT = 1002,
    OMCLM_ERR_UNSUPPORTED = 1003,
    OMCLM_ERR_SIZE = 1004,
    OMCLM_ERR_KEY_SIZE = 1005,
    OMCLM_ERR_UNKNOWN_MODE = 1006,
    OMCLM_ERR_NO_MEMORY = 1007,
    OMCLM_ERR_BLOCK_SIZE = 1008,
    OMCLM_ERR_EXISTS = 1009,
    OMCLM_ERR_SYNC = 1010,
    OMCLM_ERR_INTERNAL = 1011,
    OMCLM_ERR_PRNG_NOT_SEEDED = 1012,
    OMCLM_ERR_PRNG_FAILURE = 1013,
    OMCLM_ERR_BAD_OBJECT = 1014,
    OMCLM_ERR_RANGE = 1015,
    OMCLM_ERR_INVALID_MODE = 1016,
    OMCLM_ERR_MODULE_STATE = 1017,
    OMCLM_ERR_FORGOTTEN_OBJECTS = 1018,
    OMCLM_ERR_CALLER_REF = 1019,
    OMCLM_ERR_NOT_APPROVED = 1020,
    OMCLM_ERR_CORRUPTED = 1021,
    OMCLM_ERR_KEY_USAGE = 1022,
    OMCLM_ERR_ENCODING = 1023,
    OMCLM_ERR_DECODING = 1024,
    OMCLM_ERR_INVALID_ENCODING = 1025,
    OMCLM_ERR_PARAM_TYPE = 1026,
    OMCLM_ERR_SELF_TEST_STATE = 1027,
    OMCLM_ERR_ENCRYPT = 1028,
    OMCLM_ERR_DECRYPT = 1029,
    OMCLM_ERR_CANCELLED = 1030,
    OMCLM_ERR_TIMEOUT = 1031,
    OMCLM_ERR_IN_USE = 1032,
    OMCLM_ERR_NEED_PASSPHRASE = 1033,
    OMCLM_ERR_BAD_PASSPHRASE = 1034,
    OMCLM_ERR_EXTERNAL_KEY = 1035,
    OMCLM_SIZE_REQUEST = 1070,
    OMCLM_ERR_KERNEL_CLIENTS = 1100,
    OMCLM_ERR_ST_CONTEXT_SIZE = 2001,
    OMCLM_ERR_ST_CONTEXT_INIT = 2002,
    OMCLM_ERR_ST_HASH = 2003,
    OMCLM_ERR_ST_CIPHER = 2004,
    OMCLM_ERR_ST_HMAC = 2005,
    OMCLM_ERR_ST_INTEGRITY = 2006,
    OMCLM_ERR_ST_PRNG = 2007,
    OMCLM_ERR_ST_UNAVAILABLE = 2008,
    OMCLM_ERR_ST_PAIRWISE = 2009,
    OMCLM_ERR_ST_PK_KAT = 2010,
    OMCLM_ERR_MP_DIVIDE_BY_ZERO = 3001,
    OMCLM_ERR_MP_OVERFLOW = 3002,
    OMCLM_ERR_MP_INTERNAL = 3003,
    OMCLM_ERR_MP_NO_INVERSE = 3004,
    OMCLM_ERR_MP_NO_SET_BIT = 3005,
    OMCLM_ERR_MP_UNINITIALIZED = 3007
};

/* Module states (omclm_GetModuleStatus). */
enum {
    OMCLM_STATE_UNINITIALIZED = 0,
    OMCLM_STATE_SELF_TEST = 1,
    OMCLM_STATE_OPERATIONAL = 2,
    OMCLM_STATE_SHUTTING_DOWN = 3,
    OMCLM_STATE_ERROR = 4
};

/* Hash identifiers; ids above 7 are refused with 1003. */
typedef enum OmclmHashID {
    OMCLM_HASH_SHA1 = 0,
    OMCLM_HASH_MD5 = 1,
    OMCLM_HASH_SHA256 = 2,
    OMCLM_HASH_RMD160 = 3,
    OMCLM_HASH_SHA512 = 4,
    OMCLM_HASH_SHA384 = 5,
    OMCLM_HASH_SHA512_224 = 6,
    OMCLM_HASH_SHA512_256 = 7,
    /* Keeps every 31-bit id a valid value of the type, so an unknown id
     * reaches the check that refuses it. */
    OMCLM_HASH_ID_LIMIT = 0x7FFFFFFF
} OmclmHashID;

/* Filled by omclm_HashInfo; callers clear it and set `size` first. */
typedef struct OMCLMHashInfo {
    uint32_t size;
    char name[16];
    uint32_t approved;
    uint32_t digestSize;
    uint32_t blockSize;
} OMCLMHashInfo;

typedef struct OMCLMHashContextData OMCLMHashContextData;
typedef struct OMCLMHMACContextData OMCLMHMACContextData;

#ifdef __cplusplus
}
#endif

#endif
