/* The signed-manifest library's C interface: the verification context that
 * every manifest check runs in.
 *
 * A context holds the log sink and the two store roots: the global store
 * (KORA_GLOBAL, ignored in a set-id program, else
 * "/usr/local/ombrix/var/kora2") with the trusted ACL
 * entries, and the per-user home store ("$HOME/.ombrix/kora2"). Strings are
 * UTF-8 unless the name ends in _wchar. No call throws; every result is a
 * Kora2ErrorEnum code, and codes of the crypto module (1001 and up) pass
 * through unchanged. The crypto module is initialised by the caller before
 * kora2_create. A context is used by one thread at a time, and the store
 * roots are also kept process-wide, so contexts with different roots must
 * not run at the same time. */
#ifndef KORA2_KORA2_H
#define KORA2_KORA2_H

#include "kora2/kora2error.h"

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kora2ContextStruct Kora2ContextStruct;

typedef enum Kora2LogLevel {
    KORA2_LOG_ERROR = 6,
    KORA2_LOG_INFO = 10,
    KORA2_LOG_DEBUG = 13
} Kora2LogLevel;

/* (level, reporting unit, line, function text, message, user data). */
typedef void (*Kora2LogCallback)(Kora2LogLevel level, const char* unit, int line, const char* function,
                                 const char* message, void* user);

/* A new context with the default store roots; *err (may be null) is 0, or
 * 3 when it cannot be allocated (the result is then null). */
Kora2ContextStruct* kora2_create(int* err);
void kora2_destroy(Kora2ContextStruct* context);
/* A null callback silences the library. */
void kora2_set_log_callback(Kora2ContextStruct* context, Kora2LogCallback callback, void* user);
/* NULL restores the default root. A path of 1025 characters or more leaves
 * the root empty. Return 0. */
int kora2_set_global_directory(Kora2ContextStruct* context, const char* directory);
int kora2_set_global_directory_wchar(Kora2ContextStruct* context, const wchar_t* directory);
int kora2_set_home_directory(Kora2ContextStruct* context, const char* directory);
int kora2_set_home_directory_wchar(Kora2ContextStruct* context, const wchar_t* directory);
/* The text of a code 0..77; "KORA_UNKNOWN_ERROR" for any other. */
const char* kora2_error_string(int code);

#ifdef __cplusplus
}
#endif

#endif
