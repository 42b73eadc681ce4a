#include "platform/process/LoadedLibrary.h"

#include <dlfcn.h>

namespace OM {

std::unique_ptr<LoadedLibrary> LoadedLibrary::open(const std::string& path, std::string& error)
{
    // An absolute path only: a bare name would be looked up in the loader's
    // search path, which the environment of whoever started us can change.
    if (path.empty() || path[0] != '/') {
        error = "not an absolute path: " + path;
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        error = reason ? reason : "cannot load " + path;
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

void* LoadedLibrary::symbol(const std::string& name) const
{
    return ::dlsym(m_handle, name.c_str());
}

} // namespace OM
