// The crypto library's key blobs, read through its own dispatchers as the
// manifest library reads keys: the first input byte picks the key structure
// (RSA or DSA, public or private) the rest is imported into, after the
// public-key identification; its second bit also tries each format's
// private-key decryption with a fixed passphrase. Every call returns a
// code, and a decryption that succeeds hands out the key it read.
//
// Links: omclm
#include "fuzz/support/FuzzInput.h"
#include "omclm/omclm.h"
#include "omclm/omclm_dsa.h"
#include "omclm/omclm_keyblob.h"
#include "omclm/omclm_module.h"
#include "omclm/omclm_pk.h"
#include "omclm/omclm_rsa.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Decrypt = int (*)(const unsigned char*, unsigned, unsigned char**, unsigned*, int*, const unsigned char*,
                        unsigned, int, int, const unsigned char*, unsigned, OmclmKeyProtection*, OmclmCallerRef);

void import(int algorithm, int type, int isPrivate, const unsigned char* blob, unsigned length)
{
    OmclmRSAPrivateKey rsaPrivate{};
    OmclmRSAPublicKey rsaPublic{};
    OmclmDSAPrivateKey dsaPrivate{};
    OmclmDSAPublicKey dsaPublic{};
    void* key = nullptr;
    if (algorithm == OMCLM_PK_RSA)
        key = isPrivate ? static_cast<void*>(&rsaPrivate) : static_cast<void*>(&rsaPublic);
    else
        key = isPrivate ? static_cast<void*>(&dsaPrivate) : static_cast<void*>(&dsaPublic);
    const bool rsa = algorithm == OMCLM_PK_RSA;
    OMVPN_FUZZ_CHECK((rsa ? omclm_RSAKeyStructInit(type, key) : omclm_DSSKeyStructInit(type, key)) == 0);
    unsigned encScheme = 0, signScheme = 0;
    clmImportBlob(key, algorithm, isPrivate, blob, length, &encScheme, &signScheme, nullptr);
    OMVPN_FUZZ_CHECK((rsa ? omclm_RSAKeyStructZeroize(type, key) : omclm_DSSKeyStructZeroize(type, key)) == 0);
}

void decrypt(Decrypt function, const unsigned char* blob, unsigned length)
{
    static const char words[] = "right words";
    static const char newWords[] = "new words";
    unsigned char* out = nullptr;
    unsigned outLength = 0;
    int algorithm = 0;
    const int result = function(blob, length, &out, &outLength, &algorithm,
                                reinterpret_cast<const unsigned char*>(words), sizeof words - 1, 1, 0,
                                reinterpret_cast<const unsigned char*>(newWords), sizeof newWords - 1, nullptr,
                                nullptr);
    if (out) {
        std::memset(out, 0, outLength);
        omclm_free(out);
    }
    OMVPN_FUZZ_CHECK(result != 0 || out != nullptr || outLength == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OMVPN_FUZZ_CHECK(omclm_InitializeModule(1, 1) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const std::string rest = input.rest();
    // The blob in a buffer of its exact size: a read past it is caught.
    std::vector<unsigned char> blob(rest.begin(), rest.end());
    const unsigned char* p = blob.data();
    const unsigned length = static_cast<unsigned>(blob.size());

    int format = -1;
    clmIdentifyPublicKey(&format, p, length);
    switch (choice & 3) {
    case 0:
        import(OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, 0, p, length);
        break;
    case 1:
        import(OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, 1, p, length);
        break;
    case 2:
        import(OMCLM_PK_DSA, OMCLM_KEYDATA_DSA_PUBLIC, 0, p, length);
        break;
    default:
        import(OMCLM_PK_DSA, OMCLM_KEYDATA_DSA_PRIVATE, 1, p, length);
        break;
    }
    if (choice & 4) {
        for (Decrypt function : {PKCS8_DecryptPrivateKey, SSH_DecryptPrivateKey, OMC_DecryptPrivateKey,
                                 PEM_DecryptPrivateKey})
            decrypt(function, p, length);
    }
    return 0;
}
