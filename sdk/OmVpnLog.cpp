/*
 * Turns printf-style calls into finished text and hands it to one process-wide sink. The level
 * functions generated at the end pack their arguments and pass them to write(), which filters by
 * level, takes a snapshot of the sink, formats, and calls it. The mutex guards only the sink
 * pointer, so formatting and the sink itself run unlocked.
 */
#include "sdk/OmVpnLog.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Sink {
    std::mutex mutex;
    std::shared_ptr<const OmVpnLog::Logger> logger;
};

// Never destroyed: threads of the channel may still log while the process
// exits.
Sink& sink()
{
    static Sink* instance = new Sink;
    return *instance;
}

// The returned copy shares ownership, so a sink replaced during a write lives until that write has
// finished with it.
std::shared_ptr<const OmVpnLog::Logger> currentLogger()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.logger;
}

} // namespace

void OmVpnLog::setLogger(Logger logger)
{
    // An empty function is stored as null, so hasLogger() and write() need only a pointer test.
    auto installed = logger ? std::make_shared<const Logger>(std::move(logger)) : nullptr;
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logger = std::move(installed);
}

bool OmVpnLog::hasLogger()
{
    return currentLogger() != nullptr;
}

void OmVpnLog::write(int level, const char* component, const char* format, va_list arguments)
{
    if (level > kThreshold || format == nullptr)
        return;
    const auto logger = currentLogger();
    if (!logger)
        return;
    // The first try formats on the stack; only a longer text takes a buffer
    // of its own size.
    char first[kInitialBufferSize];
    std::vector<char> longer;
    const char* text = first;
    va_list again;
    // The first vsnprintf uses up `arguments`; a second pass needs this copy, which every later
    // return must end.
    va_copy(again, arguments);
    const int needed = std::vsnprintf(first, sizeof first, format, arguments);
    if (needed < 0) {
        va_end(again);
        return;
    }
    // `needed` excludes the terminator: 127 fits the 128 bytes, while 128 is formatted again into
    // 129.
    if (static_cast<size_t>(needed) >= sizeof first) {
        longer.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, again);
        text = longer.data();
    }
    va_end(again);
    (*logger)(level, component ? component : "", text);
}

#define OMVPN_LOG_AT(name, level)                                    \
    void OmVpnLog::name(const char* component, const char* format, ...) \
    {                                                                \
        va_list arguments;                                           \
        va_start(arguments, format);                                 \
        write(level, component, format, arguments);                  \
        va_end(arguments);                                           \
    }

OMVPN_LOG_AT(trace, Trace)
OMVPN_LOG_AT(debug, Debug)
OMVPN_LOG_AT(info, Info)
OMVPN_LOG_AT(warning, Warning)
OMVPN_LOG_AT(error, Error)
OMVPN_LOG_AT(fatal, Fatal)

#undef OMVPN_LOG_AT
