// The access rules the helper gives the product keychains and their items.
//
// Every rule trusts the helper itself and the executables of its clients,
// in that order. The keychain file keeps only its owner entries plus one
// entry for the keychain operations; the items keep every entry of a new
// access, each trusting the list. The IPsec identity in the system keychain
// is open to every application instead, since the platform's IKE agent
// must use it.
#pragma once

#include "platform/keychain/KeychainAccess.h"

#include <optional>
#include <string>
#include <vector>

namespace keychainhelper {

// Descriptor of the product keychains' rules and description of the entry
// added to a new keychain's access.
inline constexpr const char* kAccessDescriptor = "OmVpn Keychain";
inline constexpr const char* kKeychainAclDescription = "OmVpn Access";

// The helper's own executable, then `paths` in their order; nothing when one
// of them cannot be trusted (no partial list).
std::optional<std::vector<std::string>> createAccessListForApplications(const std::vector<std::string>& paths);

// The initial access of a new keychain file.
std::optional<OM::KeychainAccess> createKeychainAccessRules(const std::vector<std::string>& trusted);

// The access of every item the helper adds to the product keychains and of
// the secret item in the system keychain.
std::optional<OM::KeychainAccess> createAccessRules(const std::vector<std::string>& paths);

// An access open to all applications, for the IPsec identity.
std::optional<OM::KeychainAccess> fillAccessRulesForAllApps();

// True when `current` gives any application other authorizations than
// `wanted`; a missing access counts as "unavailable".
bool needAclUpdate(const OM::KeychainAccess* current, const OM::KeychainAccess* wanted);

} // namespace keychainhelper
