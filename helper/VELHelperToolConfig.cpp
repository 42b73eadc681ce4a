#include "helper/VELHelperToolConfig.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "platform/process/LoadedImage.h"

std::string getUpstreamServiceName()
{
    return isInHouseClientAppName() ? "omvpn-upstream." + getConfigName() : std::string();
}

std::string getFrameworkFile(const std::string& relativePath)
{
    const std::string library = OM::loadedImagePath(reinterpret_cast<const void*>(&getFrameworkFile));
    if (library.empty() || !isRegularFile(library))
        return std::string();
    OMLOG(OM::LogDebug) << "OmVpnHelper path:" << library;
    const size_t slash = library.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    return folder + "/" + relativePath;
}

std::string openVpnSignatureRequirement(const std::string& allowedClientsSignature)
{
    return replaceAll(allowedClientsSignature, "identifier \"omvpn-service\"", "identifier \"openvpn\"");
}
