// The items the helper keeps in the product keychains: the client
// certificate beside the private key, the IPsec local identifier and the
// IPsec identity (in the system keychain), and the move of a renewed
// identity from the temporary keychain into the product keychain.
//
// Replacing an identity never leaves a keychain without one: the new pair is
// imported first and the old key and certificate are removed only after, so
// a failed step leaves the old identity usable. A PKCS#12 that the helper
// builds only to import it again is protected with a pass phrase made for
// that one operation and wiped afterwards.
#include "common/VELKeyChain.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELIdentity.h"
#include "common/VELKeyChainPrivate.h"
#include "common/VELPublicKey.h"
#include "common/VELStringUtil.h"
#include "helper/VELKeyChainAccess.h"
#include "helper/VELKeyChainSupport.h"
#include "platform/keychain/SystemKeychain.h"
#include "platform/oslog/OsLog.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

using keychainhelper::createAccessRules;
using keychainhelper::fillAccessRulesForAllApps;
using keychainhelper::getOmVpnSecretFromSystemKeychain;
using keychainhelper::importPkcs12;
using keychainhelper::logStatus;
using keychainhelper::OneTimePassphrase;

namespace {

// Service and account together name the single item that holds the local identifier.
// storeIpsecData writes it and removeIpsecIdentityFromSystemKeychain deletes it under the same
// pair, so a change to either value would leave items stored earlier behind.
constexpr const char* kIpsecService = "ipsec";
constexpr const char* kLocalIdAccount = "localId";
constexpr const char* kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEndMarker = "-----END CERTIFICATE-----";

// The lines removeIpsecIdentityFromSystemKeychain writes straight to the
// system's default log, with the status in decimal where there is one.
void unifiedLog(OM::OsLogType type, const char* format, int status = 0)
{
    // snprintf cuts a longer line to 255 characters and still ends it with a null. With a format
    // that has no conversion, the extra status argument is ignored.
    char line[256];
    std::snprintf(line, sizeof(line), format, status);
    OM::OsLog::create("", "")->write(type, line);
}

// A status line plus, when the status has a text, a second line with it.
void logStatusWithText(const char* function, const char* label, const char* textLabel, OM::OSStatus status)
{
    logStatus(OM::LogError, function, label, status);
    if (const char* text = OM::keychainStatusMessage(status))
        OM::Log(OM::LogError, function) << textLabel << " " << text;
}

// Locks the keychain again when the scope ends.
class RelockGuard {
public:
    // Does not unlock anything: the callers make the guard after their unlock has succeeded, or
    // after opening the system keychain. It keeps only a reference, so the keychain must outlive
    // it.
    explicit RelockGuard(OM::Keychain& keychain)
        : m_keychain(keychain)
    {
    }
    // Runs on every way out of the scope, which is why the early returns in the functions below
    // contain no lock call.
    ~RelockGuard() { m_keychain.lock(); }
    // A copy would lock the keychain at the end of its own scope, while the first guard's scope
    // might still be working with it.
    RelockGuard(const RelockGuard&) = delete;
    RelockGuard& operator=(const RelockGuard&) = delete;

private:
    OM::Keychain& m_keychain;
};

// Finds the identity whose certificate equals the given DER byte for byte. An identity is a
// certificate together with its private key, so a hit also shows that the key is present. A failed
// lookup gives the same empty result as no match.
std::optional<OM::KeychainItem> findIdentityOf(OM::Keychain& keychain, const std::vector<uint8_t>& certificateDer)
{
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Identity;
    query.matchLimit = 0;
    std::vector<OM::KeychainItem> identities;
    if (keychain.copyMatching(query, identities) != OM::errSecSuccess)
        return std::nullopt;
    for (const OM::KeychainItem& identity : identities)
        if (identity.publicData() == certificateDer)
            return identity;
    return std::nullopt;
}

// Works like findIdentityOf but does not need the private key to be there.
// moveIdentityToOtherKeychain relies on this to find the old certificate after its key has been
// deleted.
std::optional<OM::KeychainItem> findCertificate(OM::Keychain& keychain, const std::vector<uint8_t>& der)
{
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Certificate;
    query.matchLimit = 0;
    std::vector<OM::KeychainItem> certificates;
    if (keychain.copyMatching(query, certificates) != OM::errSecSuccess)
        return std::nullopt;
    for (const OM::KeychainItem& certificate : certificates)
        if (certificate.publicData() == der)
            return certificate;
    return std::nullopt;
}

// Encodes a certificate so it can be compared with the public data of keychain items. An
// uninitialized certificate or a failed encoding gives an empty vector.
std::vector<uint8_t> certificateDer(const VELCertificate& certificate)
{
    if (!certificate.isInitialized())
        return {};
    unsigned char* der = nullptr;
    // Because der is null, i2d_X509 allocates the buffer itself and points der at it. The bytes
    // are copied into the vector and the buffer goes back through OPENSSL_free.
    const int length = i2d_X509(certificate.x509().get(), &der);
    if (length <= 0)
        return {};
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// Imports the PKCS#12 (the new certificate and key), then removes every
// other private key. When an old key cannot be removed, the new pair is
// taken out again so the keychain keeps its one, old identity.
bool storeIdentity(OM::Keychain* keychain, VELKeyChain& object, const std::vector<uint8_t>& archive,
                   const std::string& passphrase, const VELCertificate& newCertificate,
                   const std::vector<std::string>& paths)
{
    const char* const function = "storeIdentity";
    // The pointer and object must stand for the same keychain: the unlock goes through object,
    // while the queries, the import, the deletions and the relock go through the pointer.
    if (!keychain) {
        OM::Log(OM::LogWarning, function) << "keychain is not open";
        return false;
    }
    if (archive.empty()) {
        OM::Log(OM::LogWarning, function) << "No pkcs12 data to import";
        return false;
    }
    if (!object.unlock()) {
        OM::Log(OM::LogWarning, function) << "Failed to unlock";
        return false;
    }
    RelockGuard relock(*keychain);
    const std::optional<OM::KeychainAccess> access = createAccessRules(paths);
    if (!access) {
        OM::Log(OM::LogWarning, function) << "Failed to create access rules";
        return false;
    }
    // The keys there before, but for one the new pair may reuse.
    OM::KeychainQuery keys;
    keys.itemClass = OM::KeychainItemClass::Key;
    keys.keyClass = OM::KeychainKeyClass::Private;
    keys.matchLimit = 0;
    std::vector<OM::KeychainItem> found;
    keychain->copyMatching(keys, found);
    // The public key in the new certificate identifies the new pair, so each key already in the
    // keychain can be compared with it without opening the archive.
    const VELPublicKey newPublic(newCertificate);
    std::vector<OM::KeychainItem> oldKeys;
    bool keyReused = false;
    for (const OM::KeychainItem& key : found) {
        // Each key gets its own pass phrase, which protects the exported PEM just long enough to
        // parse it again and is wiped at the end of the iteration.
        const OneTimePassphrase exportPassphrase;
        VELPrivateKey existing;
        existing.initWithPem(
            VELKeyChain::exportPEM(*keychain, key, OM::KeychainExportFormat::OpenSSL, exportPassphrase.text()),
            exportPassphrase.text());
        // Sorts the keys before the import. With keys A and B present and a certificate for B,
        // keyReused becomes true and only A is listed for removal. With a certificate for a third
        // key C, both A and B are listed. A key that cannot be read back is listed as well.
        if (existing.isInitialized() && VELPublicKey(existing) == newPublic)
            keyReused = true;
        else
            oldKeys.push_back(key);
    }

    OM::Log(OM::LogInfo, function) << "Importing new private key";
    // Nothing has been deleted up to here, so a failed import can simply return. The list of old
    // keys has to be built before this call, or the new key would have to be told apart from them
    // afterwards.
    if (!importPkcs12(*keychain, archive, *access, passphrase)) {
        OM::Log(OM::LogWarning, function) << "Failed to store private key";
        return false;
    }
    OM::Log(OM::LogInfo, function) << "Import of key successful";

    for (const OM::KeychainItem& oldKey : oldKeys) {
        OM::Log(OM::LogWarning, function) << "Remove existing private key item";
        const OM::OSStatus status = keychain->deleteItem(oldKey);
        if (status != OM::errSecSuccess) {
            logStatus(OM::LogWarning, function, "Failed to remove old private key:", status);
            // Take out what was just added, so the old identity stays the
            // only one; a key that was there before stays too.
            const std::vector<uint8_t> der = certificateDer(newCertificate);
            // Deleting an identity takes its key along. If the new pair shares a key that was
            // there before, only the added certificate may go; otherwise the whole new identity is
            // removed. The call still reports failure, whether or not this removal works.
            const std::optional<OM::KeychainItem> added =
                keyReused ? findCertificate(*keychain, der) : findIdentityOf(*keychain, der);
            if (added)
                keychain->deleteItem(*added);
            return false;
        }
    }
    return true;
}

} // namespace

// Adds the certificate from a PEM text beside a private key already in the keychain. It returns
// true only if the keychain then shows an identity for exactly this certificate, so the matching
// key has to be stored first.
bool VELKeyChain::storeClientCertificate(const std::string& pem)
{
    if (!d->keychain) {
        OMLOG(OM::LogError) << "keychain is not open";
        return false;
    }
    // Unlocked with the derived password directly: this runs on behalf of a
    // connected client, so a dialog could not be answered anyway.
    std::vector<uint8_t> password = keychainPassword();
    // The status is kept in a variable so that the password is wiped before the result is looked
    // at, on the failing path as well.
    const OM::OSStatus unlocked = d->keychain->unlock(password.data(), password.size());
    OPENSSL_cleanse(password.data(), password.size());
    if (unlocked != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to unlock keychain.", unlocked);
        return false;
    }
    RelockGuard relock(*d->keychain);

    const size_t begin = pem.find(kBeginMarker);
    // The end marker is searched for only after the begin marker, so a stray one earlier in the
    // text is not used. If the text holds several certificates, the first is taken.
    const size_t end = begin == std::string::npos ? std::string::npos
                                                  : pem.find(kEndMarker, begin + std::strlen(kBeginMarker));
    if (begin == std::string::npos || end == std::string::npos) {
        OMLOG(OM::LogError) << "No matching end and start markers for certificate!";
        return false;
    }
    // The begin marker is 27 characters long. With begin at 0 and end at 1500, the body starts at
    // 27 and the substring is 1473 characters, without either marker.
    const size_t bodyStart = begin + std::strlen(kBeginMarker);
    VELCrypto::Bytes der;
    if (!VELCrypto::decodeBase64Lenient(pem.substr(bodyStart, end - bodyStart), der)) {
        OMLOG(OM::LogError) << "Certificate Base64 decoding failed";
        return false;
    }
    const unsigned char* cursor = der.data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // d2i_X509 moves cursor past the bytes it used. If a 900 byte buffer starts with an 890 byte
    // certificate, cursor stops 10 bytes short of the end and the data is refused, so the bytes
    // stored below are exactly one certificate.
    const bool whole = parsed && cursor == der.data() + der.size();
    // X509_free accepts null, so a failed parse needs no branch here. The parsed object served
    // only as a check; the keychain is given the DER bytes.
    X509_free(parsed);
    // A failed parse leaves entries in OpenSSL's error queue for this thread, which a later
    // OpenSSL call could otherwise report as its own.
    ERR_clear_error();
    if (!whole) {
        OMLOG(OM::LogError) << "Failed to create certificate";
        return false;
    }
    const OM::OSStatus added = d->keychain->addCertificate(der, "");
    if (added != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to store client certificate with", added);
        return false;
    }
    OMLOG(OM::LogInfo) << "Stored client certificate";
    // Adding a certificate succeeds without a matching key too, so the identity is looked up to
    // prove that the two belong together. The lookup returns no status, hence the fixed
    // errSecItemNotFound in the log.
    if (!findIdentityOf(*d->keychain, der)) {
        logStatus(OM::LogError, __func__, "Failed to match client certificate with private key",
                  OM::errSecItemNotFound);
        return false;
    }
    return true;
}

// Works in two steps: the local identifier goes into the product keychain, then the identity into
// the system keychain. If the first step fails, the second is not tried. If the second fails, the
// identifier stays stored although the result is false.
bool VELKeyChain::storeIpsecData(const std::string& identityBase64, const std::string& passphrase,
                                 const std::string& localIdentifier, const std::vector<std::string>& paths)
{
    // storeString: the local identifier in the product keychain.
    if (!d->keychain) {
        OM::Log(OM::LogWarning, "storeString") << "keychain is not open";
        return false;
    }
    if (!unlock()) {
        OM::Log(OM::LogWarning, "storeString") << "Failed to unlock";
        return false;
    }
    // Carries the result out of the block, whose end locks the product keychain again before the
    // work on the system keychain starts.
    bool stored = false;
    {
        RelockGuard relock(*d->keychain);
        const std::optional<OM::KeychainAccess> access = createAccessRules(paths);
        if (!access) {
            OM::Log(OM::LogWarning, "storeString") << "Failed to create access rules";
        } else {
            OM::KeychainQuery query;
            query.itemClass = OM::KeychainItemClass::GenericPassword;
            query.service = kIpsecService;
            query.account = kLocalIdAccount;
            std::vector<OM::KeychainItem> existing;
            const OM::OSStatus found = d->keychain->copyMatching(query, existing);
            OM::OSStatus status;
            // Any status but success is treated as "no item yet" and leads to an add. Only this
            // branch uses the access rules made from paths.
            if (found != OM::errSecSuccess) {
                logStatus(OM::LogInfo, "storeString", "No existing string item, ret:", found);
                status = d->keychain->addGenericPassword(kIpsecService, kLocalIdAccount, "", localIdentifier.data(),
                                                         localIdentifier.size(), *access);
            } else {
                // Updated in place: the item keeps the access it has.
                OM::Log(OM::LogInfo, "storeString") << "Try updating as string item exists already";
                status = d->keychain->updateGenericPassword(kIpsecService, kLocalIdAccount, localIdentifier.data(),
                                                            localIdentifier.size());
            }
            if (status != OM::errSecSuccess) {
                logStatus(OM::LogWarning, "storeString", "Failed to store string with:", status);
            } else {
                OM::Log(OM::LogInfo, "storeString") << "Stored string";
                stored = true;
            }
        }
    }
    if (!stored)
        return false;

    if (!isWellFormedUtf8(reinterpret_cast<const uint8_t*>(identityBase64.data()), identityBase64.size())) {
        OM::Log(OM::LogError, "storeIdentityInSystemKeychain") << "Failed to get base64Encoded String of identity.";
        return false;
    }
    VELCrypto::Bytes identity;
    if (!VELCrypto::decodeBase64Strict(identityBase64, identity)) {
        OM::Log(OM::LogError, "storeIdentityInSystemKeychain")
            << "Failed to get identity data from base64Encoded String.";
        return false;
    }
    // The list in paths applies to the local identifier only; the identity in the system keychain
    // gets these separate rules.
    const std::optional<OM::KeychainAccess> allApps = fillAccessRulesForAllApps();
    if (!allApps)
        return false;

    // storeIdentityInSystemKeychain
    std::shared_ptr<OM::Keychain> system;
    const OM::OSStatus opened = OM::SystemKeychain::open(d->systemKeychainPath, system);
    if (opened != OM::errSecSuccess) {
        logStatusWithText("storeIdentityInSystemKeychain", "Failed to SecKeychainOpen.", "SecKeychainOpen:", opened);
        return false;
    }
    RelockGuard relockSystem(*system);
    OM::Log(OM::LogInfo, "storeIdentityInSystemKeychain") << "Importing new private key for IPSec in system keychain";
    if (importPkcs12(*system, identity, *allApps, passphrase)) {
        OM::Log(OM::LogInfo, "storeIdentityInSystemKeychain") << "identity succesfully imported into system keychain";
        return true;
    }
    OM::Log(OM::LogWarning, "storeIdentityInSystemKeychain") << "Failed to import identity into system keychain";
    return false;
}

// Deletes the IPsec identity first and the local identifier last. The identifier supplies the
// subject by which the identity is found, so it must survive until the identity is gone; after a
// failed deletion another call can still read it.
bool VELKeyChain::removeIpsecIdentityFromSystemKeychain()
{
    std::shared_ptr<OM::Keychain> system;
    const OM::OSStatus opened = OM::SystemKeychain::open(d->systemKeychainPath, system);
    if (opened != OM::errSecSuccess) {
        unifiedLog(OM::OsLogType::Error,
                   "VELPvpn Failed to delete ipsec identity from system. Unable to open System Keychain. Error::%d",
                   opened);
        return false;
    }
    RelockGuard relockSystem(*system);

    std::error_code error;
    // symlink_status looks at the path itself and does not follow a link. It also fills error, so
    // error may only be tested after the call, as the order around && ensures. If the path is
    // missing or cannot be examined, the keychain already held in d stays in use.
    if (std::filesystem::symlink_status(d->productKeychainPath, error).type() != std::filesystem::file_type::not_found
        && !error) {
        OMLOG(OM::LogInfo) << "Opening keychain";
        // The old handle is dropped before the path is opened again, so a failed open leaves d
        // without a keychain rather than with a stale one.
        d->keychain.reset();
        std::shared_ptr<OM::Keychain> keychain;
        const OM::OSStatus status = OM::Keychain::open(d->productKeychainPath, keychain);
        if (status != OM::errSecSuccess) {
            unifiedLog(OM::OsLogType::Error,
                       "VELPvpn Failed to delete ipsec identity from system. Unable to open OmVpn Keychain. Error::%d",
                       status);
            logStatus(OM::LogError, __func__, "Failed to open keychain. status", status);
            return false;
        }
        d->keychain = keychain;
        // The former secret is wiped before the assignment, since assigning a new value does not
        // promise to clear the old bytes.
        d->wipeSecret();
        d->secret = getOmVpnSecretFromSystemKeychain(*system);
    }

    std::string localIdentifier;
    // The subject is the part before "@", or the whole identifier without
    // one; an empty subject would match every identity, so it counts as none.
    const std::string subject =
        copyString(localIdentifier) ? localIdentifier.substr(0, localIdentifier.find('@')) : std::string();
    if (subject.empty()) {
        unifiedLog(OM::OsLogType::Error, "VELPvpn Failed to delete ipsec identity from system. Unable to get localid");
        return false;
    }

    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Identity;
    query.subject = subject;
    query.matchLimit = 0;
    const OM::OSStatus deleted = system->deleteMatching(query);
    // Any status but success ends the call here, with the local identifier still in the product
    // keychain.
    if (deleted != OM::errSecSuccess) {
        OMLOG(OM::LogError) << "Failed to delete ipsec identity from system keychain with error: "
                            << static_cast<int>(deleted);
        unifiedLog(OM::OsLogType::Error, "VELPvpn Failed to delete ipsec identity from system. Error::%d", deleted);
        return false;
    }
    unifiedLog(OM::OsLogType::Info, "VELPvpn Removed tavelo ipsec identity from system.");
    OMLOG(OM::LogDebug) << "IPSec Identity removed from system";

    // removeString
    if (!d->keychain) {
        OM::Log(OM::LogWarning, "removeString") << "keychain is not open";
        return false;
    }
    if (!unlock()) {
        OM::Log(OM::LogWarning, "removeString") << "Failed to unlock";
        return false;
    }
    // Locked again like every other operation: nothing needs it open after.
    RelockGuard relock(*d->keychain);
    OM::KeychainQuery localId;
    localId.itemClass = OM::KeychainItemClass::GenericPassword;
    localId.service = kIpsecService;
    localId.account = kLocalIdAccount;
    const OM::OSStatus removed = d->keychain->deleteMatching(localId);
    if (removed != OM::errSecSuccess) {
        logStatus(OM::LogWarning, "removeString", "Unable to delete given string", removed);
        return false;
    }
    OM::Log(OM::LogInfo, "removeString") << "A string is deleted";
    return true;
}

// Packs certificate and key into a PKCS#12 in memory and has storeIdentity import it. The same
// pass phrase must be used for building and importing, so it lives until the function returns.
bool VELKeyChain::createIdentityAndStore(const VELCertificate& certificate, const VELPrivateKey& privateKey,
                                         const std::vector<std::string>& paths)
{
    const OneTimePassphrase passphrase;
    VELIdentity identity;
    // The pass phrase is empty when no random bytes could be had. The call then fails instead of
    // building an archive with an empty pass phrase.
    if (passphrase.text().empty() || !identity.init(certificate, privateKey, passphrase.text())) {
        OMLOG(OM::LogWarning) << "Failed to initialize identity";
        return false;
    }
    std::vector<uint8_t> archive = identity.exportPkcs12();
    if (archive.empty()) {
        OMLOG(OM::LogWarning) << "No data to import";
        return false;
    }
    // The result waits in a variable because the archive contains the private key and has to be
    // wiped on success and failure alike before returning.
    const bool stored =
        storeIdentity(d->keychain.get(), *this, archive, passphrase.text(), certificate, paths);
    OPENSSL_cleanse(archive.data(), archive.size());
    return stored;
}

// Joins the private key held by this object with the new certificate in pem and stores the pair in
// target. True means that the new pair is stored, even if removing the old certificate failed,
// which is only logged.
bool VELKeyChain::moveIdentityToOtherKeychain(VELKeyChain& target, const std::string& pem,
                                              const std::vector<std::string>& paths)
{
    const VELPrivateKey newKey = privateKey();
    if (!newKey.isInitialized()) {
        OMLOG(OM::LogWarning) << "Temporary private key not initialized";
        return false;
    }

    // Both halves of the old identity are read before anything changes, so
    // that a failure can always put them back.
    VELCertificate oldCertificate;
    // The branches here log a problem but do not return. Each of them leaves oldCertificate
    // uninitialized, and the check further down stops the move for all of them.
    if (!target.d->keychain) {
        OM::Log(OM::LogWarning, "removeClientCertificate") << "keychain is not open";
    } else if (!target.unlock()) {
        OM::Log(OM::LogWarning, "removeClientCertificate") << "Failed to unlock";
    } else {
        RelockGuard relock(*target.d->keychain);
        const std::optional<OM::KeychainItem> item = getClientCertificate(*target.d->keychain);
        if (!item) {
            OM::Log(OM::LogWarning, "removeClientCertificate") << "No certificate item found";
        } else if (!oldCertificate.init(
                       exportPEM(*target.d->keychain, *item, OM::KeychainExportFormat::PEMSequence, ""))) {
            OM::Log(OM::LogWarning, "removeClientCertificate") << "Failed to initialize cert from keychain data";
        }
    }
    const VELPrivateKey oldKey = target.privateKey();

    // Without both the old certificate and the old key there would be nothing to roll back to, so
    // the move is refused while target is still unchanged.
    if (!oldCertificate.isInitialized()) {
        OMLOG(OM::LogWarning) << "Current cert not valid, cannot continue";
        return false;
    }
    if (!oldKey.isInitialized()) {
        OMLOG(OM::LogWarning) << "Current private key not valid, cannot continue";
        return false;
    }
    VELCertificate newCertificate;
    if (!newCertificate.init(pem)) {
        OMLOG(OM::LogWarning) << "Failed to initialize cert from new data";
        return false;
    }

    if (target.createIdentityAndStore(newCertificate, newKey, paths)) {
        OMLOG(OM::LogInfo) << "Stored new cert and private key";
        // The old certificate has lost its key; take it out too.
        if (target.unlock()) {
            RelockGuard relock(*target.d->keychain);
            // Looks for the old certificate by its exact bytes, because the new one is now in the
            // same keychain and must not be picked by mistake.
            const std::optional<OM::KeychainItem> old =
                findCertificate(*target.d->keychain, certificateDer(oldCertificate));
            const OM::OSStatus status = old ? target.d->keychain->deleteItem(*old) : OM::errSecItemNotFound;
            if (status == OM::errSecSuccess)
                OM::Log(OM::LogInfo, "removeClientCertificate") << "Removed cert from keychain";
            else
                logStatus(OM::LogWarning, "removeClientCertificate", "Failed to remove certificate:", status);
        }
        // This object is cleared only once target holds the new pair; on the failing paths the
        // renewed key stays where it was.
        clear();
        return true;
    }
    OMLOG(OM::LogError) << "Failed to move private key from temp keychain to main keychain";

    // identityExists
    bool identityExists = false;
    if (!target.d->keychain) {
        OM::Log(OM::LogDebug, "identityExists") << "keychain not initialized";
    } else if (target.unlock()) {
        RelockGuard relock(*target.d->keychain);
        OM::KeychainQuery query;
        query.itemClass = OM::KeychainItemClass::Identity;
        std::vector<OM::KeychainItem> identities;
        // The conditions are tested in order, so front() is reached only when the list has an
        // entry. An identity without certificate data does not count.
        identityExists = target.d->keychain->copyMatching(query, identities) == OM::errSecSuccess
                         && !identities.empty() && !identities.front().publicData().empty();
    }
    if (!identityExists) {
        OMLOG(OM::LogWarning) << "Rollback to original certificate due cert renewal failure";
        if (!target.createIdentityAndStore(oldCertificate, oldKey, paths))
            OMLOG(OM::LogWarning) << "Failed to rollback to original identity";
    }
    // False even after a successful rollback, because the renewed identity was not stored.
    return false;
}
