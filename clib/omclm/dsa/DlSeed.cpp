// The FIPS 186-2 seed arithmetic, extended to other sizes: q from SHA-1 of
// the seed values, and the p candidates built from the seed values that
// follow, (n + 1) of them per counter step. Seed values are big-endian
// numbers of the seed's length that wrap at its size.
#include "clib/omclm/dsa/clmDsa.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_hash.h"
#include "omclm/omclm_module.h"

#include <vector>

namespace clm::dsa {

namespace {

struct Wiped {
    std::vector<unsigned char> bytes;
    explicit Wiped(size_t n) : bytes(n) {}
    ~Wiped() { clmSecureZero(bytes.data(), bytes.size()); }
};

// SHA-1 of seed + offset.
int hashAt(const unsigned char* seed, unsigned seedLen, uint32_t offset, unsigned char out[20])
{
    Wiped value(seedLen);
    std::copy(seed, seed + seedLen, value.bytes.begin());
    AddNToBuffer(value.bytes.data(), offset, static_cast<long>(seedLen));
    return omclm_HashOfBuffer(OMCLM_HASH_SHA1, value.bytes.data(), seedLen, out, nullptr);
}

int fromBytes(OmclmBigInt* n, const std::vector<unsigned char>& bytes)
{
    uint32_t size = static_cast<uint32_t>(bytes.size());
    return omclm_BigIntFromBuffer(n, bytes.data(), &size, 0, 0, 0);
}

} // namespace

int qFromSeed(const unsigned char* seed, unsigned seedLen, uint32_t qBits, OmclmBigInt* q, uint32_t* nextOffset)
{
    const uint32_t j = qBits <= 160 ? 0 : (qBits - 1) / 160;
    // Big-endian: the highest 160-bit piece first.
    Wiped u(20 * (size_t(j) + 1));
    for (uint32_t i = 0; i <= j; ++i) {
        unsigned char a[20], b[20];
        int result = hashAt(seed, seedLen, i, a);
        if (result == OMCLM_SUCCESS)
            result = hashAt(seed, seedLen, j + 1 + i, b);
        if (result != OMCLM_SUCCESS)
            return result;
        unsigned char* piece = u.bytes.data() + 20 * (j - i);
        for (int k = 0; k < 20; ++k)
            piece[k] = a[k] ^ b[k];
    }
    if (qBits <= 160) {
        u.bytes[0] |= 0x80;
        u.bytes[19] |= 0x01;
    }
    int result = fromBytes(q, u.bytes);
    if (result == OMCLM_SUCCESS && (qBits != 160 || j != 0))
        result = omclm_BigIntModPowerOfTwo(q, qBits, q);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSetBit(q, qBits - 1, 1);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSetBit(q, 0, 1);
    *nextOffset = 2 * j + 2;
    return result;
}

int pCandidate(const unsigned char* seed, unsigned seedLen, uint32_t offset, uint32_t counter, uint32_t pBits,
               const OmclmBigInt* q, OmclmBigInt* p)
{
    const uint32_t n = (pBits - 1) / 160;
    const uint32_t start = offset + (n + 1) * counter;
    // W = sum V_k 2^(160 k), V_n cut to b bits, is W mod 2^(pBits - 1).
    Wiped w(20 * (size_t(n) + 1));
    for (uint32_t k = 0; k <= n; ++k) {
        int result = hashAt(seed, seedLen, start + k, w.bytes.data() + 20 * (n - k));
        if (result != OMCLM_SUCCESS)
            return result;
    }
    bigint::Temp x, c, twoQ;
    int result = fromBytes(x.get(), w.bytes);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModPowerOfTwo(x.get(), pBits - 1, x.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSetBit(x.get(), pBits - 1, 1); // X = W + 2^(pBits - 1)
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSHL(q, 1, twoQ.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMod(x.get(), twoQ.get(), c.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSub(x.get(), c.get(), p);
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntAddUInt(p, 1, p); // p = X - (c - 1)
    return result;
}

} // namespace clm::dsa
