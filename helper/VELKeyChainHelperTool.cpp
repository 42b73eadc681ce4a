// The privileged helper's side of VELKeyChain: it creates the product
// keychains, keeps their secret in the system keychain, repairs the access
// lists of that secret and of the private key, and removes it all again.
//
// The file paths, the secret item ("KeychainServiceName" / "OmVpn Access")
// and the password derivation (VELKeyChain::makeKeychainPassword) are shared
// with the engine, which opens the same files with the secret we hand out.
//
// Keychain files are 0640, root with the engine's service group: on Linux
// the file permissions are what keeps other users out, while the access lists
// are kept and compared so that a change in the helper's clients is seen.
#include "common/VELKeyChain.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChainPrivate.h"
#include "common/VELSystemUtil.h"
#include "helper/VELKeyChainAccess.h"
#include "helper/VELKeyChainSupport.h"
#include "platform/directory/Directory.h"
#include "platform/keychain/SystemKeychain.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef OMVPN_MIGRATION_P12_PASSPHRASE
#error "OMVPN_MIGRATION_P12_PASSPHRASE must be set by the build"
#endif

using keychainhelper::createAccessListForApplications;
using keychainhelper::createAccessRules;
using keychainhelper::createKeychainAccessRules;
using keychainhelper::getOmVpnSecretFromSystemKeychain;
using keychainhelper::importPkcs12;
using keychainhelper::kSecretAccount;
using keychainhelper::logStatus;
using keychainhelper::needAclUpdate;

namespace {

constexpr mode_t kKeychainFileMode = 0640;
constexpr int kKeyBits = 2048;
constexpr const char* kKeyApplicationTag = "accountID";

// The pass phrase of the PKCS#12 a client hands over when it migrates an
// existing identity: the clients speak this format, so it is a setting of
// the build rather than something the helper may choose.
const std::string& migrationPassphrase()
{
    static const std::string passphrase = OMVPN_MIGRATION_P12_PASSPHRASE;
    return passphrase;
}

// A random (version 4) UUID in the usual 8-4-4-4-12 upper-case form.
std::string newUuidText()
{
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return {};
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    OPENSSL_cleanse(bytes, sizeof(bytes));
    std::string secret(text, 36);
    OPENSSL_cleanse(text, sizeof(text));
    return secret;
}

bool pathExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

OM::KeychainQuery secretItemQuery()
{
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::GenericPassword;
    query.service = getKeychainServiceName();
    query.account = kSecretAccount;
    query.matchLimit = 1;
    return query;
}

OM::KeychainQuery privateKeyQuery()
{
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Key;
    query.keyClass = OM::KeychainKeyClass::Private;
    query.keyType = OM::KeychainKeyType::RSA;
    query.matchLimit = 1;
    return query;
}

bool storePassword(OM::Keychain& system, const std::string& secret, const OM::KeychainAccess& access)
{
    const OM::OSStatus status = system.addGenericPassword(getKeychainServiceName(), kSecretAccount, "",
                                                          secret.data(), secret.size(), access);
    if (status != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to store password to system keychain.", status);
        return false;
    }
    return true;
}

// Brings the access of the secret item and of the private key to `access`.
// Each is changed in place, in one atomic rewrite of its file: the item
// never leaves the keychain, so a failed rewrite leaves the secret and the
// key where they were, still usable with their old access.
bool updateAccessRules(const std::string& secret, OM::Keychain& system, OM::Keychain& keychain,
                       const OM::KeychainAccess& access)
{
    std::vector<OM::KeychainItem> items;
    const OM::OSStatus found = system.copyMatching(secretItemQuery(), items);
    if (found != OM::errSecSuccess)
        logStatus(OM::LogDebug, "getOmVpnPassword", "No key. status:", found);
    const OM::KeychainAccess* current = items.empty() ? nullptr : &items.front().access();
    OM::Log(OM::LogDebug, __func__) << "pass acl count: " << (current ? current->acls.size() : 0);
    if (!current || needAclUpdate(current, &access)) {
        OM::Log(OM::LogInfo, __func__) << "password needs ACL update";
        const bool stored = current ? system.setAccess(secretItemQuery(), access) == OM::errSecSuccess
                                    : storePassword(system, secret, access);
        if (!stored) {
            OM::Log(OM::LogFatal, __func__) << "Failed to store password with new access rules";
            return false;
        }
    }
    const std::optional<OM::KeychainItem> key = VELKeyChain::getPrivateKey(keychain);
    if (!key || needAclUpdate(&key->access(), &access)) {
        OM::Log(OM::LogInfo, __func__) << "key needs ACL update";
        const OM::OSStatus status = keychain.setAccess(privateKeyQuery(), access);
        if (status != OM::errSecSuccess) {
            logStatus(OM::LogFatal, __func__, "Failed to update ACL of private key in OmVpn.keychain", status);
            return false;
        }
        OM::Log(OM::LogInfo, __func__) << "updated with new access rights";
    }
    OM::Log(OM::LogInfo, __func__) << "Keychain OK";
    return true;
}

bool generateKeyPair(OM::Keychain& keychain, const OM::KeychainAccess& access)
{
    OM::Log(OM::LogDebug, __func__) << "Missing keypair from keychain, generating";
    const auto started = std::chrono::steady_clock::now();
    OM::KeychainKeyPairParameters parameters;
    parameters.type = OM::KeychainKeyType::RSA;
    parameters.bits = kKeyBits;
    parameters.privateLabel = "Private Key";
    parameters.publicLabel = "Public Key";
    const std::string tag = kKeyApplicationTag;
    parameters.applicationTag.assign(tag.begin(), tag.end());
    parameters.access = access;
    const OM::OSStatus status = keychain.generateKeyPair(parameters);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%f", took.count());
    OM::Log(OM::LogInfo, __func__) << "Key generation took " << seconds << " seconds";
    if (status != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Could not generate key pair, status:", status);
        return false;
    }
    return true;
}

// Gives the keychain file to root and the service user's group, readable by
// that group only: the engine, running as the service user, opens it.
void protectKeychainFile(const std::string& path)
{
    OM::UserAccount service;
    gid_t group = 0;
    if (OM::Directory::userByName(getServiceUserName(), service))
        group = service.gid;
    else
        OM::Log(OM::LogWarning, __func__) << "No service user; keychain readable by root only";
    if (::chown(path.c_str(), 0, group) != 0 || ::chmod(path.c_str(), kKeychainFileMode) != 0)
        OM::Log(OM::LogError, __func__) << "Failed to set owner and mode of " << path;
}

} // namespace

// Unlocks, finds or makes the private key, locks again.
static bool initialize(VELKeyChain& object, bool root, OM::Keychain& system, OM::Keychain& keychain,
                       const OM::KeychainAccess& access, const std::string& secret,
                       const std::vector<uint8_t>* migrationData)
{
    object.unlock();
    bool ok = false;
    if (VELKeyChain::getPrivateKey(keychain)) {
        ok = updateAccessRules(secret, system, keychain, access);
    } else if (!root) {
        OM::Log(OM::LogError, "initialize") << "Unable to find keypair";
    } else {
        if (migrationData && !migrationData->empty()) {
            OM::Log(OM::LogInfo, "initialize") << "Migrating existing client certificate";
            ok = importPkcs12(keychain, *migrationData, access, migrationPassphrase());
            if (ok)
                OM::Log(OM::LogInfo, "initialize") << "Import successful";
        }
        if (!ok)
            ok = generateKeyPair(keychain, access);
    }
    keychain.lock();
    return ok;
}

bool VELKeyChain::initializeForHelperTool(const std::vector<std::string>& paths,
                                          const std::vector<uint8_t>* migrationData, bool& reinstallNeeded)
{
    reinstallNeeded = false;
    // Only root may read the system keychain here, so a process without
    // root learns nothing from it: without a file there is nothing to open.
    if (!d->root && !pathExists(d->productKeychainPath)) {
        OMLOG(OM::LogError) << "Unable to access keychain";
        return false;
    }
    std::shared_ptr<OM::Keychain> system;
    const OM::OSStatus systemStatus = d->root ? OM::SystemKeychain::openOrCreate(d->systemKeychainPath, system)
                                              : OM::SystemKeychain::open(d->systemKeychainPath, system);
    if (systemStatus != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to open system keychain", systemStatus);
        return false;
    }

    if (pathExists(d->productKeychainPath)) {
        OMLOG(OM::LogInfo) << "Opening keychain";
        d->keychain.reset();
        std::shared_ptr<OM::Keychain> opened;
        const OM::OSStatus status = OM::Keychain::open(d->productKeychainPath, opened);
        if (status != OM::errSecSuccess) {
            logStatus(OM::LogError, __func__, "Failed to open keychain. status", status);
            return false;
        }
        d->keychain = opened;
        d->wipeSecret();
        d->secret = getOmVpnSecretFromSystemKeychain(*system);
        if (d->secret.empty()) {
            logStatus(OM::LogError, __func__, "Password not found in system keychain. Re-install needed.",
                      OM::errSecSuccess);
            reinstallNeeded = true;
            return false;
        }
        const std::optional<OM::KeychainAccess> access = createAccessRules(paths);
        if (!access) {
            OMLOG(OM::LogFatal) << "Failed to create access rules";
            return false;
        }
        const bool ok = initialize(*this, d->root, *system, *d->keychain, *access, d->secret, migrationData);
        if (!ok)
            OMLOG(OM::LogError) << "Failed to initialize helper tool";
        return ok;
    }

    clear();
    const std::optional<std::vector<std::string>> trusted = createAccessListForApplications(paths);
    const std::optional<OM::KeychainAccess> keychainAccess =
        trusted ? createKeychainAccessRules(*trusted) : std::nullopt;
    if (!keychainAccess) {
        OMLOG(OM::LogFatal) << "Failed to create access rules";
        return false;
    }
    std::string secret = d->temporary ? getOmVpnSecretFromSystemKeychain(*system) : newUuidText();
    if (secret.empty()) {
        OMLOG(OM::LogError) << (d->temporary ? "Could not find keychain secret for temp keychain"
                                             : "Could not make a keychain secret");
        return false;
    }
    std::vector<uint8_t> password = makeKeychainPassword(secret, getSupportFolder());
    OMLOG(OM::LogInfo) << "Creating keychain";
    if (pathExists(d->productKeychainPath)) {
        OMLOG(OM::LogWarning) << (d->temporary ? "Removing existing OmVpnTemp.keychain"
                                               : "Removing existing OmVpn.keychain");
        std::error_code ignored;
        std::filesystem::remove(d->productKeychainPath, ignored);
    }
    std::shared_ptr<OM::Keychain> created;
    const OM::OSStatus status =
        OM::Keychain::create(d->productKeychainPath, password.data(), password.size(), *keychainAccess, created);
    OPENSSL_cleanse(password.data(), password.size());
    if (status != OM::errSecSuccess) {
        OPENSSL_cleanse(&secret[0], secret.size());
        logStatus(OM::LogError, __func__, "Failed to create keychain.", status);
        return false;
    }
    d->keychain = created;
    protectKeychainFile(d->productKeychainPath);
    const std::optional<OM::KeychainAccess> access = createAccessRules(paths);
    if (!access) {
        OPENSSL_cleanse(&secret[0], secret.size());
        OMLOG(OM::LogFatal) << "Failed to create access rules";
        return false;
    }
    if (!d->temporary && !storePassword(*system, secret, *access)) {
        OPENSSL_cleanse(&secret[0], secret.size());
        return false;
    }
    // unlock() derives the password from the object's secret.
    d->wipeSecret();
    d->secret = secret;
    OPENSSL_cleanse(&secret[0], secret.size());
    if (!initialize(*this, d->root, *system, *d->keychain, *access, d->secret, migrationData)) {
        // Without a key the keychain is of no use to the engine: say so
        // rather than hand out a secret for an empty keychain.
        d->wipeSecret();
        OMLOG(OM::LogError) << "Failed to initialize helper tool";
        return false;
    }
    m_initialized = true;
    return true;
}

bool VELKeyChain::clear()
{
    if (d->keychain) {
        const OM::OSStatus status = d->keychain->remove();
        if (status != OM::errSecSuccess && status != OM::errSecNoSuchKeychain)
            logStatus(OM::LogWarning, __func__, "Failed to open delete keychain.", status);
    }
    d->keychain.reset();
    std::error_code error;
    if (std::filesystem::symlink_status(d->productKeychainPath, error).type() == std::filesystem::file_type::regular)
        std::filesystem::remove(d->productKeychainPath, error);
    if (d->temporary)
        return true;

    // removePasswordFromSystemKeychain
    std::shared_ptr<OM::Keychain> system;
    OM::OSStatus status = OM::SystemKeychain::open(d->systemKeychainPath, system);
    if (status == OM::errSecSuccess) {
        status = system->deleteMatching(secretItemQuery());
        if (status == OM::errSecSuccess)
            OM::Log(OM::LogInfo, "removePasswordFromSystemKeychain")
                << "Found item to delete: " << getKeychainServiceName() << ", " << kSecretAccount;
        system->lock();
    }
    logStatus(OM::LogInfo, "removePasswordFromSystemKeychain", "Deleting in keychain returned:", status);
    if (status == OM::errSecSuccess || status == OM::errSecItemNotFound || status == OM::errSecNoSuchKeychain) {
        m_initialized = false;
        return true;
    }
    logStatus(OM::LogError, "removePasswordFromSystemKeychain", "Failed to delete password with error:", status);
    return false;
}
