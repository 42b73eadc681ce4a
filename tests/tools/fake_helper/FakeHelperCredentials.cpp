/*
 * Answers the helper's credential commands from three keychain files whose paths are process-wide
 * state and have to be set before a command can be served. The handlers installed on an exported
 * object all pass through one function, which prints the selector and then exits, holds the reply,
 * refuses or does the real work under a single lock. That work reaches the product keychain
 * through the secret stored in the system keychain. Renewal takes two commands in the same
 * process: the first makes the key and keeps it in memory, the second swaps it in with a matching
 * certificate.
 */
#include "tests/tools/fake_helper/FakeHelperCredentials.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELStringUtil.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SystemKeychain.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

using namespace OM::Xpc;

namespace fakehelper {
namespace {

// Where the three keychains live; all empty until configured.
std::string gProductPath;
std::string gTemporaryPath;
std::string gSystemPath;
std::mutex gMutex; // one command at a time, as the helper's single worker
// Holding a copy of the reply keeps it from being dropped, so the caller sees neither an answer
// nor an error. Guarded by gMutex.
std::vector<Reply> gHeld;
// The renewal key of this run, kept in memory until it is taken into use.
std::string gTempSecret;
// Set together with gTempSecret, and only once the temporary keychain holds both key halves.
std::shared_ptr<EVP_PKEY> gTempKey;

// Any name other than the two tested here yields the system keychain's path.
std::string path(const char* name)
{
    const std::string file = name;
    if (file == "OmVpn.keychain")
        return gProductPath;
    if (file == "OmVpnTemp.keychain")
        return gTemporaryPath;
    return gSystemPath;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Flushed at once because a reader on a pipe waits for the line, and _exit would discard
    // buffered output.
    std::fflush(stdout);
}

// The product keychain, unlocked with the secret kept in the system keychain.
std::shared_ptr<OM::Keychain> openProduct()
{
    std::shared_ptr<OM::Keychain> system;
    if (OM::SystemKeychain::open(path("System.keychain"), system) != OM::errSecSuccess)
        return nullptr;
    OM::SecretBytes secret;
    const OM::OSStatus found = system->findGenericPassword(getKeychainServiceName(), "OmVpn Access", secret);
    // Locked before the result is looked at, so the failure path leaves it locked too.
    system->lock();
    if (found != OM::errSecSuccess)
        return nullptr;
    std::shared_ptr<OM::Keychain> product;
    if (OM::Keychain::open(path("OmVpn.keychain"), product) != OM::errSecSuccess)
        return nullptr;
    // The password depends on both the secret and the support folder; a keychain created with a
    // different value of either does not unlock here.
    std::vector<uint8_t> password =
        VELKeyChain::makeKeychainPassword(std::string(secret.begin(), secret.end()), getSupportFolder());
    const OM::OSStatus unlocked = product->unlock(password.data(), password.size());
    OPENSSL_cleanse(password.data(), password.size());
    return unlocked == OM::errSecSuccess ? product : nullptr;
}

std::shared_ptr<X509> parseCertificate(const std::string& pem)
{
    // The BIO reads the string's memory in place, so pem has to outlive it. Text that does not
    // parse gives a null certificate.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    X509* x509 = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    return std::shared_ptr<X509>(x509, X509_free);
}

std::vector<uint8_t> certificateDer(X509* x509)
{
    unsigned char* der = nullptr;
    // With a null der, OpenSSL allocates the buffer itself, hence the OPENSSL_free below. An error
    // gives a length of zero or less and so an empty vector.
    const int length = i2d_X509(x509, &der);
    std::vector<uint8_t> out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::vector<uint8_t> publicKeyDer(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    std::vector<uint8_t> out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

void removeAll(OM::Keychain& keychain, OM::KeychainItemClass itemClass, std::optional<OM::KeychainKeyClass> keyClass = {})
{
    OM::KeychainQuery query;
    query.itemClass = itemClass;
    query.keyClass = keyClass;
    query.matchLimit = 0;
    keychain.deleteMatching(query);
}

bool storeClientCertificate(const std::string& pem)
{
    auto product = openProduct();
    auto certificate = parseCertificate(pem);
    if (!product || !certificate)
        return false;
    // Only a certificate for the keychain's own key makes an identity.
    auto publicKey = VELKeyChain::getKey(*product, OM::KeychainKeyClass::Public);
    // Both sides are compared as encoded public keys. On a mismatch the stored certificate stays
    // untouched.
    const bool matches =
        publicKey && publicKey->publicData() == publicKeyDer(X509_get0_pubkey(certificate.get()));
    bool ok = false;
    if (matches) {
        removeAll(*product, OM::KeychainItemClass::Certificate);
        ok = product->addCertificate(certificateDer(certificate.get()), "client") == OM::errSecSuccess;
    }
    product->lock();
    return ok;
}

std::string createTemporaryPrivateKey()
{
    // Repeated calls in one run return the same secret, so a key already handed out is not
    // replaced.
    if (!gTempSecret.empty())
        return gTempSecret;
    std::error_code ignored;
    // A file from an earlier run is useless here, as its secret was held only by that process. It
    // also clears what a failed attempt left behind.
    std::filesystem::remove(path("OmVpnTemp.keychain"), ignored);
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    const std::string secret = bytesToHexString(bytes, sizeof bytes);
    std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::vector<uint8_t> password = VELKeyChain::makeKeychainPassword(secret, getSupportFolder());
    std::shared_ptr<OM::Keychain> temp;
    OM::OSStatus status = OM::Keychain::create(path("OmVpnTemp.keychain"), password.data(), password.size(), temp);
    OPENSSL_cleanse(password.data(), password.size());
    if (status != OM::errSecSuccess || !key)
        return {};
    if (temp->addKey(key.get(), OM::KeychainKeyClass::Private, "renewal") != OM::errSecSuccess
        || temp->addKey(key.get(), OM::KeychainKeyClass::Public, "renewal") != OM::errSecSuccess)
        return {};
    temp->lock();
    // Reached only when every step succeeded; after an earlier failure the secret is still empty
    // and the next call starts afresh.
    gTempSecret = secret;
    gTempKey = key;
    return secret;
}

bool startUsingTemporaryPrivateKey(const std::string& pem)
{
    auto certificate = parseCertificate(pem);
    // Refuses unless createTemporaryPrivateKey has succeeded in this process and the certificate
    // carries that key.
    if (!gTempKey || !certificate || publicKeyDer(gTempKey.get()) != publicKeyDer(X509_get0_pubkey(certificate.get())))
        return false;
    auto product = openProduct();
    if (!product)
        return false;
    // The whole change or none: the previous file comes back on failure.
    const std::string file = path("OmVpn.keychain");
    const std::string backup = file + ".previous";
    std::error_code error;
    // Overwriting matters: a leftover backup would otherwise make the copy fail. Nothing is
    // removed from the keychain until the copy exists.
    std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return false;
    // Only certificates and keys go; the IPsec local identifier, a generic password in the same
    // keychain, is not part of the swap.
    removeAll(*product, OM::KeychainItemClass::Certificate);
    removeAll(*product, OM::KeychainItemClass::Key);
    const bool ok = product->addKey(gTempKey.get(), OM::KeychainKeyClass::Private, "client") == OM::errSecSuccess
        && product->addKey(gTempKey.get(), OM::KeychainKeyClass::Public, "client") == OM::errSecSuccess
        && product->addCertificate(certificateDer(certificate.get()), "client") == OM::errSecSuccess;
    product->lock();
    if (!ok)
        std::filesystem::rename(backup, file, error);
    else
        std::filesystem::remove(backup, error);
    return ok;
}

bool storeIpsecData(const std::string& identityData, const std::string& password, const std::string& localId)
{
    std::vector<uint8_t> archive = VELCrypto::decodeBase64Encoded(identityData);
    std::shared_ptr<OM::Keychain> system;
    // An archive that decodes to nothing is refused before the system keychain is opened or
    // created.
    if (archive.empty() || OM::SystemKeychain::openOrCreate(path("System.keychain"), system) != OM::errSecSuccess)
        return false;
    const OM::OSStatus imported = system->importPkcs12(archive, password, "ipsec");
    OPENSSL_cleanse(archive.data(), archive.size());
    system->lock();
    // A duplicate counts as success, so sending the same identity again still goes on to update
    // the local identifier.
    if (imported != OM::errSecSuccess && imported != OM::errSecDuplicateItem)
        return false;
    auto product = openProduct();
    if (!product)
        return false;
    // Update first, add only if the item is missing, so a repeated call replaces the value.
    OM::OSStatus stored = product->updateGenericPassword("ipsec", "localId", localId.data(), localId.size());
    if (stored == OM::errSecItemNotFound)
        stored = product->addGenericPassword("ipsec", "localId", "ipsec", localId.data(), localId.size());
    product->lock();
    return stored == OM::errSecSuccess;
}

// Runs a command as the behaviour says; `serve` makes the real answer.
void handle(CredentialsBehaviour behaviour, Invocation& invocation, const std::function<Value()>& serve,
            const Value& refusal)
{
    say("credentials " + invocation.selector);
    switch (behaviour) {
    case CredentialsBehaviour::ExitMidCall:
        // _exit skips destructors and exit handlers, so the process ends without answering; the
        // selector line is already flushed.
        _exit(3);
    case CredentialsBehaviour::NeverAnswer: {
        std::lock_guard<std::mutex> lock(gMutex);
        gHeld.push_back(invocation.reply);
        return;
    }
    case CredentialsBehaviour::AnswerFalse:
        invocation.reply({refusal});
        return;
    case CredentialsBehaviour::Serve:
        break;
    }
    Value answer;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Without a configured product path the command gets its refusal value and serve is not
        // run.
        answer = gProductPath.empty() ? refusal : serve();
    }
    // Sent after the lock is released, so replying does not hold up another command.
    invocation.reply({answer});
}

} // namespace

bool parseCredentialsOption(int argc, char** argv, int& i)
{
    if (std::string(argv[i]) == "--keychain-dir" && i + 1 < argc) {
        // Leaves i on the value, so the caller's loop steps past it: flag at 3, folder at 4, next
        // argument read at 5. A flag without a value returns false.
        const std::filesystem::path dir = argv[++i];
        setKeychainPaths((dir / "OmVpn.keychain").string(), (dir / "OmVpnTemp.keychain").string(),
                         (dir / "System.keychain").string());
        return true;
    }
    return false;
}

void setKeychainPaths(const std::string& product, const std::string& temporary, const std::string& system)
{
    // Takes gMutex itself, which is not recursive, so it must not be called from within a served
    // command.
    std::lock_guard<std::mutex> lock(gMutex);
    gProductPath = product;
    gTemporaryPath = temporary;
    gSystemPath = system;
}

bool parseCredentialsBehaviour(const std::string& text, CredentialsBehaviour& behaviour)
{
    static const std::pair<const char*, CredentialsBehaviour> kNames[] = {
        {"serve", CredentialsBehaviour::Serve},
        {"answer-false", CredentialsBehaviour::AnswerFalse},
        {"never-answer", CredentialsBehaviour::NeverAnswer},
        {"exit-mid-call", CredentialsBehaviour::ExitMidCall},
    };
    for (const auto& [name, value] : kNames)
        if (text == name) {
            behaviour = value;
            return true;
        }
    // An unknown name leaves behaviour as it was.
    return false;
}

void addCredentialsHandlers(ExportedObject& object, CredentialsBehaviour behaviour)
{
    namespace P = VELHelperToolSelectors;
    // behaviour is captured by value because the handler outlives this call; the inner lambda may
    // refer to inv, since handle runs it before returning.
    object.on(P::kStoreClientCertificate, [behaviour](Invocation& inv) {
        handle(behaviour, inv, [&] { return Value(storeClientCertificate(inv.args[0].asString())); }, Value(false));
    });
    object.on(P::kStoreIpsecData, [behaviour](Invocation& inv) {
        handle(behaviour, inv,
               [&] { return Value(storeIpsecData(inv.args[0].asString(), inv.args[1].asString(), inv.args[2].asString())); },
               Value(false));
    });
    object.on(P::kCreateIkeAgentPlist, [behaviour](Invocation& inv) {
        // Creates nothing: when served, the answer is simply true.
        handle(behaviour, inv, [] { return Value(true); }, Value(false));
    });
    object.on(P::kCreateTemporaryPrivateKey, [behaviour](Invocation& inv) {
        // This command answers with text, so its refusal is an empty string, the same value
        // createTemporaryPrivateKey returns on failure.
        handle(behaviour, inv, [] { return Value(createTemporaryPrivateKey()); }, Value(std::string()));
    });
    object.on(P::kStartUsingTemporaryPrivateKey, [behaviour](Invocation& inv) {
        handle(behaviour, inv, [&] { return Value(startUsingTemporaryPrivateKey(inv.args[0].asString())); },
               Value(false));
    });
}

} // namespace fakehelper
