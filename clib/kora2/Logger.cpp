/*
 * Passes log lines to one optional callback. Narrow texts go straight to LogDebugInternal; wide
 * ones pass through LogWide, which converts them first.
 */
#include "clib/kora2/Logger.h"

#include "om/omsysutil.h"

namespace OMKora2 {

void Logger::SetCallback(Kora2LogCallback callback, void* user)
{
    m_callback = callback;
    m_user = user;
}

void Logger::LogError(const char* unit, int line, const char* text) const
{
    LogDebugInternal(KORA2_LOG_ERROR, unit, line, text);
}

void Logger::LogError(const char* unit, int line, const wchar_t* text) const
{
    LogWide(KORA2_LOG_ERROR, unit, line, text);
}

void Logger::LogInfo(const char* unit, int line, const wchar_t* text) const
{
    LogWide(KORA2_LOG_INFO, unit, line, text);
}

void Logger::LogDebug(const char* unit, int line, const char* text) const
{
    LogDebugInternal(KORA2_LOG_DEBUG, unit, line, text);
}

void Logger::LogDebug(const char* unit, int line, const wchar_t* text) const
{
    LogWide(KORA2_LOG_DEBUG, unit, line, text);
}

void Logger::LogDebugInternal(Kora2LogLevel level, const char* unit, int line, const char* text) const
{
    if (!m_callback)
        return;
    // Null unit or text becomes "", so the callback need not test either.
    m_callback(level, unit ? unit : "", line, "", text ? text : "", m_user);
}

void Logger::LogWide(Kora2LogLevel level, const char* unit, int line, const wchar_t* text) const
{
    // Tested here as well, before the conversion, to spare that work when nobody listens.
    if (!m_callback)
        return;
    char* narrow = OMsysutil::om_ftoa(text);
    LogDebugInternal(level, unit, line, narrow);
    // The converted text dies once the callback has returned, so a callback that keeps it must
    // copy it.
    OMsysutil::om_ftoa_free(text, narrow);
}

} // namespace OMKora2
