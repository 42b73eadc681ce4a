// VELIdentity: a certificate and its private key packed as PKCS#12. Only a
// matching RSA pair is accepted.
#pragma once

#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"

#include <openssl/pkcs12.h>

#include <memory>
#include <string>
#include <vector>

class VELIdentityPrivate;

class VELIdentity {
public:
    VELIdentity();

    // True when the PKCS#12, the key and the certificate are all present.
    bool isInitialized() const;

    // Packs the pair as PKCS#12 protected by password; false when either is
    // empty or they are not one RSA key pair.
    bool init(const VELCertificate& certificate, const VELPrivateKey& privateKey, const std::string& password);

    // Decodes DER PKCS#12 data (replacing any held before) and opens it with
    // the password; the older RC2 and 3DES encodings are read too. Data that
    // is not PKCS#12 fails silently; a wrong password is logged (never the
    // password) and leaves no PKCS#12 held.
    bool initWithPkcs12(const std::vector<uint8_t>& data, const std::string& password);
    // Takes the key and certificate out of the held PKCS#12; on failure the
    // earlier key and certificate stay and the PKCS#12 is dropped.
    bool parseKeyAndCert(const std::string& password);

    // True when the certificate's RSA public key has the key's modulus.
    static bool checkMatch(const VELCertificate& certificate, const VELPrivateKey& privateKey);

    VELCertificate certificate() const;
    VELPrivateKey privateKey() const;
    std::shared_ptr<PKCS12> pkcs12() const;
    // The PKCS#12 structure in DER form, as a .p12 file holds it; empty when
    // the identity is incomplete or encoding fails.
    std::vector<uint8_t> exportPkcs12() const;

private:
    std::shared_ptr<VELIdentityPrivate> d;
};
