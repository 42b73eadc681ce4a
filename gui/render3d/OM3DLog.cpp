/*
 * Turns log calls into records for one callback. The level-named functions generated by the macro
 * collect their arguments and share OM3DLogV, which filters by level and formats; the plain-string
 * functions share logString, which filters only. Both paths test the level before any other work
 * and invoke the callback on the logging thread.
 */
#include "gui/render3d/OM3DLog.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <vector>

int om3dLogLevel = OM3DLogLevelVerbose;
OM3DLogCallback om3dLogCallback = om3dDefaultLogCallback;

void om3dDefaultLogCallback(OM3DLogLevel level, const char* tag, const char* message)
{
    static std::mutex outputMutex;
    // The lock spans the whole chain of writes, because pieces from several threads could
    // otherwise interleave within a line.
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << reinterpret_cast<const void*>(pthread_self()) << static_cast<int>(level) << ' ' << tag << ": "
              << message << std::endl;
}

namespace {

// The engine's formats may write "%hs" for a narrow string; the C library
// leaves 'h' with 's' undefined, so it is rewritten to "%s" first.
std::string narrowStringFormat(const char* format)
{
    std::string rewritten(format);
    // The search resumes two characters on, past the "%s" just made or past the percent sign of a
    // literal that was left alone.
    for (size_t at = rewritten.find("%hs"); at != std::string::npos; at = rewritten.find("%hs", at + 2)) {
        // "%%hs" is a literal percent sign followed by "hs".
        size_t percents = 0;
        // An even run of percent signs before the match means that its own one starts a
        // conversion: "%%%hs" has two before it and becomes "%%%s", while "%%hs" has one and
        // stays.
        for (size_t i = at; i > 0 && rewritten[i - 1] == '%'; --i)
            ++percents;
        if (percents % 2 == 0)
            rewritten.erase(at + 1, 1);
    }
    return rewritten;
}

bool passes(OM3DLogLevel level)
{
    return static_cast<int>(level) <= om3dLogLevel;
}

} // namespace

void OM3DLogV(OM3DLogLevel level, const char* tag, const char* format, va_list args)
{
    if (!passes(level))
        return;
    // The format is copied only when it needs rewriting; an empty string here means the caller's
    // format is used. It must live until the last vsnprintf, since fmt may point into it.
    const std::string effective = std::strstr(format, "%hs") ? narrowStringFormat(format) : std::string();
    const char* fmt = effective.empty() ? format : effective.c_str();

    std::vector<char> buffer(128, '\0');
    va_list measure;
    // Formatting uses up a va_list, so the first pass works on a copy and leaves args for a
    // possible second one.
    va_copy(measure, args);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), fmt, measure);
    va_end(measure);
    // A formatting error still produces a record, with an empty message.
    if (length < 0) {
        om3dLogCallback(level, tag, "");
        return;
    }
    // The returned length leaves out the terminator: 127 characters fill the 128 bytes exactly,
    // while 128 need a second pass with 129.
    if (static_cast<size_t>(length) >= buffer.size()) {
        buffer.assign(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    }
    buffer[static_cast<size_t>(length)] = '\0';
    om3dLogCallback(level, tag, buffer.data());
}

// va_start and va_end must stand in the variadic function itself, so each level gets its own small
// wrapper around the shared formatter.
#define OM3D_LOG_ENTRY(name, level)                                                                                    \
    void name(const char* tag, const char* format, ...)                                                                \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        OM3DLogV(level, tag, format, args);                                                                            \
        va_end(args);                                                                                                  \
    }

OM3D_LOG_ENTRY(OM3DLogFatal, OM3DLogLevelFatal)
OM3D_LOG_ENTRY(OM3DLogError, OM3DLogLevelError)
OM3D_LOG_ENTRY(OM3DLogWarning, OM3DLogLevelWarning)
OM3D_LOG_ENTRY(OM3DLogInfo, OM3DLogLevelInfo)
OM3D_LOG_ENTRY(OM3DLogDebug, OM3DLogLevelDebug)
OM3D_LOG_ENTRY(OM3DLogVerbose, OM3DLogLevelVerbose)
#undef OM3D_LOG_ENTRY

namespace {

// The callback gets a C string, so it sees the message only up to its first NUL character.
void logString(OM3DLogLevel level, const char* tag, const std::string& message)
{
    if (passes(level))
        om3dLogCallback(level, tag, message.c_str());
}

} // namespace

void OM3DLogErrorString(const char* tag, const std::string& message)
{
    logString(OM3DLogLevelError, tag, message);
}

void OM3DLogDebugString(const char* tag, const std::string& message)
{
    logString(OM3DLogLevelDebug, tag, message);
}

void OM3DLogVerboseString(const char* tag, const std::string& message)
{
    logString(OM3DLogLevelVerbose, tag, message);
}
