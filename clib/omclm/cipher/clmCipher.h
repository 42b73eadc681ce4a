// The cipher method table and the context header as the modes and the
// algorithms see them, and the nine entry points of every algorithm.
//
// Every algorithm context holds its set-up words, then two IV slots of one
// block (encryption first), then key schedule 0, and in a context made for
// CTR_ECB key schedule 1 after it.
#pragma once

#include "omclm/omclm_cipher.h"

#include <cstddef>

struct OmclmCipherContext {
    uint32_t magic; // CLM_MAGIC_CIPHER while alive
    uint32_t row;
    uint32_t totalSize;
    uint32_t blockSize;
    uint32_t mode;
    void* context; // the algorithm context, behind the header in the same block
};

namespace clm::cipher {

constexpr size_t kHeaderSize = (sizeof(OmclmCipherContext) + 15) / 16 * 16;

struct Method {
    int id;
    uint32_t notApproved;
    unsigned (*contextSize)(int twoKeys);
    int (*initContext)(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize);
    int (*keySchedule)(void* ctx, const unsigned char* key, unsigned keyLength, void* schedule);
    void (*encryptBlock)(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
    void (*decryptBlock)(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
    void* (*getKeyRef)(void* ctx, int index);
    unsigned char* (*getIVRef)(void* ctx, int which);
    unsigned (*getBlockSize)(const void* ctx);
    int (*info)(OmclmCipherInfo* info);
    // Whole CBC runs (length a multiple of the block size, iv updated),
    // where the algorithm has a faster form than one call per block; false
    // when it did nothing and the modes' own loop must run. Null for the
    // algorithms without one.
    bool (*cbcEncrypt)(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out,
                       unsigned length, unsigned char* iv);
    bool (*cbcDecrypt)(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out,
                       unsigned length, unsigned char* iv);
};

// The row of a cipher id (null outside 0 to 5) and its row number.
const Method* methodFor(int id, uint32_t* row = nullptr);
const Method* methodAt(uint32_t row);

} // namespace clm::cipher

extern "C" {

#define CLM_CIPHER_ENTRY_POINTS(P, Q)                                                                            \
    unsigned P##_ContextSize(int twoKeys);                                                                       \
    int P##_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize);             \
    int Q##KeySchedule(void* ctx, const unsigned char* key, unsigned keyLength, void* schedule);                 \
    void* Q##GetKeyRef(void* ctx, int index);                                                                    \
    int P##_Info(OmclmCipherInfo* info);

CLM_CIPHER_ENTRY_POINTS(AES, AES)
CLM_CIPHER_ENTRY_POINTS(Blowfish, Blowfish)
CLM_CIPHER_ENTRY_POINTS(CAST128, CAST128)
CLM_CIPHER_ENTRY_POINTS(DES, DES)
CLM_CIPHER_ENTRY_POINTS(DES3, DES3)
CLM_CIPHER_ENTRY_POINTS(RC2, RC2)
#undef CLM_CIPHER_ENTRY_POINTS

void AESEncryptBlock128(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
void AESDecryptBlock128(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
bool AESEncryptCBC(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out, unsigned length,
                   unsigned char* iv);
bool AESDecryptCBC(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out, unsigned length,
                   unsigned char* iv);
unsigned char* AESGetIVRef(void* ctx, int which);
unsigned AESGetBlockSize(const void* ctx);

void BlowfishEncryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
void BlowfishDecryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
unsigned char* BlowfishGetIVRef(void* ctx, int which);
unsigned BlowfishGetBlockSize(const void* ctx);

void CAST128EncryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
void CAST128DecryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
unsigned char* CAST128GetIVRef(void* ctx, int which);
unsigned CAST128GetBlockSize(const void* ctx);

void DESEncryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
void DESDecryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
unsigned char* DESGetIVRef(void* ctx, int which);
unsigned DESGetBlockSize(const void* ctx);

void DES3EncryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
void DES3DecryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);

void RC2EncryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
void RC2DecryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out);
unsigned char* RC2GetIVRef(void* ctx, int which);
unsigned RC2GetBlockSize(const void* ctx);

}
