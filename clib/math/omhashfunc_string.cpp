// The string hash of the tables: 8-byte chunks read most significant byte
// first, each folded in after rotating the hash left by 5 bits. The pass
// that meets the terminator ends it, so a string whose length is a multiple
// of 8 takes one more, empty, pass.
#define OM_ASSERT_SOURCE "math/omhashfunc_string"
#include "cruntime/util/omassert.h"
#include "om/omhash.h"

extern "C" uint64_t om_hashfunc_string(const char* string)
{
    OM_ASSERT(string != NULL);
    const auto* bytes = reinterpret_cast<const unsigned char*>(string);
    uint64_t hash = 0;
    for (;;) {
        uint64_t chunk = 0;
        bool ended = false;
        for (int i = 0; i < 8; ++i) {
            if (*bytes == 0) {
                ended = true;
                break;
            }
            chunk = (chunk << 8) | *bytes++;
        }
        hash = chunk ^ ((hash << 5) | (hash >> 59));
        if (ended)
            return hash;
    }
}
