#include "helper/VELHelperToolConfig.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "platform/process/LoadedImage.h"

#include <unistd.h>

#include <filesystem>

std::string getFrameworkFile(const std::string& relativePath)
{
    std::string library = OM::loadedImagePath(reinterpret_cast<const void*>(&getFrameworkFile));
    // The loader may name a program by the relative path it was started
    // with; the files are run from other folders, so the path is made whole.
    if (!library.empty() && library[0] != '/') {
        char folder[4096];
        if (!::getcwd(folder, sizeof folder))
            return std::string();
        library = std::string(folder) + "/" + library;
    }
    if (library.empty() || !isRegularFile(library))
        return std::string();
    OMLOG(OM::LogDebug) << "OmVpnHelper path:" << library;
    const size_t slash = library.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    // Standardised, so a program started as "./name" hands out the same
    // paths (openvpn's command line, its working folder) as one started by
    // its whole path.
    return std::filesystem::path(folder + "/" + relativePath).lexically_normal().string();
}

std::string openVpnSignatureRequirement(const std::string& allowedClientsSignature)
{
    return replaceAll(allowedClientsSignature, "identifier \"omvpn-service\"", "identifier \"openvpn\"");
}
