// The crypto library's DER decoder over the elements the key formats read:
// each decoder takes the input as one element, never reads past it (the
// input lies in a buffer of its exact size), and what decodes as a
// SEQUENCE splits into elements that lie inside it; an OCTET STRING that
// decodes holds the input's own content bytes and (unless empty, which the
// encoder refuses) encodes back to them.
//
// Links: omclm
#include "fuzz/support/FuzzInput.h"
#include "omclm/omclm.h"
#include "omclm/omclm_der.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string encoded(DEREncoding* encoding)
{
    OMVPN_FUZZ_CHECK(encoding != nullptr);
    std::string bytes(reinterpret_cast<const char*>(encoding->data), encoding->length);
    DER_FreeDEREncoding(encoding);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char* p = bytes.data();
    const unsigned length = static_cast<unsigned>(bytes.size());
    const std::string whole(bytes.begin(), bytes.end());

    DERDecoding* list = nullptr;
    unsigned contentLength = 0;
    if (DER_DecodeSequence(p, length, &list, &contentLength) == 0) {
        OMVPN_FUZZ_CHECK(list != nullptr);
        OMVPN_FUZZ_CHECK(contentLength <= length);
        uint64_t total = 0;
        for (uint32_t i = 0; i < list->count; ++i)
            total += list->lengths[i];
        OMVPN_FUZZ_CHECK(total <= contentLength);
        DER_FreeDERDecoding(list);
    }

    int small = 0;
    DER_DecodeInteger(p, length, &small);

    unsigned char* octets = nullptr;
    unsigned octetLength = 0;
    if (DER_DecodeOctetString(p, length, &octets, &octetLength) == 0) {
        OMVPN_FUZZ_CHECK(octetLength < length);
        // The content is the input's, right after the tag and a length of
        // at most five bytes (the decoder also takes lengths in more bytes
        // than they need, which the encoder never writes).
        if (octetLength > 0) {
            const std::string content(reinterpret_cast<const char*>(octets), octetLength);
            OMVPN_FUZZ_CHECK(whole.find(content) <= 6);
            DEREncoding* again = nullptr;
            OMVPN_FUZZ_CHECK(DER_EncodeOctetString(&again, octets, octetLength) == 0);
            const std::string back = encoded(again);
            OMVPN_FUZZ_CHECK(back.compare(back.size() - octetLength, octetLength, content) == 0);
        }
        omclm_free(octets);
    }

    unsigned char* bits = nullptr;
    unsigned bitCount = 0;
    if (DER_DecodeBitString(p, length, &bits, &bitCount) == 0) {
        OMVPN_FUZZ_CHECK(bitCount / 8 < length);
        omclm_free(bits);
    }

    unsigned* arcs = nullptr;
    unsigned arcCount = 0;
    if (DER_DecodeOID(p, length, &arcs, &arcCount, nullptr) == 0) {
        OMVPN_FUZZ_CHECK(arcCount <= length);
        omclm_free(arcs);
    }

    OmclmBigInt* n = omclm_BigIntAllocate();
    OMVPN_FUZZ_CHECK(n != nullptr);
    DER_DecodeBigInteger(p, length, n);
    omclm_BigIntFree(n);
    return 0;
}
