/*
 * Turns dladdr's answer into an owned string, with empty standing for no match.
 */
#include "platform/process/LoadedImage.h"

#include <dlfcn.h>

namespace OM {

std::string loadedImagePath(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

} // namespace OM
