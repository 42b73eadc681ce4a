/*
 * Takes the public half of an RSA key from a certificate or a private key, compares it and writes
 * it out as PEM. Both init overloads build a fresh holder and put it in place of d, so objects
 * copied earlier keep the key they had. OpenSSL's error queue is cleared along the way, so a
 * failure here does not show up in a later, unrelated call on the same thread.
 */
#include "common/VELPublicKey.h"

#include "common/Log.h"
#include "common/OpenSSL_deleter.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

class VELPublicKeyPrivate {
public:
    // Always an RSA key holding public components only.
    std::shared_ptr<EVP_PKEY> key;
};

namespace {

// A public-only copy of an RSA key, or null for any other key type. Copying
// through SubjectPublicKeyInfo keeps private components out of this object.
EVP_PKEY* publicRsaCopy(EVP_PKEY* key)
{
    // The type name must match: an RSA-PSS key is a type of its own in OpenSSL and gives null
    // here.
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        return nullptr;
    // Starting from null makes i2d_PUBKEY allocate the buffer, which is freed below.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return nullptr;
    // d2i_PUBKEY advances the pointer it is given, so a second one is passed and der still points
    // at the start for OPENSSL_free.
    const unsigned char* cursor = der;
    EVP_PKEY* copy = d2i_PUBKEY(nullptr, &cursor, length);
    OPENSSL_free(der);
    return copy;
}

struct BignumFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

std::unique_ptr<BIGNUM, BignumFree> modulus(EVP_PKEY* key)
{
    // With n null, OpenSSL allocates the number and the caller owns it, hence the unique_ptr.
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return nullptr;
    return std::unique_ptr<BIGNUM, BignumFree>(n);
}

} // namespace

VELPublicKey::VELPublicKey()
    : d(std::make_shared<VELPublicKeyPrivate>())
{
}

VELPublicKey::VELPublicKey(const VELCertificate& certificate)
    : VELPublicKey()
{
    init(certificate);
}

VELPublicKey::VELPublicKey(const VELPrivateKey& privateKey)
    : VELPublicKey()
{
    init(privateKey);
}

bool VELPublicKey::init(const VELCertificate& certificate)
{
    auto replacement = std::make_shared<VELPublicKeyPrivate>();
    std::shared_ptr<X509> x509 = certificate.x509();
    // X509_get0_pubkey lends a pointer into the certificate; only the copy is ours to free.
    if (x509)
        replacement->key = makeOpenSslShared(publicRsaCopy(X509_get0_pubkey(x509.get())));
    ERR_clear_error();
    // The swap happens on failure too: a failed init leaves the object empty, not with its former
    // key.
    d = replacement;
    if (!d->key) {
        OMLOG(OM::LogError) << "no RSA public key in certificate";
        return false;
    }
    return true;
}

bool VELPublicKey::init(const VELPrivateKey& privateKey)
{
    auto replacement = std::make_shared<VELPublicKeyPrivate>();
    std::shared_ptr<EVP_PKEY> key = privateKey.evpPkey();
    if (key)
        replacement->key = makeOpenSslShared(publicRsaCopy(key.get()));
    ERR_clear_error();
    d = replacement;
    return d->key != nullptr;
}

bool VELPublicKey::isInitialized() const { return d->key != nullptr; }

std::string VELPublicKey::exportPem() const
{
    if (!d->key)
        return {};
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), d->key.get()) != 1) {
        ERR_clear_error();
        OMLOG(OM::LogError) << "write public failed";
        return {};
    }
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied into the string before it is released.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// An empty key equals nothing, not even itself.
bool VELPublicKey::operator==(const VELPublicKey& other) const
{
    if (!d->key || !other.d->key)
        return false;
    auto mine = modulus(d->key.get());
    auto theirs = modulus(other.d->key.get());
    ERR_clear_error();
    return mine && theirs && BN_cmp(mine.get(), theirs.get()) == 0;
}
