// LoadedLibrary: a shared library this process loads at run time, for a
// program that must start and do part of its work when the library is
// absent. Symbols are bound at load (RTLD_NOW), so a library that misses one
// of its own dependencies is refused at open, not at a later call.
#pragma once

#include <memory>
#include <string>

namespace OM {

class LoadedLibrary {
public:
    // Null, with the loader's reason in `error`, when `path` cannot be
    // loaded. The library stays loaded for the rest of the process.
    static std::unique_ptr<LoadedLibrary> open(const std::string& path, std::string& error);

    // The address of the exported symbol `name`; null when the library does
    // not export it.
    void* symbol(const std::string& name) const;

private:
    explicit LoadedLibrary(void* handle) : m_handle(handle) {}
    void* m_handle;
};

} // namespace OM
