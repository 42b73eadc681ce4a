// The SSH public-key blob of RFC 4253: string "ssh-rsa", mpint e, mpint n,
// or string "ssh-dss", mpint p, q, g, y. Public keys only.
#include "clib/omclm/keyblob/clmKeyBlob.h"

#include <cstring>

using namespace clm::blob;


namespace {

// The algorithm named by the blob's first string, or -1.
int keyName(const unsigned char* blob, unsigned length, unsigned* consumed)
{
    // The length is tested before the prefix is read, so be32 stays inside the blob and length - 4
    // cannot wrap.
    if (!blob || length < 4 || be32(blob) > length - 4)
        return -1;
    // SSHDecodeString hands over an allocated copy, which this function must free before it
    // returns.
    unsigned char* name = nullptr;
    unsigned nameLength = 0;
    if (SSHDecodeString(blob, length, &name, &nameLength, consumed) != OMCLM_SUCCESS)
        return -1;
    int algorithm = -1;
    // Both names are seven characters long, so the length test keeps memcmp inside the copy and
    // also rejects longer names that merely start the same way.
    if (nameLength == 7 && std::memcmp(name, idstr_SSHv2_RSA_pub, 7) == 0)
        algorithm = OMCLM_PK_RSA;
    else if (nameLength == 7 && std::memcmp(name, idstr_SSHv2_DSS_pub, 7) == 0)
        algorithm = OMCLM_PK_DSA;
    omclm_free(name);
    return algorithm;
}

} // namespace

extern "C" {

// Looks at the name alone: a blob whose numbers are damaged or missing is still identified. Null,
// short or unknown input gives -1.
int SECSH_IdentifyPublicKey(const unsigned char* blob, unsigned length)
{
    unsigned consumed = 0;
    return keyName(blob, length, &consumed);
}

// The format has no private form here, so both private-key entry points refuse at once and leave
// their output arguments untouched.
int SECSH_DecryptPrivateKey(const unsigned char*, unsigned, unsigned char**, unsigned*, int*, const unsigned char*,
                            unsigned, int, int, const unsigned char*, unsigned, OmclmKeyProtection*, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int SECSH_EncryptPrivateKey(unsigned char*, unsigned, unsigned*, const OmclmKeyProtection*, int, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int SECSH_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned length,
                     unsigned*, unsigned*, OmclmCallerRef)
{
    if (isPrivate || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    // keyName moves this past the name string, to 4 + 7 = 11, where the first number starts.
    unsigned at = 0;
    // Covers malformed blobs too, since their -1 never equals a supported algorithm.
    if (keyName(blob, length, &at) != algorithm)
        return OMCLM_ERR_UNSUPPORTED;
    // Must come before the casts below, which rely on keyStruct really being the public structure
    // of this algorithm.
    int result = checkStructure(keyStruct, algorithm, 0);
    if (result != OMCLM_SUCCESS)
        return result;
    // Zero-filled, so for RSA the two unused slots are null and end the import loop.
    OmclmBigInt* order[4] = {};
    if (algorithm == OMCLM_PK_RSA) {
        auto* key = static_cast<OmclmRSAPublicKey*>(keyStruct);
        order[0] = key->e;
        order[1] = key->n;
    } else {
        // Here q comes before g; the key file format in SshBlob.cpp stores g before q.
        auto* key = static_cast<OmclmDSAPublicKey*>(keyStruct);
        order[0] = key->params.p;
        order[1] = key->params.q;
        order[2] = key->params.g;
        order[3] = key->y;
    }
    // A missing trailing value stays empty.
    for (OmclmBigInt* n : order) {
        if (!n || at >= length)
            break;
        // Goes in as the bytes left and comes back as the bytes used, which is what moves the
        // position to the next number.
        uint32_t size = length - at;
        result = omclm_BigIntImport(n, blob + at, &size, 0, 1);
        if (result != OMCLM_SUCCESS)
            return result;
        at += size;
    }
    // The cached bit sizes are derived from the imported numbers, so they are set only once the
    // loop is done.
    if (algorithm == OMCLM_PK_RSA) {
        auto* key = static_cast<OmclmRSAPublicKey*>(keyStruct);
        return bitsOf(key->n, &key->bits);
    }
    auto* key = static_cast<OmclmDSAPublicKey*>(keyStruct);
    result = bitsOf(key->params.p, &key->params.pBits);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->params.q, &key->params.qBits);
    // The mode depends on both sizes, so it is worked out only when p and q were both measured.
    if (result == OMCLM_SUCCESS)
        key->params.dsaMode = fipsMode(key->params.pBits, key->params.qBits);
    return result;
}

int SECSH_ExportBlob(const void* keyStruct, int algorithm, int isPrivate, void*, unsigned char* out,
                     unsigned* outLength, unsigned, unsigned, int sizeQuery)
{
    if (isPrivate || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkStructure(keyStruct, algorithm, 0);
    if (result != OMCLM_SUCCESS)
        return result;
    const PublicNumbers numbers = publicNumbers(keyStruct, algorithm, 0);
    Secret encoding;
    if (algorithm == OMCLM_PK_RSA) {
        appendString(encoding, idstr_SSHv2_RSA_pub, 7);
        // Once one number fails, the rest are skipped and the first error is kept for the return.
        for (const OmclmBigInt* n : std::initializer_list<const OmclmBigInt*>{numbers.e, numbers.n}) {
            if (result == OMCLM_SUCCESS)
                result = appendMpint(encoding, n);
        }
    } else {
        appendString(encoding, idstr_SSHv2_DSS_pub, 7);
        for (const OmclmBigInt* n : std::initializer_list<const OmclmBigInt*>{numbers.params->p, numbers.params->q,
                                                                            numbers.params->g, numbers.y}) {
            if (result == OMCLM_SUCCESS)
                result = appendMpint(encoding, n);
        }
    }
    // The whole encoding is built even for a size query; finishExport gets the finished bytes in
    // both cases.
    return result == OMCLM_SUCCESS ? finishExport(encoding, out, outLength, sizeQuery) : result;
}

} // extern "C"
