/*
 * Decides whether start-up must stop because of an identity left by an older installation. The
 * stored configuration name is judged first, then the presence of the product keychain's file, and
 * the identity look-up runs only if neither has settled the matter.
 */
#include "gui/app/LegacyIdentityGate.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSystemUtil.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/app/LegacyIdentityLookup.h"

namespace {

LegacyIdentityProbe& probeSlot()
{
    static LegacyIdentityProbe probe;
    return probe;
}

} // namespace

void setLegacyIdentityProbe(LegacyIdentityProbe probe)
{
    probeSlot() = std::move(probe);
}

std::string productKeychainPath()
{
    return getSystemSupportFolder() + "/admin/OmVpn.keychain";
}

bool legacyIdentityBlocksStart()
{
    // Missing settings count as an empty configuration name, which does not end the check below
    // even when migration is not allowed.
    const SettingsManager* settings = SettingsManager::initializeReadOnly();
    const std::string storedConfig = settings ? settings->getStringValueOrEmpty("config") : std::string();
    // Settings of another configuration were never this installation's: no
    // identity of theirs is looked for.
    if (!legacyMigrationAllowed(storedConfig, getCustomizationConfigName()) && !storedConfig.empty())
        return false;
    if (isRegularFile(productKeychainPath()))
        return false;
    const std::string directory = getUserSupportFolder();
    const std::string passphrase = SettingsManager::getRidHash();
    const int result = probeSlot() ? probeSlot()(directory, passphrase) : lookUpLegacyIdentity(directory, passphrase);
    // A result of 1, or any value other than 0 and 2, lets the start go on.
    return result == 0 || result == 2;
}
