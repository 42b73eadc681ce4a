// The power-up tests of the block ciphers. DES, 3DES and AES-128 go
// through clmSelfTestCipher, which answers allocation failures with their
// own codes; Blowfish and CAST-128 answer a context that cannot be made
// with 2002.
#include "clib/omclm/frame/clmSelfTest.h"

#include "clib/omclm/frame/clmMemory.h"
#include "omclm/omclm_module.h"

#include <cstring>

namespace {

// Shared by the DES, 3DES and Blowfish tests. It is exactly one 8-byte block, so changing it means
// changing all three expected ciphertexts.
const unsigned char kNowIsT[8] = {0x4e, 0x6f, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74}; // "Now is t"

const unsigned char kDesKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const unsigned char kDesCipher[8] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15};

// Three different 8-byte DES keys in a row. With three equal keys the encrypt-decrypt-encrypt
// steps would cancel down to single DES, and the test would no longer exercise the triple form.
const unsigned char kTripleDesKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                                         0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const unsigned char kTripleDesCipher[8] = {0x31, 0x4f, 0x83, 0x27, 0xfa, 0x7a, 0x09, 0xa8};

const unsigned char kBlowfishKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                        0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
const unsigned char kBlowfishCipher[8] = {0x86, 0x16, 0x46, 0x8c, 0xc2, 0x9c, 0xf6, 0xe1};

// NIST SP 800-38A, F.1.1: the first block of AES-128 ECB.
const unsigned char kAesKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// AES works on 16-byte blocks, so its plaintext and ciphertext are twice as long as those of the
// other ciphers here.
const unsigned char kAesPlain[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                     0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
const unsigned char kAesCipher[16] = {0x3a, 0xd7, 0x7b, 0xb4, 0x0d, 0x7a, 0x36, 0x60,
                                      0xa8, 0x9e, 0xca, 0xf3, 0x24, 0x66, 0xef, 0x97};

// RFC 2144, Appendix B.1, with the 128-bit key.
const unsigned char kCastKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                                    0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9a};
const unsigned char kCastPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const unsigned char kCastCipher[8] = {0x23, 0x8b, 0x4f, 0xe5, 0x84, 0x7e, 0x44, 0xb2};

// One block through a context of its own: 2002 when it cannot be made.
int ownContextTest(OmclmCipherID id, const unsigned char* key, unsigned keyLength, const unsigned char* plain,
                   const unsigned char* expected, OmclmCallerRef callerRef)
{
    OmclmCipherContext* ctx = nullptr;
    // The block size is fixed at 8, so this helper suits only ciphers with 8-byte blocks. Every
    // allocation failure, a lack of memory included, becomes OMCLM_ERR_ST_CONTEXT_INIT.
    if (omclm_CipherAlloc(&ctx, id, key, keyLength, 8, OMCLM_MODE_ECB, callerRef) != OMCLM_SUCCESS)
        return OMCLM_ERR_ST_CONTEXT_INIT;
    unsigned char block[8];
    // Checks both directions: the ciphertext must match the table, then the same buffer is
    // decrypted in place and must give the plaintext again. The decryption therefore starts from
    // bytes already known to be right.
    bool passed = omclm_CipherEncrypt(ctx, plain, block, 8, callerRef) == OMCLM_SUCCESS
                  && clmConstTimeEqual(block, expected, 8)
                  && omclm_CipherDecrypt(ctx, block, block, 8, callerRef) == OMCLM_SUCCESS
                  && clmConstTimeEqual(block, plain, 8);
    // Freed first and combined second, so the context is released after a failed comparison too.
    passed = omclm_CipherFree(ctx, callerRef) == OMCLM_SUCCESS && passed;
    clmSecureZero(block, sizeof block);
    return passed ? OMCLM_SUCCESS : OMCLM_ERR_ST_CIPHER;
}

} // namespace

// The variant with the block size and length chosen by the caller. Unlike ownContextTest it works
// in a heap buffer and returns the code of a failed omclm_CipherAlloc as it is; only failures
// after that become OMCLM_ERR_ST_CIPHER.
extern "C" int clmSelfTestCipher(OmclmCipherID id, const unsigned char* key, unsigned keyLength, unsigned blockSize,
                                 const unsigned char* plaintext, const unsigned char* expected, unsigned length,
                                 OmclmCallerRef callerRef)
{
    // A length of 0 still asks for one byte, so that a null result can only mean that memory ran
    // out.
    auto* work = static_cast<unsigned char*>(clmMalloc(length ? length : 1));
    if (!work)
        return OMCLM_ERR_NO_MEMORY;
    OmclmCipherContext* ctx = nullptr;
    // On failure this code stays in result and skips the block below, while the work buffer is
    // still wiped and freed.
    int result = omclm_CipherAlloc(&ctx, id, key, keyLength, blockSize, OMCLM_MODE_ECB, callerRef);
    if (result == OMCLM_SUCCESS) {
        bool passed = omclm_CipherEncrypt(ctx, plaintext, work, length, callerRef) == OMCLM_SUCCESS
                      && clmConstTimeEqual(work, expected, length)
                      && omclm_CipherDecrypt(ctx, work, work, length, callerRef) == OMCLM_SUCCESS
                      && clmConstTimeEqual(work, plaintext, length);
        passed = omclm_CipherFree(ctx, callerRef) == OMCLM_SUCCESS && passed;
        result = passed ? OMCLM_SUCCESS : OMCLM_ERR_ST_CIPHER;
    }
    // Wipes length bytes, not the allocated size; the two differ only for length 0, where the
    // single byte was never written. The wipe has to come before the free.
    clmSecureZero(work, length);
    omclm_free(work);
    return result;
}

namespace clm::selftest {

// Gives read access to the same keys, plaintexts and ciphertexts that the tests below use, one row
// per cipher. The count is written without a check, so the pointer must not be null.
const CipherAnswer* cipherAnswers(size_t* count)
{
    // Static, so the returned pointer stays valid after the call and the caller has nothing to
    // free. The count is computed from the array size and follows when a row is added.
    static const CipherAnswer kAnswers[] = {
        {OMCLM_CIPHER_DES, kDesKey, sizeof kDesKey, kNowIsT, kDesCipher, 8},
        {OMCLM_CIPHER_3DES, kTripleDesKey, sizeof kTripleDesKey, kNowIsT, kTripleDesCipher, 8},
        {OMCLM_CIPHER_BLOWFISH, kBlowfishKey, sizeof kBlowfishKey, kNowIsT, kBlowfishCipher, 8},
        {OMCLM_CIPHER_AES, kAesKey, sizeof kAesKey, kAesPlain, kAesCipher, 16},
        {OMCLM_CIPHER_CAST128, kCastKey, sizeof kCastKey, kCastPlain, kCastCipher, 8},
    };
    *count = sizeof kAnswers / sizeof kAnswers[0];
    return kAnswers;
}

// The first 8 is the block size and the second the data length: one block.
int des(OmclmCallerRef callerRef)
{
    return clmSelfTestCipher(OMCLM_CIPHER_DES, kDesKey, sizeof kDesKey, 8, kNowIsT, kDesCipher, 8, callerRef);
}

int tripleDes(OmclmCallerRef callerRef)
{
    return clmSelfTestCipher(OMCLM_CIPHER_3DES, kTripleDesKey, sizeof kTripleDesKey, 8, kNowIsT, kTripleDesCipher, 8,
                             callerRef);
}

// Goes through ownContextTest, so a context that cannot be made gives OMCLM_ERR_ST_CONTEXT_INIT
// here, where des would return the allocation's own code.
int blowfish(OmclmCallerRef callerRef)
{
    return ownContextTest(OMCLM_CIPHER_BLOWFISH, kBlowfishKey, sizeof kBlowfishKey, kNowIsT, kBlowfishCipher,
                          callerRef);
}

// Block size and length are both 16 here, matching kAesPlain and kAesCipher; the 8 of the other
// ciphers would cover only half a block.
int aes128(OmclmCallerRef callerRef)
{
    return clmSelfTestCipher(OMCLM_CIPHER_AES, kAesKey, sizeof kAesKey, 16, kAesPlain, kAesCipher, 16, callerRef);
}

// Uses kCastPlain instead of the shared kNowIsT, because the expected ciphertext belongs to that
// plaintext.
int cast128(OmclmCallerRef callerRef)
{
    return ownContextTest(OMCLM_CIPHER_CAST128, kCastKey, sizeof kCastKey, kCastPlain, kCastCipher, callerRef);
}

} // namespace clm::selftest
