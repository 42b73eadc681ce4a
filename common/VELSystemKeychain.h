// VELSystemKeychain: the system keychain file and the key that unlocks it.
//
// The platform the system was designed for unlocks its system keychain at
// boot with a key only the system holds. Here that key is the file
// "SystemKey" next to the keychain file (like the keychain itself written
// by the privileged helper): whoever may read the key file may read the
// system keychain. The engine reads the IPsec identity's certificate and the
// product keychain's secret from it; only the helper writes it.
#pragma once

#include "platform/keychain/Keychain.h"

#include <memory>
#include <string>
#include <vector>

class VELSystemKeychain {
public:
    static std::string keyPath(const std::string& keychainPath);
    // Opens and unlocks the keychain at `keychainPath`.
    static OM::OSStatus open(const std::string& keychainPath, std::shared_ptr<OM::Keychain>& keychain);
    // Opens it, or makes it (with a fresh random key, file 0600) when missing.
    static OM::OSStatus openOrCreate(const std::string& keychainPath, std::shared_ptr<OM::Keychain>& keychain);
};
