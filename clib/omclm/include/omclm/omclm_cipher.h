/* Block ciphers behind one interface: AES, Blowfish, CAST-128, DES, 3DES
 * and RC2 in the modes ECB, CBC, CFB (full-block feedback), OFB, CTR and
 * CTR_ECB (a counter mode whose blocks are encrypted again under the
 * complemented key).
 *
 * A context carries two chaining values: omclm_CipherEncrypt reads and
 * updates the encryption slot, omclm_CipherDecrypt the decryption slot;
 * both start all-zero and are set with omclm_CipherSetIV. The IV-taking
 * calls use the caller's block-sized iv in their place. No mode pads:
 * lengths that are not whole blocks are refused (1004) but in CTR. In and
 * out may be the same buffer. One thread at a time per context. */
#ifndef OMCLM_CIPHER_H
#define OMCLM_CIPHER_H

#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OmclmCipherID {
    OMCLM_CIPHER_AES = 0,
    OMCLM_CIPHER_BLOWFISH = 1,
    OMCLM_CIPHER_CAST128 = 2,
    OMCLM_CIPHER_DES = 3,
    OMCLM_CIPHER_3DES = 4,
    OMCLM_CIPHER_RC2 = 5,
    /* Keeps every 31-bit id a valid value, so an unknown one reaches the
     * check that refuses it. */
    OMCLM_CIPHER_ID_LIMIT = 0x7FFFFFFF
} OmclmCipherID;

typedef enum OmclmCipherMode {
    OMCLM_MODE_ECB = 0,
    OMCLM_MODE_CBC = 1,
    OMCLM_MODE_CFB = 2,
    OMCLM_MODE_OFB = 3,
    OMCLM_MODE_CTR = 4,
    OMCLM_MODE_CTR_ECB = 5,
    OMCLM_MODE_LIMIT = 0x7FFFFFFF
} OmclmCipherMode;

/* Filled by omclm_CipherInfo; the first word is the caller's. Key lengths
 * run from minKeyBytes to maxKeyBytes in steps of keyStep (0: one length). */
typedef struct OmclmCipherInfo {
    uint32_t size;
    char name[16];
    uint32_t approved;
    uint32_t blockSize;
    uint32_t ivSize;
    uint32_t reserved;
    uint32_t minKeyBytes;
    uint32_t maxKeyBytes;
    uint32_t keyStep;
} OmclmCipherInfo;

typedef struct OmclmCipherContext OmclmCipherContext;

/* Needs no initialised module. */
int omclm_CipherInfo(OmclmCipherID id, OmclmCipherInfo* info);
int omclm_CipherAlloc(OmclmCipherContext** handle, OmclmCipherID id, const unsigned char* key, unsigned keyLength,
                      unsigned blockSize, OmclmCipherMode mode, OmclmCallerRef callerRef);
int omclm_CipherFree(OmclmCipherContext* handle, OmclmCallerRef callerRef);
int omclm_CipherEncrypt(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                        OmclmCallerRef callerRef);
int omclm_CipherDecrypt(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                        OmclmCallerRef callerRef);
/* iv may be null only in ECB. */
int omclm_CipherEncryptIV(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                          unsigned char* iv, OmclmCallerRef callerRef);
int omclm_CipherDecryptIV(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                          unsigned char* iv, OmclmCallerRef callerRef);
/* which != 0: the encryption slot; 0: the decryption slot. */
int omclm_CipherSetIV(OmclmCipherContext* handle, const unsigned char* iv, int which, OmclmCallerRef callerRef);
/* One-shot: a context for this call only, with the caller's iv. */
int omclm_CipherEncryptBuffer(OmclmCipherID id, const unsigned char* in, unsigned char* out, unsigned length,
                              const unsigned char* key, unsigned keyLength, unsigned blockSize, unsigned char* iv,
                              OmclmCipherMode mode, OmclmCallerRef callerRef);
int omclm_CipherDecryptBuffer(OmclmCipherID id, const unsigned char* in, unsigned char* out, unsigned length,
                              const unsigned char* key, unsigned keyLength, unsigned blockSize, unsigned char* iv,
                              OmclmCipherMode mode, OmclmCallerRef callerRef);

#ifdef __cplusplus
}
#endif

#endif
