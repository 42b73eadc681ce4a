/*
 * Keeps an OpenSSL key in a shared holder, filled from PEM text or with a ready key, and writes it
 * out as encrypted PEM. Both ways in end in setEvpPkey, which gives the wrapper a new holder. When
 * OpenSSL fails to read or write PEM, the error is logged and the thread's error queue cleared, so
 * a later failure doesn't report a stale cause.
 */
#include "common/VELPrivateKey.h"

#include "common/Log.h"
#include "common/OpenSSL_deleter.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <sstream>

class VELPrivateKeyPrivate {
public:
    std::shared_ptr<EVP_PKEY> key;
};

namespace {

std::string oldestErrorHex()
{
    std::ostringstream text;
    // Peeking gives the earliest queued error, usually the one nearest the cause; clearing then
    // drops the rest.
    text << "0x" << std::hex << ERR_peek_error();
    ERR_clear_error();
    return text.str();
}

} // namespace

VELPrivateKey::VELPrivateKey()
    : d(std::make_shared<VELPrivateKeyPrivate>())
{
}

bool VELPrivateKey::isInitialized() const { return d->key != nullptr; }

bool VELPrivateKey::initWithPem(const std::string& pem, const std::string& passphrase)
{
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = nullptr;
    if (bio) {
        // A non-null user argument makes OpenSSL's default callback use it as
        // the password instead of prompting on a terminal.
        key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase.c_str()));
    }
    // Ownership passes on here, so the key is only tested below, never freed.
    setEvpPkey(key);
    if (!key) {
        const std::string error = getOpenSslErrorString();
        ERR_clear_error();
        OMLOG(OM::LogError) << "Unable to read private key." << error;
        return false;
    }
    return true;
}

void VELPrivateKey::setEvpPkey(EVP_PKEY* key)
{
    // Changing the shared holder in place would switch the key in every copy; with a new one,
    // other copies keep theirs.
    auto replacement = std::make_shared<VELPrivateKeyPrivate>();
    if (key)
        replacement->key = makeOpenSslShared(key);
    d = replacement;
}

std::shared_ptr<EVP_PKEY> VELPrivateKey::evpPkey() const { return d->key; }

std::string VELPrivateKey::exportPem(const std::string& passphrase) const
{
    if (!d->key)
        return {};
    if (passphrase.empty()) {
        OMLOG(OM::LogError) << "failed to export private key:" << "empty passphrase";
        return {};
    }
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new(BIO_s_mem()));
    if (!bio
        || PEM_write_bio_PKCS8PrivateKey(bio.get(), d->key.get(), EVP_des_ede3_cbc(), passphrase.data(),
                                         static_cast<int>(passphrase.size()), nullptr, nullptr)
            != 1) {
        OMLOG(OM::LogError) << "failed to export private key:" << oldestErrorHex();
        return {};
    }
    // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}
