/*
 * Reads an RSA private key, a client certificate and one stored string out of a keychain file that
 * is locked again after each read. In a user process initializeForUserProcess comes first, since
 * it supplies both the secret and the open keychain that unlock() needs. The static lookups search
 * whichever keychain they are given and leave unlocking to the caller. Key and certificate leave
 * the keychain as PEM text and are parsed into VELPrivateKey and VELCertificate. Failures come
 * back as empty objects or false, with the reason in the log.
 */
#include "common/VELKeyChain.h"
#include "common/VELKeyChainPrivate.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELCustomization.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "platform/paths/OmPaths.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <unistd.h>

namespace {

// Mixed into the keychain password so that the secret alone, seen without
// this program, does not open the keychain. The privileged helper and the
// engine derive the password separately, so both must use these exact bytes:
// 38 characters, one of them non-ASCII ("\xc3\xa4" in UTF-8), 39 bytes.
const char kKeychainPasswordSalt[] = "mz3rw8ptxe2kq6vnjc5ubdy9ga4hsl7fw\xc3\xa4o1ie";
// sizeof also counts the terminating NUL, so 39 bytes of text give 40. The NUL itself is not
// hashed, because makeKeychainPassword appends the salt as a C string.
static_assert(sizeof(kKeychainPasswordSalt) == 40, "the salt is 39 bytes of UTF-8");

// A private key travels from the keychain to OpenSSL as encrypted PEM in
// memory. Its passphrase is drawn once per process, so no other process can
// derive it, and never leaves this process.
const std::string& exportPassphrase()
{
    // The static is initialized once even when several threads arrive together, so export and
    // import within this process see the same passphrase.
    static const std::string passphrase = [] {
        uint8_t bytes[32];
        if (RAND_bytes(bytes, sizeof(bytes)) != 1)
            return std::string();
        std::string hex = bytesToHexString(bytes, sizeof(bytes));
        // Only the hex copy is needed from here on, so the raw bytes are wiped from the stack.
        OPENSSL_cleanse(bytes, sizeof(bytes));
        return hex;
    }();
    return passphrase;
}

// The caller passes its own __func__; taken inside this helper, it would name logStatus in each
// record.
void logStatus(OM::LogLevel level, const char* function, const char* label, OM::OSStatus status)
{
    OM::Log record(level, function);
    OM::appendOSStatus(record, label, status);
}

std::string defaultProductKeychainPath(bool temporary)
{
    return OmPaths::join(OmPaths::join(getSystemSupportFolder(), "admin"),
                         temporary ? "OmVpnTemp.keychain" : "OmVpn.keychain");
}

} // namespace

VELKeyChain& VELKeyChain::instance()
{
    static VELKeyChain object(false);
    return object;
}

VELKeyChain& VELKeyChain::temporaryInstance()
{
    static VELKeyChain object(true);
    return object;
}

VELKeyChain::VELKeyChain(bool temporary)
    : VELKeyChain(temporary, defaultProductKeychainPath(temporary))
{
}

// Only the paths and flags are recorded here. No keychain is opened, so keychain() is null and
// unlock() fails until an initialization or setKeychain supplies one.
VELKeyChain::VELKeyChain(bool temporary, const std::string& productKeychainPath)
    : d(std::make_shared<VELKeyChainPrivate>(temporary, productKeychainPath))
{
}

bool VELKeyChain::initialized() const { return m_initialized; }

std::string VELKeyChain::secret() const { return d->secret; }

VELKeyChain::~VELKeyChain() = default;

// The old secret is wiped before the new one is assigned, as assignment alone could leave its
// bytes in freed memory. With an empty secret or a failed open, a keychain opened earlier stays in
// place. False therefore covers several cases: no secret, no open keychain, a failed unlock, or no
// private key found.
bool VELKeyChain::initializeForUserProcess(const std::string& secret)
{
    OPENSSL_cleanse(&d->secret[0], d->secret.size());
    d->secret = secret;
    if (secret.empty()) {
        OMLOG(OM::LogError) << "Failed to get OmVpn keychain secret";
        return false;
    }
    d->root = false;
    OMLOG(OM::LogInfo) << "Opening keychain";
    std::shared_ptr<OM::Keychain> opened;
    const OM::OSStatus status = OM::Keychain::open(d->productKeychainPath, opened);
    if (status != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to open keychain.", status);
        return false;
    }
    d->keychain = opened;
    // Whether a key is there can only be seen with the keychain unlocked.
    bool ready = false;
    if (unlock()) {
        ready = getPrivateKey(*d->keychain).has_value();
        d->keychain->lock();
    }
    if (ready) {
        OM::Log(OM::LogDebug, "initializeForUser") << "keychain ready";
        return true;
    }
    OM::Log(OM::LogInfo, "initializeForUser") << "keychain not ready";
    return false;
}

// Leaves the keychain unlocked on success, so the caller has to lock it when its read is done. The
// interaction setting is static, not tied to this keychain, which is why the earlier value is
// saved and put back whatever the unlock status. The derived password is wiped as soon as the
// keychain has used it.
bool VELKeyChain::unlock()
{
    if (!d->keychain || d->secret.empty())
        return false;
    const bool interactionAllowed = OM::Keychain::userInteractionAllowed();
    OM::Keychain::setUserInteractionAllowed(false);
    std::vector<uint8_t> password = keychainPassword();
    const OM::OSStatus status = d->keychain->unlock(password.data(), password.size());
    OPENSSL_cleanse(password.data(), password.size());
    OM::Keychain::setUserInteractionAllowed(interactionAllowed);
    return status == OM::errSecSuccess;
}

VELCertificate VELKeyChain::clientCertificate()
{
    VELCertificate certificate;
    if (!d->keychain) {
        OMLOG(OM::LogError) << "keychain is not open";
        return certificate;
    }
    if (!unlock()) {
        OMLOG(OM::LogError) << "Failed to unlock";
        return certificate;
    }
    const std::optional<OM::KeychainItem> item = getClientCertificate(*d->keychain);
    if (item) {
        // A certificate is public, so it is exported without a passphrase, unlike the private key
        // below. A failed export hands init an empty string.
        certificate.init(exportPEM(*d->keychain, *item, OM::KeychainExportFormat::PEMSequence, ""));
    } else {
        OMLOG(OM::LogDebug) << "client certificate not found";
    }
    // Reached whether or not an item was found, so a successful unlock above is paired with this
    // lock.
    d->keychain->lock();
    return certificate;
}

VELPrivateKey VELKeyChain::privateKey()
{
    VELPrivateKey key;
    if (!d->keychain) {
        OMLOG(OM::LogError) << "keychain is not open";
        return key;
    }
    if (!unlock()) {
        OMLOG(OM::LogError) << "Failed to unlock";
        return key;
    }
    const std::optional<OM::KeychainItem> item = getPrivateKey(*d->keychain);
    if (item) {
        const std::string& passphrase = exportPassphrase();
        // The same passphrase encrypts the PEM here and decrypts it in initWithPem, so the key
        // does not pass through this string in the clear.
        std::string pem = exportPEM(*d->keychain, *item, OM::KeychainExportFormat::OpenSSL, passphrase);
        if (!pem.empty())
            key.initWithPem(pem, passphrase);
        // Also runs after a failed export: the length is then 0 and nothing is written.
        OPENSSL_cleanse(&pem[0], pem.size());
    } else {
        OMLOG(OM::LogDebug) << "No private key";
    }
    d->keychain->lock();
    return key;
}

// Leaves value untouched unless a string was found. An item that exists but holds no bytes counts
// as not found, and the log line then shows a success status.
bool VELKeyChain::copyString(std::string& value)
{
    if (!d->keychain) {
        OMLOG(OM::LogWarning) << "keychain is not open";
        return false;
    }
    if (!unlock()) {
        OMLOG(OM::LogWarning) << "Failed to unlock";
        return false;
    }
    OM::SecretBytes data;
    const OM::OSStatus status = d->keychain->findGenericPassword("ipsec", "localId", data);
    bool found = false;
    if (status == OM::errSecSuccess && !data.empty()) {
        OMLOG(OM::LogDebug) << "Found stored string";
        value.assign(data.begin(), data.end());
        found = true;
    } else {
        logStatus(OM::LogDebug, __func__, "String not found, ret:", status);
    }
    d->keychain->lock();
    return found;
}

// The parts are joined without separators: secret "ab" and folder "cd" hash 2 + 39 + 2 = 43 bytes.
// A change to the order, the salt or the folder name gives another digest, and keychains created
// under the old one no longer unlock. The joined text contains the secret, so it is wiped after
// hashing.
std::vector<uint8_t> VELKeyChain::makeKeychainPassword(const std::string& secret, const std::string& supportFolder)
{
    std::string text = secret + kKeychainPasswordSalt + supportFolder;
    std::vector<uint8_t> password = VELCrypto::makeSha256HashBytes(text);
    OPENSSL_cleanse(&text[0], text.size());
    return password;
}

bool VELKeyChain::isRoot() const { return d->root; }
bool VELKeyChain::isTemporary() const { return d->temporary; }
const std::string& VELKeyChain::productKeychainPath() const { return d->productKeychainPath; }
const std::string& VELKeyChain::systemKeychainPath() const { return d->systemKeychainPath; }
std::shared_ptr<OM::Keychain> VELKeyChain::keychain() const { return d->keychain; }
// Swaps the handle only. The secret stays, so unlock() tries the password derived from it on the
// new keychain.
void VELKeyChain::setKeychain(const std::shared_ptr<OM::Keychain>& keychain) { d->keychain = keychain; }

// The caller owns the returned bytes and should wipe them after use, as unlock() does.
std::vector<uint8_t> VELKeyChain::keychainPassword() const
{
    if (d->secret.empty())
        return {};
    return makeKeychainPassword(d->secret, getSupportFolder());
}

// Asks for RSA only, so a key of another type is reported as no key. With a limit of 1, the caller
// gets a single match even when several keys fit. An error and an empty result both give nullopt;
// the logged status tells them apart.
std::optional<OM::KeychainItem> VELKeyChain::getKey(OM::Keychain& keychain, OM::KeychainKeyClass keyClass)
{
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Key;
    query.keyType = OM::KeychainKeyType::RSA;
    query.keyClass = keyClass;
    query.matchLimit = 1;
    std::vector<OM::KeychainItem> items;
    const OM::OSStatus status = keychain.copyMatching(query, items);
    if (status != OM::errSecSuccess || items.empty()) {
        logStatus(OM::LogDebug, __func__, "No key. status:", status);
        return std::nullopt;
    }
    return items.front();
}

std::optional<OM::KeychainItem> VELKeyChain::getPrivateKey(OM::Keychain& keychain)
{
    return getKey(keychain, OM::KeychainKeyClass::Private);
}

// Searches for an identity, a certificate paired with its private key, so a certificate stored
// without its key is not returned. A missing identity returns quietly, while other failures are
// logged as errors.
std::optional<OM::KeychainItem> VELKeyChain::getClientCertificate(OM::Keychain& keychain)
{
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Identity;
    query.matchLimit = 1;
    std::vector<OM::KeychainItem> identities;
    const OM::OSStatus status = keychain.copyMatching(query, identities);
    if (status == OM::errSecItemNotFound)
        return std::nullopt;
    if (status != OM::errSecSuccess || identities.empty()) {
        logStatus(OM::LogError, __func__, "Failed to find identity. status:", status);
        return std::nullopt;
    }
    OM::KeychainItem certificate;
    const OM::OSStatus copied = keychain.copyCertificate(identities.front(), certificate);
    if (copied != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to get certificate from identity. status:", copied);
        return std::nullopt;
    }
    return certificate;
}

// Logs the status alone, never the PEM or the passphrase.
std::string VELKeyChain::exportPEM(OM::Keychain& keychain, const OM::KeychainItem& item,
                                   OM::KeychainExportFormat format, const std::string& passphrase)
{
    std::string pem;
    const OM::OSStatus status = keychain.exportItem(item, format, passphrase, pem);
    if (status != OM::errSecSuccess) {
        logStatus(OM::LogWarning, __func__, "Failed to export. status:", status);
        return {};
    }
    return pem;
}
