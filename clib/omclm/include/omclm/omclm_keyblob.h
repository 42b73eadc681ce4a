/* The key-blob formats behind clmIdentifyPublicKey, clmImportBlob and
 * clmExportBlob: PKCS#8 (private keys, clear or under PBES2), X.509
 * SubjectPublicKeyInfo, the SECSH public key of RFC 4253, the SSH key file,
 * the module's own OMC blobs and the PEM texts. Each format has five entry
 * points: identify (the algorithm of a public key, or -1), decrypt and
 * encrypt a private key blob, import into an initialised key structure
 * (1003: not this format) and export (a size query reports the length and
 * writes nothing; too little room gives 1004 with the length).
 *
 * Buffers handed out by the decrypt entries hold key material: the caller
 * clears them and releases them with omclm_free. */
#ifndef OMCLM_KEYBLOB_H
#define OMCLM_KEYBLOB_H

#include "omclm/omclm_pk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OMCLM_KEYBLOB_FORMAT(P)                                                                                        \
    int P##_IdentifyPublicKey(const unsigned char* blob, unsigned length);                                            \
    int P##_DecryptPrivateKey(const unsigned char* blob, unsigned length, unsigned char** out, unsigned* outLength,    \
                              int* outAlgorithm, const unsigned char* passphrase, unsigned passphraseLength,         \
                              int derive, int changePassphrase, const unsigned char* newPassphrase,                 \
                              unsigned newPassphraseLength, OmclmKeyProtection* protectionOut,                      \
                              OmclmCallerRef callerRef);                                                             \
    int P##_EncryptPrivateKey(unsigned char* buffer, unsigned capacity, unsigned* length,                             \
                              const OmclmKeyProtection* protection, int sizeQuery, OmclmCallerRef callerRef);         \
    int P##_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned length,     \
                       unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef callerRef);                   \
    int P##_ExportBlob(const void* keyStruct, int algorithm, int isPrivate, void* arg, unsigned char* out,            \
                       unsigned* outLength, unsigned encScheme, unsigned signScheme, int sizeQuery);

OMCLM_KEYBLOB_FORMAT(PKCS8)
OMCLM_KEYBLOB_FORMAT(X509)
OMCLM_KEYBLOB_FORMAT(SECSH)
OMCLM_KEYBLOB_FORMAT(SSH)
OMCLM_KEYBLOB_FORMAT(OMC)
OMCLM_KEYBLOB_FORMAT(PEM)
#undef OMCLM_KEYBLOB_FORMAT

/* 1 for a PrivateKeyInfo, 2 for an EncryptedPrivateKeyInfo, else 0. */
int PKCS8_ClassifyBlob(const unsigned char* blob, unsigned length);
/* The algorithm named by a PrivateKeyInfo, or -1. */
int PKCS8_KeyAlgorithm(const unsigned char* blob, unsigned length);

/* SSH encodings into new buffers released with omclm_free. A string is a
 * 32-bit big-endian length and the bytes; an SSH-2 mpint a byte count and
 * the two's-complement value; the bit-count form a count of significant
 * bits and the magnitude. */
int SSHEncodeString(const void* data, unsigned length, unsigned char** out, unsigned* outLength);
int SSHDecodeString(const unsigned char* buffer, unsigned available, unsigned char** out, unsigned* outLength,
                    unsigned* consumedOut);
int SSHv2EncodeBigInteger(const OmclmBigInt* n, unsigned char** out, unsigned* outLength);
int SSHv1EncodeBigInteger(const OmclmBigInt* n, unsigned char** out, unsigned* outLength);

#ifdef __cplusplus
}
#endif

#endif
