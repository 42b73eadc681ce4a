// OmVpnLog: the SDK's printf-style log. Each record carries a level, the
// name of the writing class as its component, and the formatted text; it
// goes to one process-wide sink that the SDK's log set-up installs.
//
// Records above level 5 (debug) are never produced, and without a sink
// nothing is formatted at all. The formats are checked by the compiler
// against their arguments, so a format that does not fit a value (a 64-bit
// count under "%d", a wide-string conversion the platform lacks) fails the
// build instead of printing garbage.
#pragma once

#include <cstdarg>
#include <functional>

class OmVpnLog {
public:
    enum LogLevel : int { Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };
    // Level, component, text; called on the writer's thread, so it must be
    // thread-safe.
    using Logger = std::function<void(int level, const char* component, const char* text)>;

    // The highest level that produces records.
    static constexpr int kThreshold = Debug;
    // The formatted text fits this buffer below this many bytes; a longer
    // one is formatted again into a buffer of its own size.
    static constexpr size_t kInitialBufferSize = 128;

    // Replaces the sink (empty: none). Meant for set-up, before other
    // threads log; a later change is still safe.
    static void setLogger(Logger logger);

    static void trace(const char* component, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void debug(const char* component, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void info(const char* component, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void warning(const char* component, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void error(const char* component, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void write(int level, const char* component, const char* format, va_list arguments)
        __attribute__((format(printf, 3, 0)));
};
