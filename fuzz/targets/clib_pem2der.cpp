// The C library's PEM-to-DER reader, walked as the TLS layer walks a trust
// file: certificate after certificate until the end or an error. Each body
// is decoded Base64 and so shorter than the text it came from, and a text
// holds no more certificates than it has begin markers.
//
// Links: omclib
#include "fuzz/support/FuzzInput.h"
#include "om/omerror.h"
#include "om/ommemory.h"
#include "om/ompem2der.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int error = 0;
    om_pem2der* pem = om_pem2der_create(text.data(), text.size(), &error);
    if (!pem)
        return 0;
    size_t markers = 0;
    for (size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++markers;
    size_t count = 0;
    for (;;) {
        unsigned char* der = nullptr;
        size_t length = 0;
        const int result = om_pem2der_next(pem, &der, &length);
        if (result != OM_ERROR_NONE) {
            OMVPN_FUZZ_CHECK(der == nullptr);
            break;
        }
        OMVPN_FUZZ_CHECK(length < size);
        om_free(der);
        ++count;
        OMVPN_FUZZ_CHECK(count <= markers);
    }
    om_pem2der_destroy(pem);
    return 0;
}
