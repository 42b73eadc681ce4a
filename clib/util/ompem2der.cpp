// Walks the certificates of a PEM text and hands out each body decoded from
// Base64. Text outside the markers is ignored.
#define OM_ASSERT_SOURCE "util/ompem2der"
#define OM_LOG_SOURCE "util/ompem2der"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/ompem2der.h"
#include "om/omsysutil.h"
#include "om/omutil.h"

#include <cstring>

namespace {

// An array rather than a pointer, so that sizeof less the NUL gives the marker's length at compile
// time.
const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";

} // namespace

struct om_pem2der {
    char* text; // from the first begin marker to the end
    size_t length;
    // Offset into text where the next search starts; it moves only after a certificate has been
    // decoded.
    size_t position;
};

extern "C" {

// Fails with OM_ERROR_NOT_FOUND when there is no begin marker; a missing end marker is left for
// om_pem2der_next to report. errorptr may be NULL.
om_pem2der* om_pem2der_create(const char* pembuffer, size_t pembuflen, int* errorptr)
{
    OM_ASSERT(pembuffer != NULL);
    if (errorptr)
        *errorptr = OM_ERROR_NONE;
    const void* begin = OMsysutil::om_memmem(pembuffer, pembuflen, kBegin, sizeof kBegin - 1);
    if (!begin) {
        OM_LOG(OM_LOG_DEBUG, "the buffer is not in PEM format");
        if (errorptr)
            *errorptr = OM_ERROR_NOT_FOUND;
        return nullptr;
    }
    auto* context = static_cast<om_pem2der*>(om_cmalloc(sizeof(om_pem2der)));
    if (!context) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for PEM to DER conversion context");
        if (errorptr)
            *errorptr = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    // Drops whatever precedes the first marker: with 1000 bytes and the marker at offset 40, 960
    // are kept.
    context->length = pembuflen - static_cast<size_t>(static_cast<const char*>(begin) - pembuffer);
    context->text = static_cast<char*>(om_memdup(begin, context->length));
    if (!context->text) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the PEM certificate buffer");
        om_free(context);
        if (errorptr)
            *errorptr = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    return context;
}

// Returns the next certificate, OM_ERROR_END_OF_FILE when no begin marker is left,
// OM_ERROR_INCOMPLETE when the end marker is missing, or the decoder's error. An error leaves the
// position unchanged, so a further call starts at the same certificate and does not skip it. The
// context keeps no pointer to the decoded buffer, so om_pem2der_destroy does not release it.
int om_pem2der_next(om_pem2der* context, unsigned char** bufferptr, size_t* buflenptr)
{
    OM_ASSERT(context != NULL);
    OM_ASSERT(bufferptr != NULL);
    OM_ASSERT(buflenptr != NULL);
    *bufferptr = nullptr;
    *buflenptr = 0;
    if (context->position >= context->length)
        return OM_ERROR_END_OF_FILE;
    const char* rest = context->text + context->position;
    const size_t restLength = context->length - context->position;
    const auto* begin = static_cast<const char*>(OMsysutil::om_memmem(rest, restLength, kBegin, sizeof kBegin - 1));
    if (!begin)
        return OM_ERROR_END_OF_FILE;
    const char* body = begin + sizeof kBegin - 1;
    // Bytes left after the begin marker, so that the search for the end marker stays inside the
    // copied text.
    const size_t bodyRoom = restLength - static_cast<size_t>(body - rest);
    const auto* end = static_cast<const char*>(OMsysutil::om_memmem(body, bodyRoom, kEnd, sizeof kEnd - 1));
    if (!end)
        return OM_ERROR_INCOMPLETE;
    const int result = om_base64_decode(bufferptr, buflenptr, body, static_cast<size_t>(end - body));
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to decode certificate, error %d (%s)", result, om_error_string(result));
        return result;
    }
    context->position = static_cast<size_t>(end + sizeof kEnd - 1 - context->text);
    return OM_ERROR_NONE;
}

void om_pem2der_destroy(om_pem2der* context)
{
    OM_ASSERT(context != NULL);
    om_free(context->text);
    om_free(context);
}

} // extern "C"
