// Big integers to and from byte strings: big- or little-endian, magnitude or
// two's complement, with an optional 4-byte count of the bytes (or bits)
// that follow, fixed-size output and size queries.
#include "clib/omclm/bigint/clmBigInt.h"

#include <cstring>

using namespace clm::bigint;

namespace {

// Turns byte strings into big integers and back. The exported conversions choose magnitude or
// two's complement and pass on to readBuffer or writeBuffer, which number bytes from the least
// significant end so that endianness matters only in the final index. payloadBytes decides the
// length for both writing and size queries, so the two agree. The size argument goes both ways: it
// gives the input or room available and usually comes back as the bytes used or needed.
constexpr uint64_t kMaxPayload = 0x7FFFFFFFu; // byte counts stay below 2^31

uint8_t byteOf(const OmclmBigInt* n, uint64_t i)
{
    return static_cast<uint8_t>(n->digits[i / 8] >> (8 * (i % 8)));
}

// A top digit of 0x1FF has 9 significant bits and so takes 2 bytes; with one digit below it the
// total is 10.
uint64_t significantBytes(const OmclmBigInt* n)
{
    if (n->length == 0)
        return 0;
    return 8 * uint64_t(n->length - 1) + (64 - __builtin_clzll(n->digits[n->length - 1]) + 7) / 8;
}

// The payload bytes of the output rules; 0 for zero with a prefix.
uint64_t payloadBytes(const OmclmBigInt* n, bool twosComplement, bool prefix)
{
    const uint64_t nb = significantBytes(n);
    // Zero still takes one byte unless a count of 0 can express it.
    if (nb == 0)
        return prefix ? 0 : 1;
    if (!twosComplement)
        return nb;
    // A set top bit would read as a minus sign, so 128 needs 00 80 and -129 needs FF 7F, while
    // -128 fits in 80.
    const bool topBitSet = byteOf(n, nb - 1) & 0x80;
    if (!topBitSet)
        return nb;
    // -2^(8nb-1) fits its nb bytes: 0x80 followed by zeros.
    if (n->negative && byteOf(n, nb - 1) == 0x80) {
        bool restZero = true;
        for (uint64_t i = 0; i + 1 < nb && restZero; ++i)
            restZero = byteOf(n, i) == 0;
        if (restZero)
            return nb;
    }
    return nb + 1;
}

void storeBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// prefix 0 means no count, 2 a count in bits and other values a count in bytes. Without size, the
// count alone decides how much is read, so the caller must guarantee that many bytes. Errors set a
// given size to 0.
int readBuffer(OmclmBigInt* n, const unsigned char* bytes, uint32_t* size, int negative, int littleEndian,
               int prefix, bool twosComplement)
{
    if (!n)
        return OMCLM_ERR_NULL_POINTER;
    if (!size && prefix == 0)
        return OMCLM_ERR_NULL_POINTER;
    auto fail = [size](int code) {
        if (size)
            *size = 0;
        return code;
    };
    if (!bytes) {
        // Null bytes are accepted only as an empty string without a count, which reads as zero.
        if (prefix != 0 || !size || *size != 0)
            return fail(OMCLM_ERR_NULL_POINTER);
        int result = checkObject(n);
        if (result == OMCLM_SUCCESS)
            result = setDigit(n, 0, false);
        return result == OMCLM_SUCCESS ? OMCLM_SUCCESS : fail(result);
    }
    if (size && prefix != 0 && *size < 4)
        return fail(OMCLM_ERR_SIZE);
    int result = checkObject(n);
    if (result != OMCLM_SUCCESS)
        return fail(result);

    uint64_t header = 0, payload;
    if (prefix != 0) {
        const uint32_t count = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        // A bit count is rounded up: 9 bits take 2 bytes.
        payload = prefix == 2 ? (uint64_t(count) + 7) / 8 : count;
        header = 4;
        // 64-bit: a count near 2^32 must not wrap past the size check.
        if (size && header + payload > *size)
            return fail(OMCLM_ERR_SIZE);
    } else {
        payload = *size;
    }
    if (payload > kMaxPayload)
        return fail(OMCLM_ERR_MP_INTERNAL);
    const unsigned char* p = bytes + header;
    const uint64_t digitCount = (payload + 7) / 8;
    result = ensureCapacity(n, digitCount + 1, false);
    if (result != OMCLM_SUCCESS)
        return fail(result);

    // Byte i from the least significant end.
    auto byteAt = [&](uint64_t i) -> uint8_t { return littleEndian ? p[i] : p[payload - 1 - i]; };
    // byteAt(payload - 1) is the most significant byte in either byte order; an empty payload has
    // none.
    const bool negativeTwos = twosComplement && payload > 0 && (byteAt(payload - 1) & 0x80);
    unsigned carry = 1; // -x = ~x + 1 over the payload bytes
    // The loop ORs bytes into the digits, so they must start at zero.
    std::memset(n->digits, 0, sizeof(uint64_t) * (digitCount + 1));
    for (uint64_t i = 0; i < payload; ++i) {
        unsigned value = byteAt(i);
        if (negativeTwos) {
            // For big-endian FF 7F the low byte becomes hex 80 + 1 = 81 with no carry and the high
            // byte 00, giving -129.
            value = (~value & 0xFFu) + carry;
            carry = value >> 8;
            value &= 0xFFu;
        }
        n->digits[i / 8] |= uint64_t(value) << (8 * (i % 8));
    }
    n->length = static_cast<uint32_t>(digitCount);
    n->negative = (negativeTwos || (!twosComplement && negative)) ? 1 : 0;
    result = BigIntK_VerifyLength(n);
    if (result != OMCLM_SUCCESS)
        return fail(result);
    // Reports the bytes consumed, including the count, so a caller can find what follows.
    if (size)
        *size = static_cast<uint32_t>(header + payload);
    return OMCLM_SUCCESS;
}

int writeBuffer(const OmclmBigInt* n, unsigned char* out, uint32_t* size, int* sign, int littleEndian, int prefix,
                bool fixedSize, bool twosComplement)
{
    // A null out is a size query and must come with size 0. At least one byte is always needed, so
    // such a call returns at the size check below, and out is not null after it.
    if (!n || !size || (!out && *size != 0))
        return OMCLM_ERR_NULL_POINTER;
    int result = checkOperand(n);
    if (result != OMCLM_SUCCESS)
        return result;
    if (prefix != 0 && fixedSize)
        return OMCLM_ERR_RANGE;
    const uint64_t payload = payloadBytes(n, twosComplement, prefix != 0);
    const uint64_t header = prefix != 0 ? 4 : 0;
    const uint64_t needed = header + payload;
    const uint64_t count = prefix == 2 ? payload * 8 : payload;
    if (needed > UINT32_MAX || count > UINT32_MAX)
        return OMCLM_ERR_MP_INTERNAL;
    if (*size < needed) {
        *size = static_cast<uint32_t>(needed);
        return out ? OMCLM_ERR_SIZE : OMCLM_SIZE_REQUEST;
    }
    std::memset(out, 0, (twosComplement || fixedSize) ? *size : needed);
    if (prefix != 0)
        storeBe32(out, static_cast<uint32_t>(count));

    // Big-endian output is right-aligned in a fixed-size buffer.
    unsigned char* p = out + header;
    // In a 4-byte fixed buffer 0x1234 becomes 00 00 12 34, or 34 12 00 00 in little-endian order.
    const uint64_t span = fixedSize ? *size : payload;
    const uint64_t nb = significantBytes(n);
    const bool negate = twosComplement && n->negative;
    unsigned carry = 1;
    for (uint64_t i = 0; i < payload; ++i) {
        // Beyond nb lies the single byte of a zero or the added sign byte; negation turns the
        // latter into FF.
        unsigned value = i < nb ? byteOf(n, i) : 0;
        if (negate) {
            value = (~value & 0xFFu) + carry;
            carry = value >> 8;
            value &= 0xFFu;
        }
        p[littleEndian ? i : span - 1 - i] = static_cast<unsigned char>(value);
    }
    if (sign)
        *sign = n->negative;
    if (!fixedSize)
        *size = static_cast<uint32_t>(needed);
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int omclm_BigIntFromBuffer(OmclmBigInt* n, const unsigned char* bytes, uint32_t* size, int negative,
                           int littleEndian, int prefix)
{
    return readBuffer(n, bytes, size, negative, littleEndian, prefix, false);
}

int omclm_BigIntImport(OmclmBigInt* n, const unsigned char* bytes, uint32_t* size, int littleEndian, int prefix)
{
    return readBuffer(n, bytes, size, 0, littleEndian, prefix, true);
}

int omclm_BigIntToBuffer(const OmclmBigInt* n, unsigned char* out, uint32_t* size, int* sign, int littleEndian,
                         int prefix, int fixedSize)
{
    return writeBuffer(n, out, size, sign, littleEndian, prefix, fixedSize != 0, false);
}

int omclm_BigIntExport(const OmclmBigInt* n, unsigned char* out, uint32_t* size, int littleEndian, int prefix)
{
    return writeBuffer(n, out, size, nullptr, littleEndian, prefix, false, true);
}

uint32_t omclm_BigIntGetBufferSize(const OmclmBigInt* n, int prefix, int isSigned)
{
    // 0xFFFFFFFF marks both an unusable object and a size that does not fit 32 bits.
    if (!n || checkOperand(n) != OMCLM_SUCCESS)
        return 0xFFFFFFFFu;
    const uint64_t needed = (prefix ? 4 : 0) + payloadBytes(n, isSigned != 0, prefix != 0);
    return needed > UINT32_MAX ? 0xFFFFFFFFu : static_cast<uint32_t>(needed);
}

} // extern "C"
