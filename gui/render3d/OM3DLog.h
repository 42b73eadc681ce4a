// The 3D engine's own log. The engine does not depend on the application's
// logger: every engine file logs through these printf-style entry points,
// and each record (a level, a tag naming the engine class or "OMGL", and the
// message) goes to one replaceable process-wide callback. Until the
// application installs its own, records go to standard output.
//
// The callback and the level are read without a lock: they are set at
// start-up, before rendering begins. The callback must not keep the message
// pointer beyond the call. Any thread may log.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

enum OM3DLogLevel : int {
    OM3DLogLevelFatal = 1,
    OM3DLogLevelError = 2,
    OM3DLogLevelWarning = 3,
    OM3DLogLevelInfo = 4,
    OM3DLogLevelDebug = 5,
    OM3DLogLevelVerbose = 6,
};

using OM3DLogCallback = std::function<void(OM3DLogLevel level, const char* tag, const char* message)>;

// A record of level L is produced only when L <= om3dLogLevel (6: all pass).
extern int om3dLogLevel;
extern OM3DLogCallback om3dLogCallback;

// Writes "<thread><level> <tag>: <message>" to standard output, one whole
// line per record even when threads log at once.
void om3dDefaultLogCallback(OM3DLogLevel level, const char* tag, const char* message);

// The common formatter: "%hs" is taken as "%s". Short messages (up to 127
// characters) take one formatting pass, longer ones a second.
void OM3DLogV(OM3DLogLevel level, const char* tag, const char* format, va_list args);

#define OM3D_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
void OM3DLogFatal(const char* tag, const char* format, ...) OM3D_PRINTF_FORMAT;
void OM3DLogError(const char* tag, const char* format, ...) OM3D_PRINTF_FORMAT;
void OM3DLogWarning(const char* tag, const char* format, ...) OM3D_PRINTF_FORMAT;
void OM3DLogInfo(const char* tag, const char* format, ...) OM3D_PRINTF_FORMAT;
void OM3DLogDebug(const char* tag, const char* format, ...) OM3D_PRINTF_FORMAT;
void OM3DLogVerbose(const char* tag, const char* format, ...) OM3D_PRINTF_FORMAT;
#undef OM3D_PRINTF_FORMAT

// Plain strings, delivered without formatting ("%d" stays "%d").
void OM3DLogErrorString(const char* tag, const std::string& message);
void OM3DLogDebugString(const char* tag, const std::string& message);
void OM3DLogVerboseString(const char* tag, const std::string& message);

// Trace records are compiled in but produce nothing.
inline void OM3DLogTrace(const char*, const char*, ...) {}
inline void OM3DLogTraceString(const char*) {}
