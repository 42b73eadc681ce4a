// Helpers shared by the key-blob formats (see clmKeyBlob.h).
#include "clib/omclm/keyblob/clmKeyBlob.h"

#include "clib/omclm/bigint/clmBigInt.h"

#include <cstring>

namespace clm::blob {

// A zero n returns before p is used, so p may be null then. Otherwise p must not point into this
// Secret, because growing clears and frees the old block before the copy runs.
void Secret::append(const unsigned char* p, size_t n)
{
    if (n == 0)
        return;
    const size_t old = m_bytes.size();
    resize(old + n);
    std::memcpy(m_bytes.data() + old, p, n);
}

void Secret::appendBe32(uint32_t v)
{
    unsigned char word[4];
    putBe32(word, v);
    append(word, 4);
}

// Bytes gained by growing read as zero. Within the capacity the block stays in place; beyond it,
// pointers from data() become invalid.
void Secret::resize(size_t n)
{
    if (n <= m_bytes.capacity()) {
        // The vector's own resize would leave the dropped tail readable in the allocation, so it
        // is cleared while it still counts as content.
        if (n < m_bytes.size())
            clmSecureZero(m_bytes.data() + n, m_bytes.size() - n);
        m_bytes.resize(n);
        return;
    }
    // Growing moves the bytes: the old block is cleared, not left behind.
    std::vector<unsigned char> bigger;
    // Reserving first keeps the assign and resize below from reallocating and leaving an uncleared
    // copy. Doubling keeps repeated appends cheap: from 100 bytes, asking for 101 reserves 200,
    // while asking for 300 reserves 300.
    bigger.reserve(n < 2 * m_bytes.size() ? 2 * m_bytes.size() : n);
    bigger.assign(m_bytes.begin(), m_bytes.end());
    bigger.resize(n);
    // Must come before the swap, after which the old block belongs to the local vector and is
    // freed on return.
    wipe();
    m_bytes.swap(bigger);
}

// Clearing size() bytes is enough because resize has already zeroed whatever it cut off. The
// capacity is kept for reuse.
void Secret::wipe()
{
    if (!m_bytes.empty())
        clmSecureZero(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

// An empty input still asks for one byte, so that a null result means a failed allocation. Callers
// must check for it.
unsigned char* handOut(const unsigned char* p, size_t n)
{
    auto* copy = static_cast<unsigned char*>(clmMalloc(n ? n : 1));
    if (copy && n)
        std::memcpy(copy, p, n);
    return copy;
}

// Takes at most 12 items; more give 1015 before anything is encoded.
int derSequence(Der& out, std::initializer_list<Der*> items)
{
    DEREncoding* list[12];
    if (items.size() > sizeof list / sizeof list[0])
        return OMCLM_ERR_RANGE;
    unsigned count = 0;
    for (Der* item : items)
        list[count++] = item->enc;
    return DER_EncodeSequence(&out.enc, list, count);
}

int derOid(Der& out, const OmclmOID& oid)
{
    return DER_EncodeOID(&out.enc, oid.arcs, oid.count);
}

// A failed decode and an OID unknown to lookup both give -1. The arcs are freed right after the
// call, so lookup must not keep the pointer.
int oidId(const unsigned char* p, unsigned len, int (*lookup)(const unsigned*, unsigned))
{
    unsigned* arcs = nullptr;
    unsigned count = 0;
    if (DER_DecodeOID(p, len, &arcs, &count, nullptr) != OMCLM_SUCCESS)
        return -1;
    const int id = lookup(arcs, count);
    omclm_free(arcs);
    return id;
}

bool oidIs(const unsigned char* p, unsigned len, const OmclmOID& oid)
{
    unsigned* arcs = nullptr;
    unsigned count = 0;
    if (DER_DecodeOID(p, len, &arcs, &count, nullptr) != OMCLM_SUCCESS)
        return false;
    // Comparing the counts first keeps memcmp within both arrays.
    const bool same = count == oid.count && std::memcmp(arcs, oid.arcs, count * sizeof(unsigned)) == 0;
    omclm_free(arcs);
    return same;
}

int bitsOf(const OmclmBigInt* n, uint32_t* bits)
{
    uint32_t index = 0;
    const int result = omclm_BigIntHighestBitIndex(n, &index);
    // The index counts from 0: for 65537 the highest set bit is 16, giving 17 bits. On failure
    // *bits keeps its old value.
    if (result == OMCLM_SUCCESS)
        *bits = index + 1;
    return result;
}

// Needs n, p, q and d set and dP, dQ and qInv allocated. With p = 11, q = 3, d = 7 it gives dP = 7
// mod 10 = 7, dQ = 7 mod 2 = 1, qInv = 4 (3 * 4 = 12 = 1 mod 11) and bits = 6 for n = 33. A
// failure can leave some of these already written.
int completeRsaPrivate(OmclmRSAPrivateKey* key)
{
    OmclmBigInt* t = omclm_BigIntAllocate();
    if (!t)
        return OMCLM_ERR_NO_MEMORY;
    int result = omclm_BigIntSubUInt(key->p, 1, t);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(key->d, t, key->dP);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSubUInt(key->q, 1, t);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(key->d, t, key->dQ);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntInvMod(key->q, key->p, key->qInv);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->n, &key->bits);
    omclm_BigIntFree(t);
    return result;
}

int checkStructure(const void* keyStruct, int algorithm, int isPrivate)
{
    if (!keyStruct)
        return OMCLM_ERR_NULL_POINTER;
    // Relies on each key structure starting with a 32-bit size followed by its 32-bit magic.
    uint32_t magic = static_cast<const uint32_t*>(keyStruct)[1];
    if (algorithm == OMCLM_PK_RSA)
        return magic == (isPrivate ? OMCLM_RSA_PRIVATE_MAGIC : OMCLM_RSA_PUBLIC_MAGIC) ? OMCLM_SUCCESS
                                                                                       : OMCLM_ERR_BAD_OBJECT;
    if (algorithm == OMCLM_PK_DSA) {
        if (magic != (isPrivate ? OMCLM_DSA_PRIVATE_MAGIC : OMCLM_DSA_PUBLIC_MAGIC))
            return OMCLM_ERR_BAD_OBJECT;
        // The cast is made only after the outer magic has matched; the embedded parameters carry a
        // magic of their own.
        const OmclmDLParams& params = isPrivate ? static_cast<const OmclmDSAPrivateKey*>(keyStruct)->params
                                                : static_cast<const OmclmDSAPublicKey*>(keyStruct)->params;
        return params.magic == OMCLM_DL_PARAMS_MAGIC ? OMCLM_SUCCESS : OMCLM_ERR_BAD_OBJECT;
    }
    return OMCLM_ERR_UNSUPPORTED;
}

int finishExport(const Secret& encoding, unsigned char* out, unsigned* outLength, int sizeQuery)
{
    if (!outLength)
        return OMCLM_ERR_NULL_POINTER;
    // *outLength is the room on entry and the needed length on return, so it is saved before being
    // overwritten. A 300-byte encoding with room for 256 gives 1004 and 300.
    const unsigned room = *outLength;
    *outLength = static_cast<unsigned>(encoding.size());
    if (sizeQuery)
        return OMCLM_SUCCESS;
    if (!out || room < encoding.size())
        return OMCLM_ERR_SIZE;
    std::memcpy(out, encoding.data(), encoding.size());
    return OMCLM_SUCCESS;
}

// The result borrows the structure's numbers and must not outlive it. Any algorithm other than RSA
// is read as DSA, so the caller must have settled the type beforehand.
PublicNumbers publicNumbers(const void* keyStruct, int algorithm, int isPrivate)
{
    PublicNumbers numbers;
    if (algorithm == OMCLM_PK_RSA && isPrivate) {
        const auto* key = static_cast<const OmclmRSAPrivateKey*>(keyStruct);
        numbers.n = key->n;
        numbers.e = key->e;
    } else if (algorithm == OMCLM_PK_RSA) {
        const auto* key = static_cast<const OmclmRSAPublicKey*>(keyStruct);
        numbers.n = key->n;
        numbers.e = key->e;
    } else if (isPrivate) {
        const auto* key = static_cast<const OmclmDSAPrivateKey*>(keyStruct);
        numbers.params = &key->params;
        numbers.y = key->y;
    } else {
        const auto* key = static_cast<const OmclmDSAPublicKey*>(keyStruct);
        numbers.params = &key->params;
        numbers.y = key->y;
    }
    return numbers;
}

// Appends the byte-count form: 0x80 becomes length 2 and bytes 00 80, the leading zero keeping it
// positive. On an encoding error out is unchanged.
int appendMpint(Secret& out, const OmclmBigInt* n)
{
    unsigned char* encoded = nullptr;
    unsigned length = 0;
    const int result = SSHv2EncodeBigInteger(n, &encoded, &length);
    if (result != OMCLM_SUCCESS)
        return result;
    out.append(encoded, length);
    // Clears the temporary copy before release, so the encoded number stays only in out.
    clmSecureZero(encoded, length);
    omclm_free(encoded);
    return OMCLM_SUCCESS;
}

// Differs from appendMpint in counting bits: 0x0101 is stored as count 9 and bytes 01 01.
int appendBitMpint(Secret& out, const OmclmBigInt* n)
{
    unsigned char* encoded = nullptr;
    unsigned length = 0;
    const int result = SSHv1EncodeBigInteger(n, &encoded, &length);
    if (result != OMCLM_SUCCESS)
        return result;
    out.append(encoded, length);
    clmSecureZero(encoded, length);
    omclm_free(encoded);
    return OMCLM_SUCCESS;
}

// The length prefix is 32 bits, so n must fit in it. "abc" becomes 00 00 00 03 61 62 63; an empty
// string is four zero bytes.
void appendString(Secret& out, const void* p, size_t n)
{
    out.appendBe32(static_cast<uint32_t>(n));
    out.append(static_cast<const unsigned char*>(p), n);
}

// Returns the pad length, or 0 for bad padding, which is unambiguous since valid padding is at
// least 1. With blockSize 8, an ending of 03 03 03 gives 3, while 02 03 03 gives 0.
unsigned pkcs5PadLength(const unsigned char* data, size_t len, unsigned blockSize)
{
    if (len == 0 || blockSize == 0)
        return 0;
    const unsigned pad = data[len - 1];
    // Bitwise operators evaluate all three tests, where || would stop at the first true one.
    unsigned bad = (pad == 0) | (pad > blockSize) | (pad > len);
    // Compare the last blockSize bytes (those present) against pad, without
    // stopping early: the time does not depend on where they differ.
    const size_t span = len < blockSize ? len : blockSize;
    for (size_t i = 0; i < span; ++i) {
        // Bytes before the padding are still read, but this mask keeps them from affecting the
        // result.
        const unsigned inPad = (i < pad);
        bad |= inPad & (data[len - 1 - i] != pad);
    }
    return bad ? 0 : pad;
}

} // namespace clm::blob
