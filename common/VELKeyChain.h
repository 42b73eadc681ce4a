// VELKeyChain: the product's keychain as the engine (a user process) reads it
// and as the privileged helper shares it.
//
// The privileged helper writes the keychain; the engine opens it with the
// secret the helper hands over, then unlocks it for each read and locks it
// again afterwards, so the keychain is only open while an item is read.
// The unlock password is derived (makeKeychainPassword) rather than stored:
// both sides compute it from the secret, so the secret alone travels.
// Two process-wide objects exist: the main keychain and the temporary one
// used while renewed credentials are not final.
//
// The objects are not locked internally; the engine uses them from one
// thread at a time, and the helper, whose connections run on queues of
// their own, holds one lock of its own around each use
// (lockHelperKeychains). Secrets never reach a log line.
#pragma once

#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "platform/keychain/Keychain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VELKeyChainPrivate;

class VELKeyChain {
public:
    // The main object (file "OmVpn.keychain") and the temporary one
    // ("OmVpnTemp.keychain"), both in the "admin" folder of the system
    // support folder; each made on first use and kept until exit.
    static VELKeyChain& instance();
    static VELKeyChain& temporaryInstance();

    explicit VELKeyChain(bool temporary);
    // An object whose product keychain lives at `productKeychainPath`
    // instead (tools and tests that bring their own tree).
    VELKeyChain(bool temporary, const std::string& productKeychainPath);
    ~VELKeyChain();
    VELKeyChain(const VELKeyChain&) = delete;
    VELKeyChain& operator=(const VELKeyChain&) = delete;

    // Opens the product keychain with the secret the helper handed over; true
    // when it is open and holds a private key. It stays open either way.
    bool initializeForUserProcess(const std::string& secret);

    // The privileged helper's side, defined in the helper (which alone writes
    // keychain files; the engine never links it).
    //
    // Opens this object's keychain file, or creates it when missing and the
    // process is root: a new secret (main keychain) kept in the system
    // keychain, then a private key migrated from `migrationData` (PKCS#12
    // under the migration pass phrase) or generated. An existing file gets
    // its access lists repaired to trust this executable and `paths`.
    // `reinstallNeeded` tells that the file exists but its secret is gone.
    bool initializeForHelperTool(const std::vector<std::string>& paths, const std::vector<uint8_t>* migrationData,
                                 bool& reinstallNeeded);
    // Deletes the keychain file; on the main object also the secret item.
    bool clear();
    // The secret the engine needs to open the keychain; empty until an
    // initialization learned it.
    std::string secret() const;
    // True once this process created the main keychain file, until `clear`.
    bool initialized() const;

    // Items the helper stores (also defined in the helper).
    //
    // Adds a PEM certificate (its body may run over several lines); true
    // when the keychain's private key pairs with it. The certificate stays
    // either way.
    bool storeClientCertificate(const std::string& pem);
    // Keeps the IPsec local identifier in this keychain (updated in place
    // when there is one) and imports the IPsec identity, PKCS#12 as strict
    // base64 text under `passphrase`, into the system keychain open to every
    // application.
    bool storeIpsecData(const std::string& identityBase64, const std::string& passphrase,
                        const std::string& localIdentifier, const std::vector<std::string>& paths);
    // Deletes from the system keychain the identities whose subject is the
    // stored local identifier's part before "@" (all of it without one),
    // then the local identifier.
    bool removeIpsecIdentityFromSystemKeychain();
    // Stores the pair as this keychain's identity, replacing its private key.
    bool createIdentityAndStore(const VELCertificate& certificate, const VELPrivateKey& privateKey,
                                const std::vector<std::string>& paths);
    // Called on the temporary object: moves its private key, with the new
    // certificate, into `target`, replacing the identity there, then clears
    // this keychain. On failure `target` keeps (or gets back) its identity.
    bool moveIdentityToOtherKeychain(VELKeyChain& target, const std::string& pem,
                                     const std::vector<std::string>& paths);

    // The client certificate of the keychain's identity; empty when none.
    VELCertificate clientCertificate();
    // The keychain's RSA private key; empty when none.
    VELPrivateKey privateKey();
    // The IPsec local identifier (generic password "ipsec"/"localId").
    bool copyString(std::string& value);

    // Unlocks the opened keychain with the derived password, with user
    // interaction forbidden meanwhile; true on success.
    bool unlock();

    // The keychain password: SHA-256 (32 raw bytes) of the UTF-8 text
    // secret + a fixed salt + the customization's support folder name. The
    // privileged helper uses the same function when it creates the keychain.
    static std::vector<uint8_t> makeKeychainPassword(const std::string& secret, const std::string& supportFolder);

    bool isRoot() const;
    bool isTemporary() const;
    const std::string& productKeychainPath() const;
    const std::string& systemKeychainPath() const;
    std::shared_ptr<OM::Keychain> keychain() const;
    void setKeychain(const std::shared_ptr<OM::Keychain>& keychain);
    // The password for the current secret (empty while no secret is set).
    std::vector<uint8_t> keychainPassword() const;

    // Keychain-item functions.
    static std::optional<OM::KeychainItem> getKey(OM::Keychain& keychain, OM::KeychainKeyClass keyClass);
    static std::optional<OM::KeychainItem> getPrivateKey(OM::Keychain& keychain);
    static std::optional<OM::KeychainItem> getClientCertificate(OM::Keychain& keychain);
    // PEM text of an item; "" on failure.
    static std::string exportPEM(OM::Keychain& keychain, const OM::KeychainItem& item, OM::KeychainExportFormat format,
                                 const std::string& passphrase);

private:
    std::shared_ptr<VELKeyChainPrivate> d;
    bool m_initialized = false;
};
