#include "gui/updater/UpdateLibraryLog.h"

#include "common/Log.h"
#include "gui/shell/QTaveloApplication.h"
#include "om/omlog.h"

#include <mutex>
#include <string>

namespace {

// The application's level of a line of the C log (0 to 16, smaller is more
// severe), as the C log maps its levels onto syslog's priorities: up to 5 the
// grave ones, 6 errors, 7 and 8 warnings, 9 to 12 notices and information,
// 13 debugging, the rest finer still.
OM::LogLevel updateLibraryLogLevel(int level)
{
    if (level <= 5)
        return OM::LogFatal;
    if (level == 6)
        return OM::LogError;
    if (level <= 8)
        return OM::LogWarning;
    if (level <= 12)
        return OM::LogInfo;
    if (level == 13)
        return OM::LogDebug;
    return OM::LogTrace;
}

int forwardLine(const char* message, size_t length, int level, time_t, void*)
{
    const std::string text(message, length);
    const OM::LogLevel mapped = updateLibraryLogLevel(level);
    OM::Log(mapped, "lumo2") << text;
    QTaveloApplication::forwardLogToGui(mapped, text);
    return 0;
}

} // namespace

void hookUpdateLibraryLog()
{
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        // The transport logs from the update tasks' threads.
        om_log_init_threaded();
        om_log_callback_set(nullptr, &forwardLine, nullptr);
        om_log_callback_set_level(nullptr, OM_LOG_LEVEL_MAX);
        om_log_callback_enable(nullptr);
        // The application's log has its own console sink.
        om_log_stderr_disable(nullptr);
    });
}
