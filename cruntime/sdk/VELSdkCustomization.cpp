/*
 * Loads the customization entries once into a process-wide map and serves them through accessors
 * with defaults. loadCustomization() should run before the accessors; until then they see an empty
 * map, so they return their defaults and getBundleId() throws. Some accessors build on others, so
 * one entry can shape several results.
 */
#include "cruntime/sdk/VELSdkCustomization.h"

#include "customization/OmVpnCustomization.h"
#include "customization/OmVpnCustomizationKeys.h"

#include <memory>
#include <stdexcept>

namespace VELSdk {

namespace {

std::unique_ptr<CustomizationMap> gMap;
bool gFlag = false;

const CustomizationMap& map()
{
    // Static, so that the returned reference stays valid after the call.
    static const CustomizationMap empty;
    return gMap ? *gMap : empty;
}

std::string value(const char* key, const std::string& defaultValue)
{
    auto found = map().find(key);
    if (found == map().end() || found->second.empty())
        return defaultValue;
    return found->second;
}

} // namespace

bool loadCustomization(bool flag)
{
    // The test is for a map, not for its content: a load that produced no entries is not repeated,
    // and later calls return false again.
    if (gMap)
        return !gMap->empty();
    gFlag = flag;
    size_t size = 0;
    const uint8_t* data = OmVpnCustomization::instance(!flag)->getCustomizationData(size);
    auto loaded = std::make_unique<CustomizationMap>();
    readCustomizationBlob(data, size, OmVpnCustomizationKeys::kCustomizationKey,
                          OmVpnCustomizationKeys::kCustomizationIv, *loaded);
    gMap = std::move(loaded);
    return !gMap->empty();
}

bool customizationFlag()
{
    return gFlag;
}

std::string getConfigName() { return value(CustomizationKey::Config, "unknown"); }
std::string getVersion() { return value(CustomizationKey::Version, "9.9.9.9"); }

bool isInHouseClientAppName()
{
    return value(CustomizationKey::UserAgentAppName, "").find("omvel") != std::string::npos;
}

std::string getBundleId()
{
    // Bypasses value() because there is no default: an absent entry throws, while an empty one is
    // returned as it is.
    auto found = map().find(CustomizationKey::BundleId);
    if (found == map().end())
        throw std::out_of_range("map::at:  key not found");
    return found->second;
}

std::string getTaveloAppName() { return value(CustomizationKey::TaveloAppName, ""); }
std::string getUserAgentAppName() { return value(CustomizationKey::UserAgentAppName, "app"); }
std::string getConflictingProductBundleId() { return value(CustomizationKey::ConflictingProductBundleId, ""); }
// The default follows the config name: "acme" gives "_omvpn_acme" and the group
// "_omvpn_acme_clients"; with no entries at all the user is "_omvpn_unknown".
std::string getServiceUserName() { return value(CustomizationKey::ServiceUserName, "_omvpn_" + getConfigName()); }
std::string getClientGroupName() { return getServiceUserName() + "_clients"; }
std::string getSdkLogNamespace() { return isInHouseClientAppName() ? "vel" : "default"; }

void installCustomizationMapForTesting(const CustomizationMap& newMap)
{
    gMap = std::make_unique<CustomizationMap>(newMap);
}

void clearCustomizationForTesting()
{
    gMap.reset();
    gFlag = false;
}

} // namespace VELSdk
