// UserKeychain: the current user's default keychain.
//
// The platform the system was designed for unlocks a user's login keychain
// with the user's log-in. Here the keychain file lives in the user's data
// folder ($XDG_DATA_HOME/keychains, below the root prefix) and the key that
// unlocks it in the file "login.key" beside it (0600): whoever may read the
// user's files may read the user's keychain, as on the original platform
// once the user has logged in.
#pragma once

#include "platform/keychain/Keychain.h"

#include <memory>
#include <string>

namespace OM {

class UserKeychain {
public:
    // The keychain file ("login.keychain") and its key file.
    static std::string path();
    static std::string keyPath();
    // A locked reference; errSecNoSuchKeychain when the user has none.
    static OSStatus open(std::shared_ptr<Keychain>& keychain);
    // Unlocks `keychain` with the user's key; errSecAuthFailed when the key
    // file is missing, not a whole key or not the keychain's.
    static OSStatus unlock(Keychain& keychain);
    // Makes the user's keychain with a fresh random key (errSecDuplicateKeychain
    // when it exists); it comes back unlocked.
    static OSStatus create(std::shared_ptr<Keychain>& keychain);
};

} // namespace OM
