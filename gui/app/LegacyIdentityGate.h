// The start-up's legacy-identity gate: an identity an older installation
// kept per user is no longer migrated, so when one is there (or the user
// refused the keychain's access while it was looked for) and the system-wide
// installation's keychain is not, the GUI must not run.
#pragma once

#include <functional>
#include <string>

// The look-up: 0 an identity was found, 1 none, 2 the user refused access.
using LegacyIdentityProbe = std::function<int(const std::string& directory, const std::string& passphrase)>;

// Replaces the look-up (an empty function puts the product's back).
void setLegacyIdentityProbe(LegacyIdentityProbe probe);

// The product keychain's path: the system support folder + "/admin/OmVpn.keychain".
std::string productKeychainPath();

// True when start-up must stop with the reinstall error.
bool legacyIdentityBlocksStart();
