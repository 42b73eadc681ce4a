// Until the legacy-identity check is linked into the application, no legacy
// identity is ever reported and only equal configurations migrate.
#include "gui/app/LegacyIdentityLookup.h"

bool legacyMigrationAllowed(const std::string& fromConfig, const std::string& toConfig)
{
    return fromConfig == toConfig;
}

int lookUpLegacyIdentity(const std::string&, const std::string&)
{
    return 1;
}
