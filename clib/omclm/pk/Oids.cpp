// The constant OIDs of the key formats and signature encodings, and the
// lookups from an OID to an algorithm, hash or cipher identifier.
#include "clib/omclm/pk/clmPk.h"

#include <cstring>

namespace {

const unsigned kRsa[] = {1, 2, 840, 113549, 1, 1, 1};
const unsigned kDsa[] = {1, 2, 840, 10040, 4, 1};
const unsigned kDsaOld[] = {1, 3, 14, 3, 2, 12};
const unsigned kAes128Cbc[] = {2, 16, 840, 1, 101, 3, 4, 1, 2};
const unsigned kAes192Cbc[] = {2, 16, 840, 1, 101, 3, 4, 1, 22};
const unsigned kAes256Cbc[] = {2, 16, 840, 1, 101, 3, 4, 1, 42};
const unsigned kDesCbc[] = {1, 3, 14, 3, 2, 7};
const unsigned kTdesCbc[] = {1, 2, 840, 113549, 3, 7};
const unsigned kMd5[] = {1, 2, 840, 113549, 2, 5};
const unsigned kRmd160[] = {1, 3, 36, 3, 2, 1};
const unsigned kSha256[] = {2, 16, 840, 1, 101, 3, 4, 2, 1};
const unsigned kSha384[] = {2, 16, 840, 1, 101, 3, 4, 2, 2};
const unsigned kSha512[] = {2, 16, 840, 1, 101, 3, 4, 2, 3};
const unsigned kSha1[] = {1, 3, 14, 3, 2, 26};
const unsigned kAesPrefix[] = {2, 16, 840, 1, 101, 3, 4, 1};

template <size_t N>
constexpr OmclmOID oid(const unsigned (&arcs)[N])
{
    return OmclmOID{arcs, N};
}

bool equals(const unsigned* arcs, unsigned count, const OmclmOID& known)
{
    return arcs && count == known.count && std::memcmp(arcs, known.arcs, count * sizeof(unsigned)) == 0;
}

struct HashOid {
    const OmclmOID* oid;
    int hash;
};

} // namespace

extern "C" {

const OmclmOID RSA_OID = oid(kRsa);
const OmclmOID DSA_OID = oid(kDsa);
const OmclmOID DSA_OID_OLD = oid(kDsaOld);
const OmclmOID AES128CBC_OID = oid(kAes128Cbc);
const OmclmOID AES192CBC_OID = oid(kAes192Cbc);
const OmclmOID AES256CBC_OID = oid(kAes256Cbc);
const OmclmOID DESCBC_OID = oid(kDesCbc);
const OmclmOID TDESCBC_OID = oid(kTdesCbc);
const OmclmOID MD5_OID = oid(kMd5);
const OmclmOID RMD160_OID = oid(kRmd160);
const OmclmOID SHA256_OID = oid(kSha256);
const OmclmOID SHA384_OID = oid(kSha384);
const OmclmOID SHA512_OID = oid(kSha512);
const OmclmOID SHA1_OID = oid(kSha1);
const char idstr_SSHv2_DSS_pub[] = "ssh-dss";
const char idstr_SSHv2_RSA_pub[] = "ssh-rsa";

int PK_OIDID(const unsigned* oid, unsigned arcCount)
{
    if (equals(oid, arcCount, RSA_OID))
        return OMCLM_PK_RSA;
    if (equals(oid, arcCount, DSA_OID) || equals(oid, arcCount, DSA_OID_OLD))
        return OMCLM_PK_DSA;
    return -1;
}

static const HashOid kHashes[] = {
    {&SHA256_OID, OMCLM_HASH_SHA256}, {&SHA512_OID, OMCLM_HASH_SHA512}, {&SHA384_OID, OMCLM_HASH_SHA384},
    {&SHA1_OID, OMCLM_HASH_SHA1},     {&MD5_OID, OMCLM_HASH_MD5},       {&RMD160_OID, OMCLM_HASH_RMD160},
};

int Hash_OIDID(const unsigned* oid, unsigned arcCount)
{
    for (const auto& row : kHashes) {
        if (equals(oid, arcCount, *row.oid))
            return row.hash;
    }
    return -1;
}

int Cipher_OIDID(uint32_t cipherOut[4], const unsigned* oid, unsigned arcCount)
{
    if (!cipherOut || !oid)
        return OMCLM_ERR_UNSUPPORTED;
    if (arcCount == 9 && std::memcmp(oid, kAesPrefix, sizeof kAesPrefix) == 0) {
        cipherOut[0] = 0; // AES
        cipherOut[2] = 16;
        const unsigned x = oid[8];
        const unsigned tens = x / 10 % 10, units = x % 10;
        if (tens != 0 && tens != 2 && tens != 4)
            return OMCLM_ERR_UNSUPPORTED;
        cipherOut[1] = 16 + 4 * tens;
        // The units digit: 1 ECB, 2 CBC, 3 OFB, 4 CFB.
        static const uint32_t kModes[] = {0, 1, 3, 2};
        if (units < 1 || units > 4)
            return OMCLM_ERR_UNSUPPORTED;
        cipherOut[3] = kModes[units - 1];
        return OMCLM_SUCCESS;
    }
    if (equals(oid, arcCount, DESCBC_OID)) {
        const uint32_t des[4] = {3, 8, 8, 1};
        std::memcpy(cipherOut, des, sizeof des);
        return OMCLM_SUCCESS;
    }
    if (equals(oid, arcCount, TDESCBC_OID)) {
        const uint32_t tdes[4] = {4, 24, 8, 1};
        std::memcpy(cipherOut, tdes, sizeof tdes);
        return OMCLM_SUCCESS;
    }
    return OMCLM_ERR_UNSUPPORTED;
}

} // extern "C"

namespace clm::pk {

const OmclmOID* hashOid(int hash)
{
    for (const auto& row : kHashes) {
        if (row.hash == hash)
            return row.oid;
    }
    return nullptr;
}

} // namespace clm::pk
