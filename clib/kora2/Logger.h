// The library's log sink: every class reports through the logger of the
// verification context it was made with. Without a callback nothing is
// formatted or converted.
#pragma once

#include "kora2/kora2.h"

namespace OMKora2 {

class Logger {
public:
    void SetCallback(Kora2LogCallback callback, void* user);

    // unit: the reporting unit's label ("kora2", "SExpression", ...).
    void LogError(const char* unit, int line, const char* text) const;
    void LogError(const char* unit, int line, const wchar_t* text) const;
    void LogInfo(const char* unit, int line, const wchar_t* text) const;
    void LogDebug(const char* unit, int line, const char* text) const;
    void LogDebug(const char* unit, int line, const wchar_t* text) const;

private:
    void LogDebugInternal(Kora2LogLevel level, const char* unit, int line, const char* text) const;
    void LogWide(Kora2LogLevel level, const char* unit, int line, const wchar_t* text) const;

    Kora2LogCallback m_callback = nullptr;
    void* m_user = nullptr;
};

} // namespace OMKora2
