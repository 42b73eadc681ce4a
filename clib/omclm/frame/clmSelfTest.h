// The power-up known-answer tests beyond the hashes, each returning 0 or
// the code that fails the module's initialisation.
#pragma once

#include "omclm/omclm_cipher.h"

#include <cstddef>

extern "C" {

// ECB encryption of plaintext must give expected and decrypt back: 0,
// 1007 (working buffer), the context's creation code, or 2004.
int clmSelfTestCipher(OmclmCipherID id, const unsigned char* key, unsigned keyLength, unsigned blockSize,
                      const unsigned char* plaintext, const unsigned char* expected, unsigned length,
                      OmclmCallerRef callerRef);
}

namespace clm::selftest {

// The fixed data of the power-up run, for the tests that check it against
// outside implementations.
struct CipherAnswer {
    OmclmCipherID id;
    const unsigned char* key;
    unsigned keyLength;
    const unsigned char* plain;
    const unsigned char* cipher;
    unsigned length;
};
const CipherAnswer* cipherAnswers(size_t* count);

struct PublicKeyData {
    const unsigned char *rsaP, *rsaQ, *rsaD, *rsaSignature; // 32, 32, 64, 64 bytes
    const unsigned char *dsaP, *dsaQ, *dsaG;                // 64, 20, 64 bytes
};
const PublicKeyData& publicKeyData();

int des(OmclmCallerRef callerRef);
int tripleDes(OmclmCallerRef callerRef);
int blowfish(OmclmCallerRef callerRef);
int aes128(OmclmCallerRef callerRef);
int cast128(OmclmCallerRef callerRef);
int rsaSignature(OmclmCallerRef callerRef);
int dsaKeyGeneration(OmclmCallerRef callerRef);

} // namespace clm::selftest
