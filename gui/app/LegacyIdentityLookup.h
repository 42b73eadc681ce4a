// The legacy-identity check the gate calls: the migration rule between two
// configurations and the look-up of a per-user identity.
#pragma once

#include <string>

bool legacyMigrationAllowed(const std::string& fromConfig, const std::string& toConfig);
// 0 found, 1 none, 2 the user refused the keychain's access.
int lookUpLegacyIdentity(const std::string& directory, const std::string& passphrase);
