// The process-wide store roots shared by all verification contexts. They
// are unguarded: one verification runs at a time.
#pragma once

#include <cstddef>

namespace OMKora2 {

class KoraConf {
public:
    // Copy into the process-wide buffers (a longer path or NULL empties).
    static void SetGlobalDirectory(const wchar_t* directory);
    static void SetHomeDirectory(const wchar_t* directory);
    // The home root; an empty one is first defaulted to "$HOME/.ombrix/kora2"
    // and created with its parents.
    static const wchar_t* GetHomeDirectory();
    static const wchar_t* GetGlobalDirectory();

    // The default roots written into a caller's buffer (at most 1023 units).
    static void DefaultHomeDirectory(wchar_t* out, size_t units);
    static void DefaultGlobalDirectory(wchar_t* out, size_t units);
};

} // namespace OMKora2
