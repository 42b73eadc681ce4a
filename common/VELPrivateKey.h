// VELPrivateKey: a private key held in memory as an OpenSSL EVP_PKEY. Copies
// share the key; it is freed when the last copy goes.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

class VELPrivateKeyPrivate;

class VELPrivateKey {
public:
    VELPrivateKey();

    bool isInitialized() const;

    // Reads a PEM private key of any type OpenSSL knows; encrypted PEM is
    // decrypted with the passphrase. Text without a key empties the wrapper.
    bool initWithPem(const std::string& pem, const std::string& passphrase);

    // Takes ownership of key (null empties the wrapper); lets in-memory
    // sources hand over a key without a PEM round trip.
    void setEvpPkey(EVP_PKEY* key);
    std::shared_ptr<EVP_PKEY> evpPkey() const;

    // Encrypted PKCS#8 PEM (Triple-DES CBC, the passphrase as its password);
    // "" when empty or on failure. An empty passphrase is refused, so a key
    // never leaves as PEM that anyone can open.
    std::string exportPem(const std::string& passphrase) const;

private:
    std::shared_ptr<VELPrivateKeyPrivate> d;
};
