/*
 * Decides whether one configuration may take over from another, and rebuilds the old client
 * identity from its certificate file and private key. getLegacyIdentity() loads the certificate
 * first, then gets the key bytes from the keychain or the old key file, deciphers them if they are
 * not PEM, and joins the two. If the key is missing, unreadable or does not fit, it searches the
 * keychain for an identity with the same certificate. A refusal by the user is reported as a
 * result of its own. The caller's identity is assigned only on success.
 */
#include "gui/migration/LegacyIdentity.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELFileUtil.h"
#include "common/VELSystemUtil.h"
#include "gui/migration/LegacyIdentitySecrets.h"
#include "gui/migration/LegacyKeychain.h"

#include <openssl/crypto.h>


namespace {

// Key bytes read from the keychain or the old file; wiped when they go.
struct KeyText {
    std::vector<uint8_t> bytes;
    ~KeyText()
    {
        // Freeing a vector does not erase its memory. OPENSSL_cleanse is used because a plain
        // memset just before the release may be optimised away. The test skips a buffer that was
        // never filled.
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Missing still lets the caller try recovery, whereas UserAborted must end the whole attempt.
enum class KeySource { Found, Missing, UserAborted };

// The legacy key's bytes: the keychain item first, then the old file.
KeySource readLegacyKeyBytes(const std::string& directory, KeyText& key)
{
    const int code = getDataFromKeychain(kLegacyKeyService, kLegacyKeyAccount, key.bytes);
    // Tested before the fallback, because going on to the old file would override the user's
    // refusal.
    if (code == kKeychainAccessRefused) {
        OM::Log(OM::LogWarning, "getEncryptedPrivateKey") << "Keychain access was denied. Will abort init.";
        return KeySource::UserAborted;
    }
    // An item that exists but is empty counts as absent and leads on to the file.
    if (code == kKeychainSuccess && !key.bytes.empty())
        return KeySource::Found;
    OM::Log(OM::LogWarning, "getEncryptedPrivateKey") << "Fallback to old file";
    const std::string keyPath = directory + "/client.key";
    // A link is not followed but treated as a missing key, which sends getLegacyIdentity() on to
    // recovery.
    if (isSymbolicLink(keyPath)) {
        OM::Log(OM::LogError, "getEncryptedPrivateKey") << "Key is symbolic link";
        return KeySource::Missing;
    }
    key.bytes = readFile(keyPath);
    if (key.bytes.empty())
        return KeySource::Missing;
    OM::Log(OM::LogDebug, "getEncryptedPrivateKey") << "Loaded from old file";
    return KeySource::Found;
}

// PEM text is used as it is; anything else was enciphered with the legacy key cipher.
bool readLegacyPrivateKey(const KeyText& key, const std::string& passphrase, VELPrivateKey& privateKey)
{
    static const std::string pemBegin = "-----BEGIN ";
    // Holds the deciphered bytes in a KeyText so that they are wiped on return, as the input is.
    KeyText pem;
    std::string asText(key.bytes.begin(), key.bytes.end());
    // The marker may stand anywhere in the text, so PEM data with other lines in front of it is
    // still recognised.
    const bool isPem = asText.find(pemBegin) != std::string::npos;
    std::string text;
    if (isPem) {
        text = asText;
    } else {
        pem.bytes = VELCrypto::decrypt(key.bytes, LegacyIdentitySecrets::kKeyCipherKey, LegacyIdentitySecrets::kKeyCipherIv);
        text.assign(pem.bytes.begin(), pem.bytes.end());
    }
    // Empty text, such as an empty result from deciphering, never reaches the parser. The key must
    // be parsed before the wipe below clears the text.
    const bool ok = !text.empty() && privateKey.initWithPem(text, passphrase) && privateKey.isInitialized();
    // std::string does not wipe itself, so both strings are cleared by hand, on success and
    // failure alike. A new early return above this point would skip that.
    OPENSSL_cleanse(text.data(), text.size());
    OPENSSL_cleanse(asText.data(), asText.size());
    if (!ok)
        OM::Log(OM::LogError, "getCurrentUserPrivateKey") << "Failed to read private key";
    return ok;
}

// The identity of the keychain whose certificate is the legacy one.
int attemptIdentityRecovery(const std::string& certPath, VELIdentity& identity)
{
    static const char* const function = "attemptIdentityRecovery";
    VELCertificate certificate;
    if (!certificate.initWithFile(certPath)) {
        OM::Log(OM::LogError, function) << "unable to load crt";
        return kLegacyIdentityNotFound;
    }
    // The serial and the CN are what the keychain is searched by, so a certificate lacking either
    // ends the recovery here.
    const std::string serial = certificate.serial();
    if (serial.empty()) {
        OM::Log(OM::LogError, function) << "Invalid serial";
        return kLegacyIdentityNotFound;
    }
    const std::map<std::string, std::string> subject = certificate.subject();
    if (subject.empty()) {
        OM::Log(OM::LogError, function) << "Missing subject from cert";
        return kLegacyIdentityNotFound;
    }
    const auto cn = subject.find("CN");
    if (cn == subject.end() || cn->second.empty()) {
        OM::Log(OM::LogError, function) << "Invalid subject:" << (cn == subject.end() ? std::string() : cn->second);
        return kLegacyIdentityNotFound;
    }
    bool userAborted = false;
    VELIdentity found = getQtIdentity(serial, cn->second, userAborted);
    // Serial numbers are unique only within one issuer, so a hit is accepted only if the whole
    // certificate is equal.
    if (found.isInitialized() && found.certificate() == certificate)
        identity = found;
    else if (found.isInitialized())
        OM::Log(OM::LogError, function) << "Failed to recover matching certificate from keychain";
    else
        OM::Log(OM::LogError, function) << "Failed to recover certificate from keychain";
    // Success is read from the caller's object, so it should come in uninitialised; one that is
    // already set would count as found.
    if (identity.isInitialized())
        return kLegacyIdentityFound;
    // Separates a refusal from a plain miss, so that the caller can tell the two apart.
    if (userAborted) {
        OM::Log(OM::LogWarning, function) << "User aborted";
        return kLegacyIdentityUserAborted;
    }
    return kLegacyIdentityNotFound;
}

} // namespace

bool isMigrationAllowed(const std::string& fromConfig, const std::string& toConfig)
{
    // Beta and production count as one on both sides: "beta" to "production" is allowed, "staging"
    // to "production" is not.
    std::string from = fromConfig == "beta" ? "production" : fromConfig;
    const std::string to = toConfig == "beta" ? "production" : toConfig;
    // The digest is taken from the name as passed in, before the beta mapping. A match is treated
    // as staging and can therefore migrate only to staging.
    if (VELCrypto::makeMd5HashStr(fromConfig) == LegacyIdentitySecrets::kConfigDigest) {
        OM::Log(OM::LogInfo, "isMigrationAllowed") << "Legacy url config";
        from = "staging";
    }
    const bool allowed = from == to;
    OM::Log(OM::LogInfo, "isMigrationAllowed")
        << "migration allowed " << fromConfig << " => " << to << (allowed ? " yes" : " no");
    return allowed;
}

int getLegacyIdentity(const LegacyIdentityLocation& location, VELIdentity& identity)
{
    static const char* const function = "getLegacyIdentity";
    const std::string certPath = location.directory + "/client.crt";
    // Without the old certificate there is nothing to migrate, and returning here leaves the
    // keychain untouched.
    if (!isRegularFile(certPath))
        return kLegacyIdentityNotFound;
    VELCertificate certificate;
    if (!certificate.initWithFile(certPath))
        return kLegacyIdentityNotFound;

    KeyText key;
    const KeySource source = readLegacyKeyBytes(location.directory, key);
    if (source == KeySource::UserAborted) {
        OM::Log(OM::LogWarning, function) << "User aborted";
        return kLegacyIdentityUserAborted;
    }
    VELPrivateKey privateKey;
    // The key is parsed only when bytes were found; a missing key and an unreadable one both take
    // the recovery path below.
    if (source == KeySource::Found && readLegacyPrivateKey(key, location.passphrase, privateKey)) {
        // Built in a local object so that a certificate and key that do not match leave the
        // caller's identity unchanged.
        VELIdentity combined;
        if (combined.init(certificate, privateKey, LegacyIdentitySecrets::kExportPassphrase)) {
            identity = combined;
            return kLegacyIdentityFound;
        }
        OM::Log(OM::LogError, function) << "Certificate and private key do not match. Attempting recovery";
    } else {
        OM::Log(OM::LogError, function) << "Failed to get private key but certificate found. attempting recovery";
    }
    // Recovery gets the path and loads the certificate again itself; its result code, including a
    // refusal by the user, is passed on as it is.
    return attemptIdentityRecovery(certPath, identity);
}
