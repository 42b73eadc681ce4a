/*
 * Keeps a certificate, its private key and the PKCS#12 container that holds them together. An
 * identity is either built from a matching pair, which creates the container, or read from
 * container bytes, which are then unlocked with the password. Copies of an identity share one
 * private part, so changes are prepared in a new part that then replaces the old one, and other
 * copies keep what they had.
 */
#include "common/VELIdentity.h"

#include "common/Log.h"
#include "common/OpenSSL_deleter.h"
#include "common/VELOpenSslProviders.h"
#include "common/VELPublicKey.h"

#include <openssl/err.h>

class VELIdentityPrivate {
public:
    std::shared_ptr<PKCS12> pkcs12;
    VELPrivateKey privateKey;
    VELCertificate certificate;
};

VELIdentity::VELIdentity()
    : d(std::make_shared<VELIdentityPrivate>())
{
}

bool VELIdentity::isInitialized() const
{
    // All three are needed: a failed read drops the container, and the identity then counts as
    // uninitialised whatever key and certificate it still holds.
    return d->pkcs12 && d->privateKey.isInitialized() && d->certificate.isInitialized();
}

bool VELIdentity::init(const VELCertificate& certificate, const VELPrivateKey& privateKey, const std::string& password)
{
    if (!certificate.isInitialized()) {
        OMLOG(OM::LogDebug) << "certificate is not initialized";
        return false;
    }
    if (!privateKey.isInitialized()) {
        OMLOG(OM::LogDebug) << "key is not initialized";
        return false;
    }
    // Up to here a refusal leaves the current identity untouched; the checks run before anything
    // is replaced.
    if (!checkMatch(certificate, privateKey)) {
        OMLOG(OM::LogError) << "certificate and private key do not match";
        return false;
    }
    auto replacement = std::make_shared<VELIdentityPrivate>();
    // No further certificates are included, and the two zeros after nullptr select OpenSSL's
    // default encryption for the key and the certificate. 2048 is the iteration count for that
    // encryption.
    replacement->pkcs12 = makeOpenSslShared(PKCS12_create(password.c_str(), "Private Key", privateKey.evpPkey().get(),
                                                          certificate.x509().get(), nullptr, 0, 0, 2048, 1, 0));
    if (!replacement->pkcs12) {
        // The error text has to be read before the queue is cleared; clearing keeps it from
        // showing up in a later, unrelated OpenSSL call.
        const std::string error = getOpenSslErrorString();
        ERR_clear_error();
        // From this point a failure does discard the previous identity: the new part is empty.
        d = replacement;
        OMLOG(OM::LogError) << "Unable to create pkcs12" << error;
        return false;
    }
    replacement->privateKey = privateKey;
    replacement->certificate = certificate;
    d = replacement;
    return true;
}

bool VELIdentity::initWithPkcs12(const std::vector<uint8_t>& data, const std::string& password)
{
    // Copies share the private part: this identity takes a fresh one.
    auto replacement = std::make_shared<VELIdentityPrivate>(*d);
    // Removes the old container from the copy, so that bytes which fail to decode cannot leave it
    // in place.
    replacement->pkcs12.reset();
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new(BIO_s_mem()));
    // Empty data skips the write, and decoding the empty buffer then yields no container, which
    // parseKeyAndCert reports as false.
    if (bio && (data.empty() || BIO_write(bio.get(), data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size())))
        replacement->pkcs12 = makeOpenSslShared(d2i_PKCS12_bio(bio.get(), nullptr));
    // Not PKCS#12 at all is an answer, not an error worth a line.
    ERR_clear_error();
    // Must come before the next call, which reads the container from d.
    d = replacement;
    return parseKeyAndCert(password);
}

bool VELIdentity::parseKeyAndCert(const std::string& password)
{
    if (!d->pkcs12)
        return false;
    // Comes before the parse because OpenSSL 3 keeps old ciphers such as 40-bit RC2, found in
    // older PKCS#12 files, in its separate legacy provider.
    loadLegacyCryptoProvider();
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    auto replacement = std::make_shared<VELIdentityPrivate>(*d);
    // A wrong password ends here as well, since the parse verifies the container's integrity code
    // with it.
    if (PKCS12_parse(d->pkcs12.get(), password.c_str(), &key, &certificate, nullptr) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        OMLOG(OM::LogError) << "Failed to parse PKCS12. err: 0x" << text;
        replacement->pkcs12.reset();
        d = replacement;
        return false;
    }
    // PKCS12_parse gives its caller ownership of both objects; they are handed to the setters and
    // not freed here.
    replacement->privateKey.setEvpPkey(key);
    replacement->certificate.setX509(certificate);
    d = replacement;
    return true;
}

bool VELIdentity::checkMatch(const VELCertificate& certificate, const VELPrivateKey& privateKey)
{
    const VELPublicKey fromCertificate(certificate);
    if (!fromCertificate.isInitialized()) {
        OMLOG(OM::LogError) << "failed to get public key from cert";
        return false;
    }
    const VELPublicKey fromPrivateKey(privateKey);
    if (!fromPrivateKey.isInitialized()) {
        OMLOG(OM::LogError) << "failed to get public key from private key";
        return false;
    }
    // Compares the public halves: the one in the certificate and the one derived from the private
    // key are equal only for a pair.
    return fromCertificate == fromPrivateKey;
}

VELCertificate VELIdentity::certificate() const { return d->certificate; }
VELPrivateKey VELIdentity::privateKey() const { return d->privateKey; }
std::shared_ptr<PKCS12> VELIdentity::pkcs12() const { return d->pkcs12; }

std::vector<uint8_t> VELIdentity::exportPkcs12() const
{
    if (!isInitialized())
        return {};
    // Starting from null makes i2d_PKCS12 allocate the buffer itself, so it is copied into the
    // vector and released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(d->pkcs12.get(), &der);
    if (length <= 0 || der == nullptr)
        return {};
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}
