#include "gui/support/VELGuiCustomization.h"

#include "common/VELCustomization.h"
#include "common/VELStringFormat.h"
#include "customization/OmVpnCustomization.h"
#include "customization/OmVpnCustomizationKeys.h"
#include "platform/paths/OmPaths.h"

#include <fstream>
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
    if (host.empty() && isProvisioningUrlOverrideAllowed())
        return std::string();
    return "https://" + host;
}

std::string getCustomizationUserAgent()
{
    const std::string prefix = getUserAgentPrefix();
    if (prefix.empty())
        return std::string();
    return VELStringFormat("%1/%2").arg(prefix).arg(getVersion()).str();
}

std::string getConfigDirectory()
{
    return OmPaths::join(OmPaths::omvpnFolder(), getConfigName());
}

bool hasMakerUserAgentMarker() { return isInHouseClientAppName(); }

std::string getUpstreamServiceName()
{
    return hasMakerUserAgentMarker() ? "omvpn-upstream." + getConfigName() : std::string();
}

bool getCustomizationCaData(std::vector<uint8_t>& caData)
{
    size_t size = 0;
    const uint8_t* data = OmVpnCustomization::instance(false)->getCaData(size);
    if (!data || size == 0) {
        caData.clear();
        return false;
    }
    return decryptCustomizationBlob(std::vector<uint8_t>(data, data + size), caData, OmVpnCustomizationKeys::kCaKey,
                                    OmVpnCustomizationKeys::kCaIv);
}

bool isIntelCpu()
{
    std::ifstream cpuinfo(OmPaths::underRoot("/proc/cpuinfo"));
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 10, "model name") != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        const size_t start = line.find_first_not_of(" \t", colon + 1);
        return start != std::string::npos && line.compare(start, 8, "Intel(R)") == 0;
    }
    return false;
}
