/*
 * Gives the GUI the customization's values under its own function names. Many are passed on
 * unchanged; the bundle path, the provisioning address and the user agent are put together here,
 * and the CA data is decrypted on each call. Nothing is cached in this layer.
 */
#include "gui/support/VELGuiCustomization.h"

#include "common/VELCustomization.h"
#include "common/VELStringFormat.h"
#include "customization/OmVpnCustomization.h"
#include "customization/OmVpnCustomizationKeys.h"
#include "platform/paths/OmPaths.h"

#include <stdexcept>

std::string getCustomizationConfigName() { return getConfigName(); }
std::string getCustomizationVersion() { return getVersion(); }
std::string getCustomizationTaveloAppName() { return getTaveloAppName(); }
std::string getCustomizationUpdateUrl() { return getUpdateUrl(); }
std::string getCustomizationUpdateDownloadUrl() { return getUpdateDownloadUrl(); }
std::string getCustomizationLumo2UpdateDownloadUrl() { return getLumo2UpdateDownloadUrl(); }
std::string getCustomizationLumo2UpdateChannelName() { return getLumo2UpdateChannelName(); }
std::string getCustomizationSupportFolder() { return getSupportFolder(); }

std::string getCustomizationBundleId()
{
    return getCustomizationValue(CustomizationKey::BundleId, "");
}

std::string getApplicationBundlePath()
{
    return OmPaths::join(OmPaths::applicationsFolder(), getAppInstallName() + ".app");
}

std::string getProvisioningUrl()
{
    const std::string host = getProvisionHost();
    // An empty result needs both conditions: no host, and a customization that allows the address
    // to be overridden.
    if (host.empty() && isProvisioningUrlOverrideAllowed())
        return std::string();
    return "https://" + host;
}

std::string getCustomizationUserAgent()
{
    const std::string prefix = getUserAgentPrefix();
    // Without a prefix there is no user agent at all, rather than one that starts with a slash.
    // The prefix Client and the version 5.1 give Client/5.1.
    if (prefix.empty())
        return std::string();
    return VELStringFormat("%1/%2").arg(prefix).arg(getVersion()).str();
}

bool hasMakerUserAgentMarker() { return isInHouseClientAppName(); }

bool getCustomizationCaData(std::vector<uint8_t>& caData)
{
    size_t size = 0;
    const uint8_t* data = OmVpnCustomization::instance(false)->getCaData(size);
    // The output is emptied as well, so a caller's earlier content cannot be taken for the CA
    // data.
    if (!data || size == 0) {
        caData.clear();
        return false;
    }
    return decryptCustomizationBlob(std::vector<uint8_t>(data, data + size), caData, OmVpnCustomizationKeys::kCaKey,
                                    OmVpnCustomizationKeys::kCaIv);
}
