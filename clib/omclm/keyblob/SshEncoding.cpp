// The SSH wire encodings: strings, SSH-2 mpints (RFC 4251: a byte count and
// the two's-complement value) and the bit-count mpints of the SSH key file.
#include "clib/omclm/keyblob/clmKeyBlob.h"

#include <cstring>

using namespace clm::blob;

namespace {

// The common gate of both mpint encoders. Zero passes, a negative value is refused as unsupported,
// and the marker is tested before the number is used in arithmetic.
int checkNumber(const OmclmBigInt* n, unsigned char** out, unsigned* outLength)
{
    if (!n || !out || !outLength)
        return OMCLM_ERR_RANGE;
    if (n->marker != OMCLM_BIGINT_MARKER)
        return OMCLM_ERR_CORRUPTED;
    int sign = 0;
    const int result = omclm_BigIntCmpUInt(n, 0, &sign);
    if (result != OMCLM_SUCCESS)
        return result;
    return sign < 0 ? OMCLM_ERR_UNSUPPORTED : OMCLM_SUCCESS;
}

} // namespace

extern "C" {

// Refuses empty data. The upper limit is the largest length for which length + 4 still fits in 32
// bits. The result is allocated and belongs to the caller.
int SSHEncodeString(const void* data, unsigned length, unsigned char** out, unsigned* outLength)
{
    if (!data || length == 0 || !out || !outLength || length > 0xFFFFFFFBu)
        return OMCLM_ERR_RANGE;
    auto* buffer = static_cast<unsigned char*>(clmMalloc(length + 4u));
    if (!buffer)
        return OMCLM_ERR_NO_MEMORY;
    putBe32(buffer, length);
    std::memcpy(buffer + 4, data, length);
    *out = buffer;
    *outLength = length + 4;
    return OMCLM_SUCCESS;
}

int SSHDecodeString(const unsigned char* buffer, unsigned available, unsigned char** out, unsigned* outLength,
                    unsigned* consumedOut)
{
    if (!buffer || available < 4 || !out || !outLength)
        return OMCLM_ERR_RANGE;
    const uint32_t length = be32(buffer);
    // Cannot wrap, since at least four bytes are available; it also guarantees that length + 4
    // below does not overflow.
    if (length > available - 4)
        return OMCLM_ERR_DECODING;
    unsigned char* copy = handOut(buffer + 4, length);
    if (!copy)
        return OMCLM_ERR_NO_MEMORY;
    *out = copy;
    *outLength = length;
    // Prefix included, so a caller can add it to its position: 11 for "ssh-rsa". It may be null,
    // and no output is written on failure.
    if (consumedOut)
        *consumedOut = length + 4;
    return OMCLM_SUCCESS;
}

int SSHv2EncodeBigInteger(const OmclmBigInt* n, unsigned char** out, unsigned* outLength)
{
    int result = checkNumber(n, out, outLength);
    if (result != OMCLM_SUCCESS)
        return result;
    uint32_t size = omclm_BigIntGetBufferSize(n, 1, 1);
    // The size call reports failure through this value, which must not reach the allocation.
    if (size == 0xFFFFFFFFu)
        return OMCLM_ERR_MP_INTERNAL;
    auto* buffer = static_cast<unsigned char*>(clmMalloc(size));
    if (!buffer)
        return OMCLM_ERR_NO_MEMORY;
    // The size goes in as the buffer's capacity and comes back as the bytes written, which is the
    // length reported to the caller.
    result = omclm_BigIntExport(n, buffer, &size, 0, 1);
    if (result != OMCLM_SUCCESS) {
        omclm_free(buffer);
        return result;
    }
    *out = buffer;
    *outLength = size;
    return OMCLM_SUCCESS;
}

// Writes the bit count, then the value in as few bytes as hold it. 65537 has 17 bits, so (17 + 7)
// / 8 = 3 bytes follow and the result is 7 bytes long.
int SSHv1EncodeBigInteger(const OmclmBigInt* n, unsigned char** out, unsigned* outLength)
{
    int result = checkNumber(n, out, outLength);
    if (result != OMCLM_SUCCESS)
        return result;
    uint32_t bits = 0;
    // A number without digits is not measured; it keeps a bit count of zero and encodes as four
    // zero bytes.
    if (n->length != 0) {
        result = bitsOf(n, &bits);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    const uint32_t bytes = (bits + 7) / 8;
    auto* buffer = static_cast<unsigned char*>(clmMalloc(4 + bytes));
    if (!buffer)
        return OMCLM_ERR_NO_MEMORY;
    putBe32(buffer, bits);
    uint32_t size = bytes;
    // With no value bytes there is nothing to convert, and the bit count alone is the encoding.
    if (bytes != 0) {
        result = omclm_BigIntToBuffer(n, buffer + 4, &size, nullptr, 0, 0, 1);
        if (result != OMCLM_SUCCESS) {
            omclm_free(buffer);
            return result;
        }
    }
    *out = buffer;
    *outLength = 4 + bytes;
    return OMCLM_SUCCESS;
}

} // extern "C"
