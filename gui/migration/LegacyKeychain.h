// The user's default keychain as the legacy-identity check reads it, with the
// platform's status codes folded into a few results.
//
// The keychain reference is process-wide and held once found; only the main
// thread calls these functions (start-up), so it is set without a lock.
#pragma once

#include "platform/keychain/Keychain.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Results of the keychain helpers.
enum LegacyKeychainResult : int {
    kKeychainSuccess = 0,
    kKeychainFailure = 1,
    kKeychainNotFound = 2,
    kKeychainAccessRefused = 5,
};

// Not found, no such keychain, not available: 2; interaction not allowed,
// authorization failed, user cancelled, write permission: 5; other failures
// 1; success 0.
int mapKeychainStatus(OM::OSStatus status);

// The user's default keychain; null (logged under "defaultKeychain") when
// there is none.
std::shared_ptr<OM::Keychain> defaultKeychain();
// Forgets the held reference (tests that give the user a new keychain).
void resetDefaultKeychain();

// Unlocks the default keychain; a result code.
int unlockKeychain();

// The data of the generic password `service` / `account` of the default
// keychain; a result code.
int getDataFromKeychain(const std::string& service, const std::string& account, std::vector<uint8_t>& data);
