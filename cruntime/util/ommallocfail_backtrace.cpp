#include "om/ommemory.h"

#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <initializer_list>

namespace {

constexpr int kMaxFrames = 50;

// The frame's symbol text without its trailing " [address]", which changes
// from run to run under address-space randomisation.
size_t frameLength(const char* symbol)
{
    const char* bracket = std::strrchr(symbol, '[');
    if (!bracket || bracket == symbol)
        return std::strlen(symbol);
    return static_cast<size_t>(bracket - symbol) - 1;
}

} // namespace

extern "C" char* om_mallocfail_backtrace_stacktrace(void)
{
    void* addresses[kMaxFrames];
    int count = backtrace(addresses, kMaxFrames);
    char** symbols = count > 0 ? backtrace_symbols(addresses, count) : nullptr;
    if (count > 0 && !symbols)
        return nullptr;

    // The frames of the injection machinery itself are the same for every
    // caller and would only lengthen the lines. A sanitizer's interceptor may
    // sit above our own frame, so look for that first.
    int first = 0;
    for (int i = 0; i < count && i < 4; ++i) {
        if (std::strstr(symbols[i], "(om_mallocfail_backtrace_stacktrace+")) {
            first = i + 1;
            break;
        }
    }
    // The injection's own helper: "()" where the platform prints no name,
    // "(+0x...)" for a local function on this one.
    if (first < count && (std::strstr(symbols[first], "()") || std::strstr(symbols[first], "(+0x")))
        ++first;
    for (const char* marker : {"(om_mallocfail_malloc+", "(om_mallocfail_calloc+"}) {
        if (first < count && std::strstr(symbols[first], marker))
            ++first;
    }

    size_t total = 1;
    for (int i = first; i < count; ++i)
        total += frameLength(symbols[i]) + (i > first ? 1 : 0);
    char* text = static_cast<char*>(std::malloc(total));
    if (text) {
        char* out = text;
        for (int i = first; i < count; ++i) {
            if (i > first)
                *out++ = ',';
            size_t length = frameLength(symbols[i]);
            std::memcpy(out, symbols[i], length);
            out += length;
        }
        *out = '\0';
    }
    std::free(symbols);
    return text;
}
