/*
 * Carries out the helper's credential commands on keychain files in one folder. A command takes
 * the mutex, is recorded by serves(), and reaches the private method that works on the files only
 * when the behaviour is Serve. Methods that need the product keychain open it with the secret held
 * in the system keychain. A renewal takes two calls: makeTemporaryKey() keeps the key in memory,
 * and useTemporaryKey() later accepts a certificate for that key alone. Commands with a completion
 * report their outcome after the mutex is released.
 */
#include "tests/provisioning/KeychainHelperFake.h"

#include "common/VELCrypto.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELStringUtil.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SystemKeychain.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <filesystem>
#include <optional>

namespace credentialstest {
namespace {

// Returns null for text that holds no readable certificate. The BIO reads the string's own memory,
// so `pem` has to outlive it.
std::shared_ptr<X509> parseCertificate(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    X509* x509 = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    return std::shared_ptr<X509>(x509, X509_free);
}

template <typename T, typename Encode>
std::vector<uint8_t> fakeDerOf(T* object, Encode encode)
{
    // With a null output pointer the i2d functions allocate the buffer themselves, hence
    // OPENSSL_free below. A failed encoding gives an empty vector.
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    std::vector<uint8_t> out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::vector<uint8_t> certificateDer(X509* x509)
{
    return fakeDerOf(x509, [](X509* x, unsigned char** out) { return i2d_X509(x, out); });
}

// The encoding holds the public half alone, so a key pair and a certificate can be compared byte
// for byte.
std::vector<uint8_t> publicKeyDer(EVP_PKEY* key)
{
    return fakeDerOf(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); });
}

void removeAllFakeItems(OM::Keychain& keychain, OM::KeychainItemClass itemClass)
{
    // The query names just the class, so items go whatever their label.
    OM::KeychainQuery query;
    query.itemClass = itemClass;
    query.matchLimit = 0;
    keychain.deleteMatching(query);
}

// The product keychain, unlocked with the secret kept in the system keychain.
std::shared_ptr<OM::Keychain> openFakeProductKeychain(const std::string& systemPath, const std::string& productPath)
{
    std::shared_ptr<OM::Keychain> system;
    if (OM::SystemKeychain::open(systemPath, system) != OM::errSecSuccess)
        return nullptr;
    OM::SecretBytes secret;
    const OM::OSStatus found = system->findGenericPassword(getKeychainServiceName(), "OmVpn Access", secret);
    // Locked before the result is looked at, so a missing secret leaves the system keychain locked
    // too.
    system->lock();
    if (found != OM::errSecSuccess)
        return nullptr;
    std::shared_ptr<OM::Keychain> product;
    if (OM::Keychain::open(productPath, product) != OM::errSecSuccess)
        return nullptr;
    std::vector<uint8_t> password =
        VELKeyChain::makeKeychainPassword(std::string(secret.begin(), secret.end()), getSupportFolder());
    const OM::OSStatus unlocked = product->unlock(password.data(), password.size());
    // Wiped before the result is tested, so a failed unlock leaves no password behind either.
    OPENSSL_cleanse(password.data(), password.size());
    return unlocked == OM::errSecSuccess ? product : nullptr;
}

} // namespace

KeychainHelperFake::KeychainHelperFake(std::string keychainDir, Behaviour behaviour)
    : m_dir(std::move(keychainDir)), m_behaviour(behaviour)
{
}

std::vector<std::string> KeychainHelperFake::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// The caller holds m_mutex, since the list is changed here without locking. Recording comes before
// the behaviour check, so refused and unanswered commands appear in commands() as well.
bool KeychainHelperFake::serves(const char* command)
{
    m_commands.push_back(command);
    return m_behaviour == Behaviour::Serve;
}

// Must be called without m_mutex: the mutex is not recursive, and a completion that issued another
// command would deadlock. Unanswered leaves the record as constructed.
void KeychainHelperFake::answer(bool served, const Completion& completion)
{
    VELHelperToolClientEventArgs record;
    if (m_behaviour != Behaviour::Unanswered)
        record.setSuccess(served);
    if (completion)
        completion(record);
}

std::string KeychainHelperFake::path(const char* name) const
{
    return (std::filesystem::path(m_dir) / name).string();
}

void KeychainHelperFake::storeClientCertificate(const std::string& certificatePem, Completion completion)
{
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The && keeps the keychain files untouched when the command is not to be served.
        ok = serves("storeClientCertificate") && storeCertificate(certificatePem);
    }
    answer(ok, completion);
}

void KeychainHelperFake::storeIpsecData(const std::string& identityData, const std::string& password,
                                        const std::string& localIdentifier, Completion completion)
{
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ok = serves("storeIpsecData") && storeIpsec(identityData, password, localIdentifier);
    }
    answer(ok, completion);
}

void KeychainHelperFake::createIkeAgentPlist(Completion completion)
{
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // No file is written for this command; the behaviour alone decides the answer.
        ok = serves("createIkeAgentPlist");
    }
    answer(ok, completion);
}

std::string KeychainHelperFake::createTemporaryPrivateKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return serves("createTemporaryPrivateKey") ? makeTemporaryKey() : std::string();
}

bool KeychainHelperFake::startUsingTemporaryPrivateKey(const std::string& certificatePem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return serves("startUsingTemporaryPrivateKey") && useTemporaryKey(certificatePem);
}

bool KeychainHelperFake::storeCertificate(const std::string& pem)
{
    auto product = openFakeProductKeychain(path("System.keychain"), path("OmVpn.keychain"));
    auto certificate = parseCertificate(pem);
    if (!product || !certificate)
        return false;
    // Only a certificate for the keychain's own key makes an identity.
    auto publicKey = VELKeyChain::getKey(*product, OM::KeychainKeyClass::Public);
    bool ok = false;
    if (publicKey && publicKey->publicData() == publicKeyDer(X509_get0_pubkey(certificate.get()))) {
        // Old certificates go only after the key has matched, so a certificate for another key
        // leaves the stored one in place.
        removeAllFakeItems(*product, OM::KeychainItemClass::Certificate);
        ok = product->addCertificate(certificateDer(certificate.get()), "client") == OM::errSecSuccess;
    }
    product->lock();
    return ok;
}

std::string KeychainHelperFake::makeTemporaryKey()
{
    // Later calls return the same secret, so the key a certificate was requested for is not
    // replaced meanwhile.
    if (!m_tempSecret.empty())
        return m_tempSecret;
    std::error_code ignored;
    // A file left by an earlier fake would be in the way of create(). That there is none is
    // normal, so the error is ignored.
    std::filesystem::remove(path("OmVpnTemp.keychain"), ignored);
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    const std::string secret = bytesToHexString(bytes, sizeof bytes);
    std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::vector<uint8_t> password = VELKeyChain::makeKeychainPassword(secret, getSupportFolder());
    std::shared_ptr<OM::Keychain> temp;
    const OM::OSStatus status =
        OM::Keychain::create(path("OmVpnTemp.keychain"), password.data(), password.size(), temp);
    OPENSSL_cleanse(password.data(), password.size());
    if (status != OM::errSecSuccess || !key)
        return {};
    if (temp->addKey(key.get(), OM::KeychainKeyClass::Private, "renewal") != OM::errSecSuccess
        || temp->addKey(key.get(), OM::KeychainKeyClass::Public, "renewal") != OM::errSecSuccess)
        return {};
    temp->lock();
    // Set only once both halves are stored. After a failure the secret is still empty, and the
    // next call removes the half-made file and starts again.
    m_tempSecret = secret;
    m_tempKey = key;
    return secret;
}

bool KeychainHelperFake::useTemporaryKey(const std::string& pem)
{
    auto certificate = parseCertificate(pem);
    // Without a preceding makeTemporaryKey() there is no key, and the null test must come before
    // its encoding.
    if (!m_tempKey || !certificate || publicKeyDer(m_tempKey.get()) != publicKeyDer(X509_get0_pubkey(certificate.get())))
        return false;
    auto product = openFakeProductKeychain(path("System.keychain"), path("OmVpn.keychain"));
    if (!product)
        return false;
    removeAllFakeItems(*product, OM::KeychainItemClass::Certificate);
    // The old pair goes too; otherwise the keychain would hold two public keys and
    // storeCertificate() could compare against the old one.
    removeAllFakeItems(*product, OM::KeychainItemClass::Key);
    const bool ok = product->addKey(m_tempKey.get(), OM::KeychainKeyClass::Private, "client") == OM::errSecSuccess
        && product->addKey(m_tempKey.get(), OM::KeychainKeyClass::Public, "client") == OM::errSecSuccess
        && product->addCertificate(certificateDer(certificate.get()), "client") == OM::errSecSuccess;
    product->lock();
    return ok;
}

bool KeychainHelperFake::storeIpsec(const std::string& identityData, const std::string& password,
                                    const std::string& localId)
{
    // Data that decodes to nothing is refused before the system keychain is opened or created.
    std::vector<uint8_t> archive = VELCrypto::decodeBase64Encoded(identityData);
    std::shared_ptr<OM::Keychain> system;
    if (archive.empty() || OM::SystemKeychain::openOrCreate(path("System.keychain"), system) != OM::errSecSuccess)
        return false;
    const OM::OSStatus imported = system->importPkcs12(archive, password, "ipsec");
    OPENSSL_cleanse(archive.data(), archive.size());
    system->lock();
    // An identity that is already there counts as stored, so sending it again still updates the
    // local identifier.
    if (imported != OM::errSecSuccess && imported != OM::errSecDuplicateItem)
        return false;
    // This needs the secret in System.keychain, so with a keychain created just above the command
    // fails here, after the import.
    auto product = openFakeProductKeychain(path("System.keychain"), path("OmVpn.keychain"));
    if (!product)
        return false;
    // Update first and add only when nothing is found, so a new identifier replaces the old one.
    OM::OSStatus stored = product->updateGenericPassword("ipsec", "localId", localId.data(), localId.size());
    if (stored == OM::errSecItemNotFound)
        stored = product->addGenericPassword("ipsec", "localId", "ipsec", localId.data(), localId.size());
    product->lock();
    return stored == OM::errSecSuccess;
}

} // namespace credentialstest
