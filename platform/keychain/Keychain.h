// Keychain: one keychain file and its items, the Linux form of the platform
// keychain the system was designed for.
//
// Contract:
// - A keychain is one encrypted file (KeychainFile): AES-256-GCM under a key
//   derived from its password. create() makes the file (0600, owned by the
//   creator) and leaves the keychain unlocked; open() only checks that the
//   file is a keychain and leaves it locked.
// - unlock() derives the key and proves it by decrypting the file: a wrong
//   password gives errSecAuthFailed. A key this process derived before for
//   the same file header and password is used again (DerivedKeys). While unlocked, the object keeps the
//   derived key (never the password) and every operation reads the current
//   file, so changes made by another process are seen at once. lock() wipes
//   the key. Any item operation on a locked keychain fails with
//   errSecInteractionNotAllowed: there is no dialog that could ask for the
//   password, whatever the interaction setting says.
// - Items: generic passwords (service + account, unique), certificates (DER,
//   unique), keys (private keys as PKCS#8, public keys as SubjectPublicKeyInfo,
//   unique per public key) and identities, which are not stored but found:
//   a certificate together with the private key of its public key.
// - Each password and private key carries its access (KeychainAccess): the
//   entries that say which executables may read its secret. An access
//   without entries admits any application. Reading a secret from an
//   executable no entry trusts fails with errSecInteractionNotAllowed. The
//   keychain keeps an access of its own too, given when it is created.
// - Keys may carry an application tag; a key pair is generated and stored in
//   one step.
// - Changes are read-modify-write under the file's writer lock and replace
//   the file atomically, so concurrent writers lose nothing.
// Secrets never reach a log line. All members are safe to call from any thread.
#pragma once

#include "platform/keychain/KeychainAccess.h"
#include "platform/keychain/KeychainStatus.h"
#include "platform/keychain/SecretBytes.h"

#include <openssl/evp.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OM {

enum class KeychainItemClass { GenericPassword, Certificate, Key, Identity };
enum class KeychainKeyClass { Public, Private };
enum class KeychainKeyType { RSA, EC, Other };
enum class KeychainExportFormat {
    PEMSequence, // certificates
    OpenSSL,     // keys: private keys as encrypted PKCS#8, public keys as SubjectPublicKeyInfo
};

// What copyMatching and deleteMatching look for; empty texts match anything.
struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::string service;
    std::string account;
    std::string label;
    std::optional<KeychainKeyClass> keyClass;
    std::optional<KeychainKeyType> keyType;
    std::vector<uint8_t> applicationTag; // keys: empty matches any
    // Identities: the certificate's subject common name, matched whole;
    // empty matches any.
    std::string subject;
    size_t matchLimit = 1; // 0: all matches
};

// What generateKeyPair makes: both halves get the access and the tag.
struct KeychainKeyPairParameters {
    KeychainKeyType type = KeychainKeyType::RSA;
    int bits = 2048;
    std::string privateLabel;
    std::string publicLabel;
    std::vector<uint8_t> applicationTag;
    KeychainAccess access;
};

struct KeychainRecord {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::string label;
    std::string service;
    std::string account;
    KeychainKeyClass keyClass = KeychainKeyClass::Private;
    KeychainKeyType keyType = KeychainKeyType::Other;
    SecretBytes data; // password, certificate DER or key DER
    std::vector<uint8_t> applicationTag;
    KeychainAccess access;
};

// A reference to an item found in a keychain. Secrets inside it can only be
// reached through the keychain, which checks the access list.
class KeychainItem {
public:
    KeychainItemClass itemClass() const { return m_itemClass; }
    const std::string& label() const { return m_record.label; }
    const std::string& service() const { return m_record.service; }
    const std::string& account() const { return m_record.account; }
    KeychainKeyClass keyClass() const { return m_record.keyClass; }
    KeychainKeyType keyType() const { return m_record.keyType; }
    const KeychainAccess& access() const { return m_record.access; }
    const std::vector<uint8_t>& applicationTag() const { return m_record.applicationTag; }
    // DER of a certificate (an identity's certificate included) or of a
    // public key; empty for passwords and private keys.
    std::vector<uint8_t> publicData() const;

private:
    friend class Keychain;
    KeychainItemClass m_itemClass = KeychainItemClass::GenericPassword;
    KeychainRecord m_record;                 // the item; for an identity its certificate
    std::optional<KeychainRecord> m_privateKey; // an identity's private key
};

class Keychain {
public:
    // Makes a new keychain file (errSecDuplicateKeychain when it exists);
    // missing parent folders are created. The keychain comes back unlocked.
    static OSStatus create(const std::string& path, const void* password, size_t length,
                           std::shared_ptr<Keychain>& keychain);
    // The same with the keychain's own access.
    static OSStatus create(const std::string& path, const void* password, size_t length,
                           const KeychainAccess& keychainAccess, std::shared_ptr<Keychain>& keychain);
    // A locked reference to an existing keychain file.
    static OSStatus open(const std::string& path, std::shared_ptr<Keychain>& keychain);

    const std::string& path() const { return m_path; }

    OSStatus unlock(const void* password, size_t length);
    OSStatus lock();
    bool isUnlocked() const;
    // Deletes the keychain file; the reference is locked afterwards.
    OSStatus remove();
    // The access the keychain was created with (no entries when none).
    OSStatus copyKeychainAccess(KeychainAccess& access) const;

    // Process-wide interaction setting, kept so callers can save and restore it.
    static void setUserInteractionAllowed(bool allowed);
    static bool userInteractionAllowed();

    OSStatus addGenericPassword(const std::string& service, const std::string& account, const std::string& label,
                                const void* data, size_t length, const KeychainAccess& access = {});
    OSStatus findGenericPassword(const std::string& service, const std::string& account, SecretBytes& data);
    OSStatus updateGenericPassword(const std::string& service, const std::string& account, const void* data,
                                   size_t length);

    OSStatus addCertificate(const std::vector<uint8_t>& der, const std::string& label);
    OSStatus addKey(EVP_PKEY* key, KeychainKeyClass keyClass, const std::string& label,
                    const KeychainAccess& access = {});
    // Generates a key pair and stores both halves in one atomic rewrite.
    OSStatus generateKeyPair(const KeychainKeyPairParameters& parameters);
    // Adds the certificate and private key of a PKCS#12 archive;
    // errSecAuthFailed for a wrong passphrase, errSecDecode for other data.
    OSStatus importPkcs12(const std::vector<uint8_t>& archive, const std::string& passphrase, const std::string& label,
                          const KeychainAccess& access = {});

    // Items of the query's class in file order; errSecItemNotFound when none.
    OSStatus copyMatching(const KeychainQuery& query, std::vector<KeychainItem>& items);
    // Deletes what the query matches; for identities, each certificate and
    // the private key it pairs with.
    OSStatus deleteMatching(const KeychainQuery& query);
    // Deletes this very item (an identity: its certificate and private key);
    // errSecItemNotFound when it is no longer there.
    OSStatus deleteItem(const KeychainItem& item);
    // Gives every password or key the query matches the new access list, in
    // one atomic rewrite: the item never leaves the file, so a failure leaves
    // it as it was. Who may change an access list is who may write the file.
    OSStatus setAccess(const KeychainQuery& query, const KeychainAccess& access);
    // The certificate of an identity.
    OSStatus copyCertificate(const KeychainItem& identity, KeychainItem& certificate) const;
    // PEM text of a certificate or key. A private key needs a non-empty
    // passphrase (errSecPassphraseRequired) and comes out encrypted with it.
    OSStatus exportItem(const KeychainItem& item, KeychainExportFormat format, const std::string& passphrase,
                        std::string& pem);
    // An identity as PKCS#12 (DER) under a non-empty passphrase
    // (errSecPassphraseRequired). Its private key's access must let the
    // caller read it (errSecInteractionNotAllowed otherwise).
    OSStatus exportPkcs12(const KeychainItem& identity, const std::string& passphrase, std::vector<uint8_t>& der);

    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

private:
    explicit Keychain(std::string path);
    OSStatus load(std::vector<KeychainRecord>& records, KeychainAccess* keychainAccess = nullptr) const;
    OSStatus change(const std::function<OSStatus(std::vector<KeychainRecord>&)>& edit);

    const std::string m_path;
    mutable std::mutex m_mutex;
    SecretBytes m_key; // empty while locked
};

} // namespace OM
