// Helpers shared by the RSA operations: the parameter records with their
// defaults, digests and MGF1, byte conversions of exactly k bytes and the
// two RSA operations.
#pragma once

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_rsa.h"

#include <vector>

namespace clm::rsa {

using bigint::bitLength;
using bigint::isEmpty;

struct SignatureParams {
    uint32_t hashInput = 1;
    int hash = OMCLM_HASH_SHA1;
    uint32_t mgf = 0;
    int mgfHash = OMCLM_HASH_SHA1;
    uint32_t saltLength = 4;
    uint32_t encodeOnly = 0;
};
// The defaults for a null record; 1015 for a wrong magic or a reserved
// word that is not 0.
int signatureParams(const void* record, SignatureParams* out);

struct EncryptionParams {
    int hash = OMCLM_HASH_SHA1;
    uint32_t mgf = 0;
    uint32_t raw = 0;
    const unsigned char* label = nullptr;
    uint32_t labelLength = 0;
};
int encryptionParams(const void* record, EncryptionParams* out);

inline unsigned modulusBytes(uint32_t bits)
{
    return (bits + 7) / 8;
}
inline unsigned encodedBytes(uint32_t bits)
{
    return (bits + 6) / 8;
}

// The digest length of a hash id, or the hash information's error.
int digestLength(int hash, unsigned* length);
int digest(int hash, const void* data, unsigned len, unsigned char* out, OmclmCallerRef callerRef);
// MGF1 over the hash: the mask of outLen bytes is XORed into out.
int mgf1Xor(int hash, const unsigned char* seed, unsigned seedLen, unsigned char* out, unsigned outLen,
            OmclmCallerRef callerRef);
// The DigestInfo of a digest with the hash's OID, with or without the NULL
// parameters; 1003 for a hash without a DigestInfo encoding here.
int digestInfo(int hash, const unsigned char* digestBytes, unsigned digestLen, bool withNull, unsigned char* out,
               unsigned* outLen);

// n as exactly len big-endian bytes (1004 when it does not fit).
int toBytes(const OmclmBigInt* n, unsigned char* out, unsigned len);
int fromBytes(OmclmBigInt* n, const unsigned char* in, unsigned len);

// out = in^e mod n, both k bytes; 1015 when the input is not below n.
int publicOperation(const OmclmBigInt* e, const OmclmBigInt* n, const unsigned char* in, unsigned k,
                    unsigned char* out);
// The private operation through the CRT, blinded when the module's flags
// ask for it for this mode (OMCLM_RSA_BLIND_SIGN or _DECRYPT).
int privateOperation(const OmclmRSAPrivateKey* key, unsigned mode, const unsigned char* in, unsigned k,
                     unsigned char* out, OmclmCallerRef callerRef);

// Bytes of a padded block or key part, cleared when they go.
struct Wiped {
    std::vector<unsigned char> bytes;
    ~Wiped() { clmSecureZero(bytes.data(), bytes.size()); }
};

} // namespace clm::rsa
