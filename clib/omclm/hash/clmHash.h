// The hash method table and the hash-context object, as the module's other
// parts (HMAC, the self-tests) see them.
#pragma once

#include "clib/omclm/frame/clmModule.h"
#include "omclm/omclm_hash.h"

struct OMCLMHashContextData {
    clmObjectHeader header; // magic CLM_MAGIC_HASH, method-table row, block size, algorithm context
};

namespace clm {

struct HashMethod {
    OmclmHashID id;
    int notApproved;
    unsigned (*contextSize)();
    int (*init)(void* context);
    int (*update)(void* context, const char* data, unsigned len);
    int (*final)(void* context, unsigned char* digest);
    int (*info)(OMCLMHashInfo* info);
};

// The row of a hash id, or null for an id above 7.
const HashMethod* hashMethod(OmclmHashID id);

} // namespace clm

extern "C" {
// Seam for tests: every digest of the hash id comes out with its first
// bit flipped, as a broken implementation would give; -1 mends it.
void clmHashSetBrokenForTest(int id);
}
