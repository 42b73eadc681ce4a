// Shared pieces of the key-blob formats: wiping byte buffers, big-endian
// words, owned DER encodings and decodings, the key structures' numbers by
// algorithm, and the common ending of every export (size query, room check,
// copy).
#pragma once

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_der.h"
#include "omclm/omclm_dsa.h"
#include "omclm/omclm_keyblob.h"
#include "omclm/omclm_module.h"
#include "omclm/omclm_rsa.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace clm::blob {

// A byte buffer for key material: cleared before its memory goes back.
class Secret {
public:
    Secret() = default;
    explicit Secret(size_t n) : m_bytes(n) {}
    Secret(const unsigned char* p, size_t n) : m_bytes(p, p + n) {}
    ~Secret() { wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    unsigned char& operator[](size_t i) { return m_bytes[i]; }
    unsigned char operator[](size_t i) const { return m_bytes[i]; }
    void append(const unsigned char* p, size_t n);
    void append(const Secret& other) { append(other.data(), other.size()); }
    void appendBe32(uint32_t v);
    void resize(size_t n);
    void wipe();

private:
    std::vector<unsigned char> m_bytes;
};

inline uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void putBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A heap copy for a caller that releases it with omclm_free; null when no
// memory.
unsigned char* handOut(const unsigned char* p, size_t n);

// An encoding built by the DER encoders, released with the object.
struct Der {
    DEREncoding* enc = nullptr;
    Der() = default;
    ~Der() { DER_FreeDEREncoding(enc); }
    Der(const Der&) = delete;
    Der& operator=(const Der&) = delete;
};
int derSequence(Der& out, std::initializer_list<Der*> items);
int derOid(Der& out, const OmclmOID& oid);

// The elements of a decoded SEQUENCE, released with the object.
struct DerList {
    DERDecoding* list = nullptr;
    DerList() = default;
    ~DerList() { DER_FreeDERDecoding(list); }
    DerList(const DerList&) = delete;
    DerList& operator=(const DerList&) = delete;
    unsigned count() const { return list ? list->count : 0; }
    const unsigned char* at(unsigned i) const { return list->elements[i]; }
    unsigned lengthAt(unsigned i) const { return list->lengths[i]; }
    unsigned char tagAt(unsigned i) const { return list->elements[i][0]; }
    int decode(const unsigned char* p, unsigned len) { return DER_DecodeSequence(p, len, &list, nullptr); }
};
enum : unsigned char { kTagInteger = 0x02, kTagBitString = 0x03, kTagOctet = 0x04, kTagOid = 0x06, kTagSequence = 0x30 };

// The OID at p, compared with a known one, or mapped; -1 when unreadable.
int oidId(const unsigned char* p, unsigned len, int (*lookup)(const unsigned*, unsigned));
bool oidIs(const unsigned char* p, unsigned len, const OmclmOID& oid);

// Highest set bit + 1 into *bits (3005 for zero or an empty number).
int bitsOf(const OmclmBigInt* n, uint32_t* bits);
// dsaMode for the sizes of imported DSA keys.
inline uint32_t fipsMode(uint32_t pBits, uint32_t qBits)
{
    return qBits == 160 && pBits >= 512 && pBits <= 1024 && pBits % 64 == 0 ? 1 : 0;
}
// dP, dQ, qInv from d, p, q, then the bits of n.
int completeRsaPrivate(OmclmRSAPrivateKey* key);

// The key structure checked for its algorithm and kind: 1014 for a wrong
// magic, 1003 for an algorithm the format does not carry.
int checkStructure(const void* keyStruct, int algorithm, int isPrivate);

// The end of every export: the length to *outLength; 0 after a size query;
// 1004 without room; else the bytes are copied.
int finishExport(const Secret& encoding, unsigned char* out, unsigned* outLength, int sizeQuery);

// RSA n, e and DSA p, q, g, y (of either structure kind).
struct PublicNumbers {
    const OmclmBigInt* n = nullptr;
    const OmclmBigInt* e = nullptr;
    const OmclmDLParams* params = nullptr;
    const OmclmBigInt* y = nullptr;
};
PublicNumbers publicNumbers(const void* keyStruct, int algorithm, int isPrivate);

// The SSH-2 mpint and string forms appended to a buffer.
int appendMpint(Secret& out, const OmclmBigInt* n);
int appendBitMpint(Secret& out, const OmclmBigInt* n);
void appendString(Secret& out, const void* p, size_t n);

// PKCS #5 padding of a decrypted block sequence: the pad length, or 0 when
// the padding is not well formed (0, above the block size or the data, or
// bytes that differ). Every byte is looked at whatever it holds.
unsigned pkcs5PadLength(const unsigned char* data, size_t len, unsigned blockSize);

} // namespace clm::blob
