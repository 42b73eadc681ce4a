/*
 * Manages the login keychain and its key file, both under fixed names in one folder. Opening and
 * unlocking are separate steps: the first hands back a locked keychain, the second reads the key
 * file and applies it.
 */
#include "platform/keychain/UserKeychain.h"

#include "platform/keychain/KeychainKeyFile.h"
#include "platform/paths/OmPaths.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <vector>

namespace OM {

std::string UserKeychain::path()
{
    return OmPaths::join(OmPaths::userKeychainsFolder(), "login.keychain");
}

std::string UserKeychain::keyPath()
{
    return OmPaths::join(OmPaths::userKeychainsFolder(), "login.key");
}

OSStatus UserKeychain::open(std::shared_ptr<Keychain>& keychain)
{
    return Keychain::open(path(), keychain);
}

OSStatus UserKeychain::unlock(Keychain& keychain)
{
    std::vector<uint8_t> key;
    if (!readKeychainKeyFile(keyPath(), key))
        return errSecAuthFailed;
    const OSStatus status = keychain.unlock(key.data(), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    return status;
}

OSStatus UserKeychain::create(std::shared_ptr<Keychain>& keychain)
{
    std::error_code error;
    // This check must precede the removal of the old key file below, or an existing keychain would
    // lose the key that opens it.
    if (std::filesystem::exists(path(), error))
        return errSecDuplicateKeychain;
    std::filesystem::create_directories(OmPaths::userKeychainsFolder(), error);
    // A key left from an earlier keychain would open nothing; only our own
    // fresh key is kept beside the new file.
    std::filesystem::remove(keyPath(), error);
    std::vector<uint8_t> key;
    // The key file is created exclusively, so this would fail had a leftover key not been removed
    // first.
    if (!createKeychainKeyFile(keyPath(), key)) {
        OPENSSL_cleanse(key.data(), key.size());
        return errSecIO;
    }
    const OSStatus status = Keychain::create(path(), key.data(), key.size(), keychain);
    OPENSSL_cleanse(key.data(), key.size());
    return status;
}

} // namespace OM
