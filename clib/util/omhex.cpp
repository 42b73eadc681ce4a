// Bytes to lower-case hexadecimal text and back.
#define OM_ASSERT_SOURCE "util/omhex"
#define OM_LOG_SOURCE "util/omhex"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omsysutil.h"
#include "om/omutil.h"

#include <cstring>

namespace {

// Value 0 to 15 of a hex digit in either case, or -1 for anything else; om_hex2bin refuses text on
// the negative result.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" {

char* om_bin2hex(const void* buf, size_t length)
{
    OM_ASSERT(buf != NULL);
    // The largest length for which 2 * length + 1 still fits: were size_t 8 bits wide, the limit
    // would be 127 and the size 255.
    if (length > (static_cast<size_t>(-1) - 1) / 2) {
        OM_LOG(OM_LOG_ERROR, "size is too high for a size_t");
        return nullptr;
    }
    auto* text = static_cast<char*>(om_malloc(2 * length + 1));
    if (!text) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for conversion result");
        return nullptr;
    }
    return OMsysutil::om_binhex(text, buf, length);
}

// Both outputs are cleared first and set only on success; the caller then owns the buffer.
int om_hex2bin(const char* hexstring, unsigned char** destptr, size_t* destlenptr)
{
    OM_ASSERT(hexstring != NULL);
    OM_ASSERT(destptr != NULL);
    OM_ASSERT(destlenptr != NULL);
    *destptr = nullptr;
    *destlenptr = 0;
    const size_t length = std::strlen(hexstring);
    if (length % 2 != 0)
        return OM_ERROR_INCOMPLETE;
    // Every digit is checked before allocating, so the decoding loop never meets -1 and a refusal
    // has nothing to free.
    for (size_t i = 0; i < length; ++i)
        if (digitValue(hexstring[i]) < 0)
            return OM_ERROR_OUT_OF_RANGE;
    // The extra byte keeps the size above zero for empty text, which succeeds with a buffer and
    // length 0.
    auto* bytes = static_cast<unsigned char*>(om_malloc(length / 2 + 1));
    if (!bytes) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for binary buffer (%lu bytes)",
               static_cast<unsigned long>(length / 2 + 1));
        return OM_ERROR_NO_MEMORY;
    }
    // The high digit comes first: "4f" gives 4 << 4 | 15, which is 79.
    for (size_t i = 0; i < length / 2; ++i)
        bytes[i] = static_cast<unsigned char>((digitValue(hexstring[2 * i]) << 4) | digitValue(hexstring[2 * i + 1]));
    bytes[length / 2] = 0;
    *destptr = bytes;
    *destlenptr = length / 2;
    return OM_ERROR_NONE;
}

} // extern "C"
