// VELPublicKey: the public half of an RSA key pair, taken from a certificate
// or a private key. Only RSA keys are held; two keys are equal when their
// moduli are.
#pragma once

#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

class VELPublicKeyPrivate;

class VELPublicKey {
public:
    VELPublicKey();
    explicit VELPublicKey(const VELCertificate& certificate);
    explicit VELPublicKey(const VELPrivateKey& privateKey);

    // The certificate's RSA public key; false with a log line when there is none.
    bool init(const VELCertificate& certificate);
    // The public part of an RSA private key; false (silently) for other key types.
    bool init(const VELPrivateKey& privateKey);

    bool isInitialized() const;

    // SubjectPublicKeyInfo PEM; "" when empty or on failure.
    std::string exportPem() const;

    bool operator==(const VELPublicKey& other) const;
    bool operator!=(const VELPublicKey& other) const { return !(*this == other); }

private:
    std::shared_ptr<VELPublicKeyPrivate> d;
};
