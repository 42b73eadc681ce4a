/*
 * Opens the system keychain with the key file kept in its folder, or makes both when the keychain
 * is absent. The key stays in a local buffer that is wiped after use.
 */
#include "platform/keychain/SystemKeychain.h"

#include "platform/keychain/KeychainKeyFile.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <vector>

namespace OM {

std::string SystemKeychain::keyPath(const std::string& keychainPath)
{
    return (std::filesystem::path(keychainPath).parent_path() / "SystemKey").string();
}

OSStatus SystemKeychain::open(const std::string& keychainPath, std::shared_ptr<Keychain>& keychain)
{
    std::shared_ptr<Keychain> opened;
    OSStatus status = Keychain::open(keychainPath, opened);
    if (status != errSecSuccess)
        return status;
    std::vector<uint8_t> key;
    if (!readKeychainKeyFile(keyPath(keychainPath), key))
        return errSecAuthFailed;
    status = opened->unlock(key.data(), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    // The caller's pointer is set only after the unlock succeeds, so a failed open leaves it as it
    // was.
    if (status == errSecSuccess)
        keychain = opened;
    return status;
}

OSStatus SystemKeychain::openOrCreate(const std::string& keychainPath, std::shared_ptr<Keychain>& keychain)
{
    if (std::filesystem::exists(keychainPath))
        return open(keychainPath, keychain);
    // A folder that could not be made shows up in the next step, where the key file cannot be
    // created.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(keychainPath).parent_path(), ignored);
    std::vector<uint8_t> key;
    // The key is stored first, so no keychain is made whose key was not saved.
    if (!createKeychainKeyFile(keyPath(keychainPath), key)) {
        OPENSSL_cleanse(key.data(), key.size());
        return errSecIO;
    }
    const OSStatus status = Keychain::create(keychainPath, key.data(), key.size(), keychain);
    OPENSSL_cleanse(key.data(), key.size());
    return status;
}

} // namespace OM
