// Helpers of the RSA and public-key tests: keys made by the openssl CLI and
// read back through python3-cryptography, key objects of the module made
// from their numbers and released with the test, and signing and checking
// through the module and through openssl.
#pragma once

#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/TempDir.h"

#include <string>

namespace omclmtest {

// Big-endian magnitudes, without leading zero bytes.
struct RsaNumbers {
    Bytes n, e, d, p, q, dP, dQ, qInv;
};

// A key made by `openssl genpkey` in dir: key.pem (private) and pub.pem.
struct OpensslRsaKey {
    std::string privatePem;
    std::string publicPem;
    RsaNumbers numbers;
};
OpensslRsaKey makeOpensslRsaKey(const testsupport::TempDir& dir, unsigned bits, unsigned e);
RsaNumbers readRsaNumbers(const std::string& privatePem);
// A published key of the NIST SigVer15 vectors: n, p, q and the e and d of
// the first passing record with that public exponent.
RsaNumbers nistRsaKey(unsigned bits, unsigned e);

// A number of the module holding a big-endian value.
OmclmBigInt* bigFrom(const Bytes& value);
Bytes bytesOf(const OmclmBigInt* n);

// A key object freed with the helper.
class KeyObject {
public:
    KeyObject() = default;
    ~KeyObject();
    KeyObject(const KeyObject&) = delete;
    KeyObject& operator=(const KeyObject&) = delete;
    OMCLMKeyObject** slot() { return &m_key; }
    OMCLMKeyObject* get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }
    void reset();

private:
    OMCLMKeyObject* m_key = nullptr;
};

// An RSA public key structure (type 8) owning its numbers.
class RsaPublicStruct {
public:
    RsaPublicStruct();
    RsaPublicStruct(const Bytes& n, const Bytes& e);
    ~RsaPublicStruct();
    RsaPublicStruct(const RsaPublicStruct&) = delete;
    RsaPublicStruct& operator=(const RsaPublicStruct&) = delete;
    OmclmRSAPublicKey* get() { return &m_key; }

private:
    OmclmRSAPublicKey m_key{};
};

// An RSA private key structure (type 7); set() loads one member.
class RsaPrivateStruct {
public:
    RsaPrivateStruct();
    ~RsaPrivateStruct();
    RsaPrivateStruct(const RsaPrivateStruct&) = delete;
    RsaPrivateStruct& operator=(const RsaPrivateStruct&) = delete;
    OmclmRSAPrivateKey* get() { return &m_key; }
    void set(OmclmBigInt* OmclmRSAPrivateKey::*member, const Bytes& value);

private:
    OmclmRSAPrivateKey m_key{};
};

// omclm_PublicKeyDefine of (n, e): its result code.
int defineRsaPublic(KeyObject& key, const Bytes& n, const Bytes& e);
// omclm_PrivateKeyGenerate from a template of p, q and e (the module
// completes the rest): its result code.
int completeRsaPrivate(KeyObject& key, const RsaNumbers& numbers);

OmclmRSASignatureParams signatureParams(int hash, uint32_t saltLength, uint32_t hashInput = 1);

// omclm_PrivateKeySign into a k-byte buffer; an empty result on failure
// (the code goes to *result when given).
Bytes rsaSign(OMCLMKeyObject* key, unsigned scheme, const OmclmRSASignatureParams* params, const Bytes& data,
              int* result = nullptr);
// omclm_PublicKeyVerifySignature: its code, with the flag in *verified.
int rsaVerify(OMCLMKeyObject* key, unsigned scheme, const OmclmRSASignatureParams* params, const Bytes& data,
              const Bytes& sig, int* verified);

// openssl's signature of data (digest "sha1", "sha256"; saltLength < 0
// for PKCS#1 v1.5, else PSS with that salt).
Bytes opensslRsaSign(const testsupport::TempDir& dir, const std::string& privatePem, const std::string& digest,
                     int saltLength, const Bytes& data);
// `openssl pkeyutl -verify` of sig over data.
bool opensslRsaVerify(const testsupport::TempDir& dir, const std::string& publicPem, const std::string& digest,
                      int saltLength, const Bytes& data, const Bytes& sig);

} // namespace omclmtest
