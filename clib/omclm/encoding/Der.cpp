// DER encoding and decoding of the few universal types the key formats use.
// Every length is checked against the bytes available without wrapping, and
// the decoders refuse what is not DER rather than guess: an indefinite
// length, a long length form whose dropped leading bytes are not zero, an
// OID that ends inside a subidentifier or has an arc beyond 32 bits, a BIT
// STRING with more unused bits than it has.
#include "omclm/omclm_der.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

#include <cstring>

namespace {

// SEQUENCE is 0x30 because its universal number 0x10 carries the constructed bit 0x20. The
// decoders compare the whole tag byte, so a string in constructed form is refused.
enum : unsigned char {
    kTagInteger = 0x02,
    kTagBitString = 0x03,
    kTagOctetString = 0x04,
    kTagNull = 0x05,
    kTagOid = 0x06,
    kTagSequence = 0x30,
};

// Counts the tag, the first length byte and, from 128 on, the bytes of the length itself. For 300
// (0x12C) two shifts empty the value, so the answer is 4; for 127 it is 2.
uint32_t headerLength(uint32_t contentLen)
{
    if (contentLen < 128)
        return 2;
    uint32_t bytes = 0;
    for (uint32_t v = contentLen; v; v >>= 8)
        ++bytes;
    return 2 + bytes;
}

// One element: the tag, the shortest length field, then contentLen bytes
// that write(dst) fills. *out stays null on failure.
template <class Write>
int encode(DEREncoding** out, unsigned char tag, uint64_t contentLen, Write write)
{
    // A header takes at most 6 bytes: the tag, the count byte and four length bytes. This bound
    // therefore keeps header plus content within the 32-bit length field.
    if (contentLen > UINT32_MAX - 6)
        return OMCLM_ERR_RANGE;
    const uint32_t header = headerLength(static_cast<uint32_t>(contentLen));
    auto* encoding = static_cast<DEREncoding*>(clmMalloc(sizeof(DEREncoding)));
    if (!encoding)
        return OMCLM_ERR_NO_MEMORY;
    encoding->length = header + static_cast<uint32_t>(contentLen);
    encoding->data = static_cast<unsigned char*>(clmMalloc(encoding->length));
    if (!encoding->data) {
        omclm_free(encoding);
        return OMCLM_ERR_NO_MEMORY;
    }
    unsigned char* p = encoding->data;
    *p++ = tag;
    // Two bytes mean the short form, where the length is its own byte. Otherwise header - 2 is the
    // number of length bytes, sent high byte first: 300 goes out as 82 01 2C.
    if (header == 2) {
        *p++ = static_cast<unsigned char>(contentLen);
    } else {
        *p++ = static_cast<unsigned char>(0x80 + header - 2);
        for (uint32_t i = header - 2; i-- > 0;)
            *p++ = static_cast<unsigned char>(contentLen >> (8 * i));
    }
    // write must fill exactly contentLen bytes: the buffer has room for no more, and fewer would
    // leave unset bytes in the encoding.
    write(p);
    *out = encoding;
    return OMCLM_SUCCESS;
}

int encodeBytes(DEREncoding** out, unsigned char tag, const unsigned char* bytes, uint32_t len)
{
    return encode(out, tag, len, [&](unsigned char* dst) {
        // DER_EncodeNULL passes a null pointer with length 0, and memcpy must not be given a null
        // pointer even for no bytes.
        if (len)
            std::memcpy(dst, bytes, len);
    });
}

// An element's header within `available` bytes; the tag is not checked.
struct Header {
    // Tag byte plus the whole length field, so the content starts at this offset from the tag.
    uint32_t headerLen = 0;
    uint32_t contentLen = 0;
};

// Reads the short or long length form and then proves that header and content both fit in
// `available`. Callers rely on that proof and index the content without further bounds checks. The
// output can already be filled in when the final check fails, so it counts only on success.
int readHeader(const unsigned char* p, uint64_t available, Header* header)
{
    if (available < 2)
        return OMCLM_ERR_DECODING;
    const unsigned char first = p[1];
    if (first < 0x80) {
        header->headerLen = 2;
        header->contentLen = first;
    } else {
        // The low seven bits tell how many length bytes follow. They must lie within the input
        // before the loop reads them.
        const uint32_t n = first & 0x7Fu;
        // 0x80 is BER's indefinite length, which DER does not have.
        if (n == 0 || 2 + uint64_t(n) > available)
            return OMCLM_ERR_DECODING;
        uint32_t length = 0;
        // With n = 5, the byte at i = 0 must be zero and the other four make up the length. So 85
        // 00 00 00 01 00 reads as 256, while 85 01 00 00 01 00 is refused.
        for (uint32_t i = 0; i < n; ++i) {
            // Only four bytes fit: the ones before them must be zero, or
            // a huge length would read as a small one.
            if (i + 4 < n && p[2 + i] != 0)
                return OMCLM_ERR_DECODING;
            length = length << 8 | p[2 + i];
        }
        header->headerLen = 2 + n;
        header->contentLen = length;
    }
    // The sum is taken in 64 bits because a content length near 2^32 plus the header would wrap in
    // 32 and pass the test.
    if (uint64_t(header->headerLen) + header->contentLen > available)
        return OMCLM_ERR_DECODING;
    return OMCLM_SUCCESS;
}

// The callers have already refused a null pointer and a zero length, so p[0] can be read. Bytes
// after the element are accepted, since it only has to fit in len.
int readElement(const unsigned char* p, unsigned len, unsigned char tag, Header* header)
{
    if (p[0] != tag)
        return OMCLM_ERR_DECODING;
    return readHeader(p, len, header);
}

unsigned char* copyOf(const unsigned char* bytes, uint32_t len)
{
    // malloc may answer null for a size of 0. Asking for at least one byte means that null always
    // stands for lack of memory, and empty content still gets a pointer the caller can release.
    auto* copy = static_cast<unsigned char*>(clmMalloc(len ? len : 1));
    if (copy && len)
        std::memcpy(copy, bytes, len);
    return copy;
}

uint32_t base128Length(uint64_t value)
{
    // Zero still takes one byte, so the count starts at 1. 840 has one nonzero shift by 7 (to 6),
    // which makes two bytes.
    uint32_t bytes = 1;
    while (value >>= 7)
        ++bytes;
    return bytes;
}

unsigned char* writeBase128(unsigned char* dst, uint64_t value)
{
    const uint32_t bytes = base128Length(value);
    // Sends seven bits at a time, highest group first, with the top bit set on all bytes but the
    // last. 840 is 6 * 128 + 72 and becomes 86 48. The returned pointer is where the next value
    // goes.
    for (uint32_t i = bytes; i-- > 0;)
        *dst++ = static_cast<unsigned char>(((value >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
    return dst;
}

} // namespace

extern "C" {

// Lays the value out as four big-endian two's complement bytes and then trims it to the shortest
// form that keeps its sign.
int DER_EncodeInteger(DEREncoding** out, int value)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (24 - 8 * i));
    // Drop leading bytes that only repeat the sign of the next.
    int start = 0;
    // Stopping at index 3 leaves at least one byte, so 0 is sent as 00. 128 keeps two bytes, 00
    // 80, because 80 alone would read as -128; -129 ends as FF 7F.
    while (start < 3 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80))
                         || (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    return encodeBytes(out, kTagInteger, bytes + start, static_cast<uint32_t>(4 - start));
}

// Encodes non-negative numbers only. The digits pass through a scratch buffer that is wiped before
// release, because the number may be part of a private key.
int DER_EncodeBigInteger(DEREncoding** out, const OmclmBigInt* n)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    if (!n)
        return OMCLM_ERR_RANGE;
    if (n->marker != OMCLM_BIGINT_MARKER)
        return OMCLM_ERR_CORRUPTED;
    if (n->negative)
        return OMCLM_ERR_UNSUPPORTED;
    uint32_t size = omclm_BigIntGetBufferSize(n, 0, 0);
    // Besides reporting failure, this test keeps size + 1 below from wrapping to 0.
    if (size == 0xFFFFFFFFu)
        return OMCLM_ERR_MP_UNINITIALIZED;
    // The extra byte in front is room for the 00 that may be needed ahead of the digits.
    auto* content = static_cast<unsigned char*>(clmMalloc(size + 1u));
    if (!content)
        return OMCLM_ERR_NO_MEMORY;
    content[0] = 0;
    int result = omclm_BigIntToBuffer(n, content + 1, &size, nullptr, 0, 0, 0);
    if (result == OMCLM_SUCCESS) {
        // A leading 00 keeps a set top bit from reading as a sign.
        const bool pad = content[1] & 0x80;
        // Starts at the 00 in content[0] or just past it. A number with the single byte 80 goes
        // out as 02 02 00 80, one with 7F as 02 01 7F.
        result = encodeBytes(out, kTagInteger, content + (pad ? 0 : 1), size + (pad ? 1 : 0));
    }
    clmSecureZero(content, size + 1u);
    omclm_free(content);
    return result;
}

int DER_EncodeBitString(DEREncoding** out, const unsigned char* bytes, unsigned bitCount)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    if (!bytes || bitCount == 0)
        return OMCLM_ERR_RANGE;
    // For 12 bits, 12 % 8 is 4 and four bits stay unused; for 16 bits the outer modulo turns 8
    // into 0. The data length is rounded up, so 12 bits take two bytes.
    const unsigned char unused = static_cast<unsigned char>((8 - bitCount % 8) % 8);
    const uint32_t dataLen = static_cast<uint32_t>((uint64_t(bitCount) + 7) / 8);
    // The content is one byte longer than the data, because the count of unused bits comes first.
    return encode(out, kTagBitString, uint64_t(dataLen) + 1, [&](unsigned char* dst) {
        dst[0] = unused;
        std::memcpy(dst + 1, bytes, dataLen);
    });
}

// Refuses empty input, although DER_DecodeOctetString accepts an element without content.
int DER_EncodeOctetString(DEREncoding** out, const unsigned char* bytes, unsigned len)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    if (!bytes || len == 0)
        return OMCLM_ERR_RANGE;
    return encodeBytes(out, kTagOctetString, bytes, len);
}

int DER_EncodeNULL(DEREncoding** out)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    // The result is the two bytes 05 00.
    return encodeBytes(out, kTagNull, nullptr, 0);
}

int DER_EncodeOID(DEREncoding** out, const unsigned* arcs, unsigned count)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    if (!arcs || count == 0)
        return OMCLM_ERR_RANGE;
    // Computed in 64 bits, since 40 * arc0 + arc1 can pass 32. A lone arc counts as if followed by
    // 0.
    const uint64_t first = 40 * uint64_t(arcs[0]) + (count > 1 ? arcs[1] : 0);
    uint64_t contentLen = base128Length(first);
    for (unsigned i = 2; i < count; ++i)
        contentLen += base128Length(arcs[i]);
    // The writer repeats the sequence that was just measured. The two must stay in step, or the
    // bytes written would not match the allocated length.
    return encode(out, kTagOid, contentLen, [&](unsigned char* dst) {
        dst = writeBase128(dst, first);
        for (unsigned i = 2; i < count; ++i)
            dst = writeBase128(dst, arcs[i]);
    });
}

// Joins finished encodings into one SEQUENCE. The items are copied and remain the caller's to
// free.
int DER_EncodeSequence(DEREncoding** out, DEREncoding** items, unsigned count)
{
    if (!out)
        return OMCLM_ERR_RANGE;
    *out = nullptr;
    if (!items || count == 0)
        return OMCLM_ERR_RANGE;
    // Summed in 64 bits so that many large items cannot wrap to a small total; encode() then
    // refuses a total that is too big.
    uint64_t contentLen = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!items[i] || !items[i]->data)
            return OMCLM_ERR_RANGE;
        contentLen += items[i]->length;
    }
    return encode(out, kTagSequence, contentLen, [&](unsigned char* dst) {
        for (unsigned i = 0; i < count; ++i) {
            std::memcpy(dst, items[i]->data, items[i]->length);
            dst += items[i]->length;
        }
    });
}

void DER_FreeDEREncoding(DEREncoding* enc)
{
    if (!enc)
        return;
    if (enc->data) {
        // An encoding can hold key material, so its bytes are wiped while the length is still
        // known.
        clmSecureZero(enc->data, enc->length);
        omclm_free(enc->data);
    }
    omclm_free(enc);
}

int DER_DecodeInteger(const unsigned char* p, unsigned len, int* value)
{
    if (!p || len == 0 || !value)
        return OMCLM_ERR_RANGE;
    Header header;
    int result = readElement(p, len, kTagInteger, &header);
    if (result != OMCLM_SUCCESS)
        return result;
    // Up to four bytes fit an int. A longer INTEGER is refused even when its leading bytes are
    // mere padding.
    if (header.contentLen < 1 || header.contentLen > 4)
        return OMCLM_ERR_DECODING;
    const unsigned char* content = p + header.headerLen;
    // Filling with the sign first makes short negatives come out right: FF 7F shifts in to
    // FFFFFF7F, which is -129.
    uint32_t v = (content[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint32_t i = 0; i < header.contentLen; ++i)
        v = v << 8 | content[i];
    *value = static_cast<int>(v);
    return OMCLM_SUCCESS;
}

int DER_DecodeBigInteger(const unsigned char* p, unsigned len, OmclmBigInt* n)
{
    if (!p || len == 0 || !n)
        return OMCLM_ERR_RANGE;
    if (n->marker != OMCLM_BIGINT_MARKER)
        return OMCLM_ERR_CORRUPTED;
    Header header;
    int result = readElement(p, len, kTagInteger, &header);
    if (result != OMCLM_SUCCESS)
        return result;
    if (header.contentLen == 0)
        return OMCLM_ERR_DECODING;
    const unsigned char* content = p + header.headerLen;
    // A set top bit means a negative number, which DER_EncodeBigInteger does not produce either.
    if (content[0] & 0x80)
        return OMCLM_ERR_UNSUPPORTED;
    uint32_t size = header.contentLen;
    return omclm_BigIntFromBuffer(n, content, &size, 0, 0, 0);
}

int DER_DecodeBitString(const unsigned char* p, unsigned len, unsigned char** bytes, unsigned* bitCount)
{
    if (!p || len == 0 || !bytes || !bitCount)
        return OMCLM_ERR_RANGE;
    Header header;
    int result = readElement(p, len, kTagBitString, &header);
    if (result != OMCLM_SUCCESS)
        return result;
    if (header.contentLen == 0)
        return OMCLM_ERR_DECODING;
    const unsigned char* content = p + header.headerLen;
    // The first content byte holds the unused bit count, so the data is one byte shorter. For the
    // content 04 AB C0 the result is two bytes and 16 - 4 = 12 bits.
    const uint32_t dataLen = header.contentLen - 1;
    // More unused bits than there are: refused, never a success without
    // bytes that a caller would dereference.
    if (content[0] > 8 * uint64_t(dataLen))
        return OMCLM_ERR_DECODING;
    unsigned char* copy = copyOf(content + 1, dataLen);
    if (!copy)
        return OMCLM_ERR_NO_MEMORY;
    *bytes = copy;
    *bitCount = 8 * dataLen - content[0];
    return OMCLM_SUCCESS;
}

// Hands out a copy that the caller owns and releases with omclm_free. Empty content succeeds with
// length 0 and a non-null pointer.
int DER_DecodeOctetString(const unsigned char* p, unsigned len, unsigned char** bytes, unsigned* dataLen)
{
    if (!p || len == 0 || !bytes || !dataLen)
        return OMCLM_ERR_RANGE;
    Header header;
    int result = readElement(p, len, kTagOctetString, &header);
    if (result != OMCLM_SUCCESS)
        return result;
    unsigned char* copy = copyOf(p + header.headerLen, header.contentLen);
    if (!copy)
        return OMCLM_ERR_NO_MEMORY;
    *bytes = copy;
    *dataLen = header.contentLen;
    return OMCLM_SUCCESS;
}

// Works in two passes: the first validates and counts, so the array is allocated once at its final
// size; the second fills it. The outputs are set only on success, and the array belongs to the
// caller.
int DER_DecodeOID(const unsigned char* p, unsigned len, unsigned** arcs, unsigned* count, unsigned* contentLen)
{
    if (!p || len == 0 || !arcs || !count)
        return OMCLM_ERR_RANGE;
    Header header;
    int result = readElement(p, len, kTagOid, &header);
    if (result != OMCLM_SUCCESS)
        return result;
    if (header.contentLen == 0)
        return OMCLM_ERR_DECODING;
    const unsigned char* content = p + header.headerLen;
    if (content[header.contentLen - 1] & 0x80)
        return OMCLM_ERR_DECODING; // ends inside a subidentifier

    // First pass: check and count the subidentifiers.
    uint32_t subidentifiers = 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < header.contentLen; ++i) {
        // The limit is tested after each byte, so value is below 2^33 before any shift and the
        // 64-bit variable cannot overflow.
        value = value << 7 | (content[i] & 0x7Fu);
        // The first subidentifier carries 40 * arc0 + arc1, so it may pass
        // 2^32 by 80; every arc must fit 32 bits.
        const uint64_t limit = subidentifiers == 0 ? 0xFFFFFFFFull + 80 : 0xFFFFFFFFull;
        if (value > limit)
            return OMCLM_ERR_DECODING;
        if (!(content[i] & 0x80)) {
            ++subidentifiers;
            value = 0;
        }
    }
    // The first subidentifier yields two arcs and the others one each.
    const uint32_t arcCount = subidentifiers + 1;
    auto* values = static_cast<unsigned*>(clmMalloc(sizeof(unsigned) * arcCount));
    if (!values)
        return OMCLM_ERR_NO_MEMORY;
    uint32_t next = 0;
    for (uint32_t i = 0; i < header.contentLen; ++i) {
        // value is 0 on entry: the content was shown to end on a closing byte, where the first
        // pass resets it.
        value = value << 7 | (content[i] & 0x7Fu);
        if (content[i] & 0x80)
            continue;
        // Below 80 the first arc is 0 or 1, and 42 splits into 1 and 2. From 80 on the first arc
        // is 2 and the second has no upper limit of 39: 88 37 is 1079, giving 2 and 999.
        if (next == 0) {
            values[next++] = value < 80 ? static_cast<unsigned>(value / 40) : 2u;
            values[next++] = value < 80 ? static_cast<unsigned>(value % 40) : static_cast<unsigned>(value - 80);
        } else {
            values[next++] = static_cast<unsigned>(value);
        }
        value = 0;
    }
    *arcs = values;
    *count = arcCount;
    if (contentLen)
        *contentLen = header.contentLen;
    return OMCLM_SUCCESS;
}

// Copies each element, header included, so that an entry can be passed straight to another
// decoder. Nested elements are not opened or checked here.
int DER_DecodeSequence(const unsigned char* p, unsigned len, DERDecoding** list, unsigned* contentLen)
{
    if (!p || len == 0 || !list)
        return OMCLM_ERR_RANGE;
    Header header;
    int result = readElement(p, len, kTagSequence, &header);
    if (result != OMCLM_SUCCESS)
        return result;
    if (header.contentLen == 0)
        return OMCLM_ERR_DECODING;

    // First pass: every element must fit in what remains.
    const unsigned char* content = p + header.headerLen;
    uint32_t count = 0;
    for (uint32_t offset = 0; offset < header.contentLen; ++count) {
        Header element;
        result = readHeader(content + offset, header.contentLen - offset, &element);
        if (result != OMCLM_SUCCESS)
            return result; // a stray last byte included: it has no length
        // readHeader has shown that this sum fits in the remaining bytes, so offset neither wraps
        // nor passes the end.
        offset += element.headerLen + element.contentLen;
    }
    // The zeroed struct starts with a count of 0 and null arrays, which lets DER_FreeDERDecoding
    // clean up after a failure at any later step.
    auto* decoding = static_cast<DERDecoding*>(clmCalloc(1, sizeof(DERDecoding)));
    if (!decoding)
        return OMCLM_ERR_NO_MEMORY;
    decoding->elements = static_cast<unsigned char**>(clmCalloc(count, sizeof(unsigned char*)));
    decoding->lengths = static_cast<uint32_t*>(clmCalloc(count, sizeof(uint32_t)));
    if (!decoding->elements || !decoding->lengths) {
        DER_FreeDERDecoding(decoding);
        return OMCLM_ERR_NO_MEMORY;
    }
    for (uint32_t offset = 0; offset < header.contentLen;) {
        Header element;
        // The result needs no check, because the first pass accepted the same headers at the same
        // offsets.
        readHeader(content + offset, header.contentLen - offset, &element);
        const uint32_t size = element.headerLen + element.contentLen;
        unsigned char* copy = copyOf(content + offset, size);
        if (!copy) {
            DER_FreeDERDecoding(decoding);
            return OMCLM_ERR_NO_MEMORY;
        }
        decoding->elements[decoding->count] = copy;
        decoding->lengths[decoding->count] = size;
        // Raised only after both entries are stored, so a release after a failed copy touches just
        // the complete elements.
        ++decoding->count;
        offset += size;
    }
    *list = decoding;
    if (contentLen)
        *contentLen = header.contentLen;
    return OMCLM_SUCCESS;
}

void DER_FreeDERDecoding(DERDecoding* list)
{
    if (!list)
        return;
    for (uint32_t i = list->count; i-- > 0;) {
        // Wiping needs the recorded length, so the lengths array is freed after this loop.
        clmSecureZero(list->elements[i], list->lengths[i]);
        omclm_free(list->elements[i]);
    }
    omclm_free(list->elements);
    omclm_free(list->lengths);
    omclm_free(list);
}

} // extern "C"
