/* Verifying a downloaded update directory against its signed manifest.
 *
 * Order of use: kora2_create -> kora2_manifest_context_create (update
 * directory, manifest path, authorisation tag text) -> kora2_ignore_filename
 * (the manifest's own name) -> kora2_set_extra_acl_directory (optional) ->
 * kora2_verify_manifest -> kora2_manifest_context_destroy -> kora2_destroy.
 * A manifest context belongs to one verification context, is used by one
 * thread at a time and must be destroyed before its verification context.
 * Strings are UTF-8; results are Kora2ErrorEnum codes (0 = verified). */
#ifndef KORA2_KORA2MANIFEST_H
#define KORA2_KORA2MANIFEST_H

#include "kora2/kora2.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kora2ManifestStruct Kora2ManifestStruct;

/* NULL with *err (must not be null) 2 for a null directory or manifest
 * path, 3 when out of memory, 2 for a null tag or the parse error of a
 * malformed tag; else a new context and *err 0. */
Kora2ManifestStruct* kora2_manifest_context_create(Kora2ContextStruct* context, const char* directory,
                                                   const char* manifestPath, const char* authTag, int* err);
void kora2_manifest_context_destroy(Kora2ManifestStruct* manifest);
/* A name relative to the update directory ("a/b" reaches into a
 * subdirectory) that is neither hashed nor reported as extra; NULL empties
 * the list. Returns 0. */
int kora2_ignore_filename(Kora2ManifestStruct* manifest, const char* name);
/* A directory of further trusted "*.acl" entries for every manifest context
 * of the same verification context. Returns 0. */
int kora2_set_extra_acl_directory(Kora2ManifestStruct* manifest, const char* directory);
/* Reads the manifest file again and checks signatures, validity,
 * revocation, authorisation and every listed file. The validity window is
 * given in seconds since 1970 (0: not given; both 0: the time of signing).
 * The telemetry text of the run is copied into the verification context. */
int kora2_verify_manifest(Kora2ManifestStruct* manifest, int64_t notBefore, int64_t notAfter);

#ifdef __cplusplus
}
#endif

#endif
