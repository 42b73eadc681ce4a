// The legacy-identity check of the migration library, as the gate calls it.
#include "gui/app/LegacyIdentityLookup.h"

#include "common/VELIdentity.h"
#include "gui/migration/LegacyIdentity.h"

bool legacyMigrationAllowed(const std::string& fromConfig, const std::string& toConfig)
{
    return isMigrationAllowed(fromConfig, toConfig);
}

int lookUpLegacyIdentity(const std::string& directory, const std::string& passphrase)
{
    VELIdentity identity;
    return getLegacyIdentity(LegacyIdentityLocation{directory, passphrase}, identity);
}
