/*
 * Connects the OM::Log front end to the platform log and to listeners inside the process. setup()
 * opens the log, finds the most detailed enabled level, then installs a filter and a callback. The
 * callback sends each line it receives through printf and write to the open handle, then to a
 * listener and, for errors, to the telemetry sink. The functions share one LogState with separate
 * locks for the handle and level, the listeners, and the replaceable environment functions.
 */
#include "common/VELLog.h"

#include "common/VELCustomization.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "platform/oslog/OsLog.h"
#include "platform/prefs/Preferences.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

struct LogState {
    // Recursive because close() calls write() while already holding it.
    std::recursive_mutex logMutex;
    std::shared_ptr<OM::OsLog> handle;
    int configuredLevel = 4; // read under logMutex or from the filter after set-up

    // Separate from logMutex, so a slow listener holds up other callbacks but not threads that
    // call write() directly.
    std::recursive_mutex listenerMutex;
    VELLog::Listener listener;
    VELLog::TaggedListener taggedListener;
    VELLog::TelemetrySink telemetrySink;

    std::mutex environmentMutex;
    VELLog::Environment environment;
};

LogState& state()
{
    static LogState* s = new LogState; // outlives every static destructor that may still log
    return *s;
}

// Several levels share one type: Warning and Info both become Info, Debug and Trace both become
// Debug. The platform log cannot tell the members of such a pair apart, which is why Trace is
// checked against configuredLevel elsewhere. An unknown level is written as Error.
OM::OsLogType entryTypeFor(int level)
{
    switch (level) {
    case OM::LogFatal:
        return OM::OsLogType::Fault;
    case OM::LogError:
        return OM::OsLogType::Error;
    case OM::LogWarning:
    case OM::LogInfo:
        return OM::OsLogType::Info;
    case OM::LogDebug:
    case OM::LogTrace:
        return OM::OsLogType::Debug;
    default:
        return OM::OsLogType::Error;
    }
}

// Fills only the functions left empty, so a caller can replace one, such as openLog, and keep the
// defaults for the rest. Callers can then invoke each function without testing it first.
VELLog::Environment withDefaults(VELLog::Environment environment)
{
    const VELLog::Environment defaults = VELLog::defaultEnvironment();
    if (!environment.isInHouseClientAppName)
        environment.isInHouseClientAppName = defaults.isInHouseClientAppName;
    if (!environment.getConfigName)
        environment.getConfigName = defaults.getConfigName;
    if (!environment.getBundleId)
        environment.getBundleId = defaults.getBundleId;
    if (!environment.isAppSandboxed)
        environment.isAppSandboxed = defaults.isAppSandboxed;
    if (!environment.ownApplicationDomain)
        environment.ownApplicationDomain = defaults.ownApplicationDomain;
    if (!environment.readIntegerPreference)
        environment.readIntegerPreference = defaults.readIntegerPreference;
    if (!environment.openLog)
        environment.openLog = defaults.openLog;
    return environment;
}

// Returns a copy, so the environment functions run after environmentMutex is released and may take
// their time or call setEnvironment themselves.
VELLog::Environment currentEnvironment()
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.environmentMutex);
    return withDefaults(s.environment);
}

// Where "LogLevel" is read: a sandboxed program only sees its own
// preferences; every other program reads the product's settings domain.
std::string logLevelDomain(const VELLog::Environment& environment)
{
    if (environment.isAppSandboxed())
        return environment.ownApplicationDomain();
    try {
        return environment.getBundleId();
    } catch (const std::exception&) {
        return std::string(); // no settings domain: the default level applies
    }
}

// The zone's current offset from UTC in whole minutes.
long long utcOffsetMinutes()
{
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    return static_cast<long long>(local.tm_gmtoff) / 60;
}

} // namespace

VELLog::Environment VELLog::defaultEnvironment()
{
    Environment environment;
    environment.isInHouseClientAppName = []() { return ::isInHouseClientAppName(); };
    environment.getConfigName = []() { return ::getConfigName(); };
    environment.getBundleId = []() { return ::getBundleId(); };
    environment.isAppSandboxed = []() { return ::isAppSandboxed(); };
    environment.ownApplicationDomain = []() { return std::string(program_invocation_short_name); };
    environment.readIntegerPreference = [](const std::string& key, const std::string& domain) {
        std::optional<long long> result;
        const auto value = OM::Preferences::copyAppValue(key, domain);
        // A value of another type counts as absent, so the caller's default level applies.
        if (value && value->isNumber())
            result = value->toInt64();
        return result;
    };
    environment.openLog = [](const std::string& subsystem, const std::string& category) {
        return OM::OsLog::create(subsystem, category);
    };
    return environment;
}

// An open log is not affected; the new functions are used from the next open() or subsystemFor()
// on.
void VELLog::setEnvironment(const Environment& environment)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.environmentMutex);
    s.environment = environment;
}

void VELLog::setup(const std::wstring& product, const std::wstring& component, bool telemetryForwarding,
                   const std::wstring& extraName)
{
    const std::wstring unusedName = extraName.empty() ? std::wstring(L"vel") : extraName;
    (void)unusedName;

    OM::Log::setLevel(OM::LogError);
    // The log must be open before the levels are probed below, since without a handle Debug, Info
    // and Warning all read as disabled.
    close();
    open(product, component, OM::LogInfo);

    int active = OM::LogError;
    // Runs from the most detailed level down and stops at the first enabled one. If Trace is off
    // and Debug is on, active becomes Debug; if none of the four is on, it stays at Error.
    for (int level : {OM::LogTrace, OM::LogDebug, OM::LogInfo, OM::LogWarning}) {
        if (isLevelEnabled(static_cast<OM::LogLevel>(level))) {
            active = level;
            break;
        }
    }
    OM::Log::setLevel(active);

    OM::Log::setFilter([](OM::LogLevel level) { return VELLog::isLevelEnabled(level); });
    OM::Log::setCallback([telemetryForwarding](OM::LogLevel level, const std::string& tag, const std::string& line) {
        // The line is an argument, never a format: a '%' in it stays as it is.
        if (!tag.empty())
            VELLog::printf(level, "(%s):%s", tag.c_str(), line.c_str());
        else
            VELLog::printf(level, "%s", line.c_str());

        LogState& s = state();
        // Held while the listeners run, so a thread replacing a listener waits until the current
        // call returns. The tagged listener takes precedence: when one is set, the plain listener
        // is not called.
        std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
        if (s.taggedListener)
            s.taggedListener(level, tag, line);
        else if (s.listener)
            s.listener(level, line);
        // The sink gets Fatal and Error lines only, whichever listener is set; its last argument
        // is true for Fatal.
        if (telemetryForwarding && (level == OM::LogFatal || level == OM::LogError) && s.telemetrySink)
            s.telemetrySink(tag, line, level == OM::LogFatal);
    });
}

// Closes any earlier log, so it can be called again to switch product or component. The LogLevel
// preference overrides defaultLevel; without a domain or a numeric value the default stays.
void VELLog::open(const std::wstring& product, const std::wstring& component, int defaultLevel)
{
    close();
    const Environment environment = currentEnvironment();
    const std::string categoryName = toUtf8String(component);
    const std::string subsystemName = subsystemFor(product);

    int configured = defaultLevel;
    const std::string domain = logLevelDomain(environment);
    if (!domain.empty()) {
        // Clamped while still 64 bits wide, so a huge number becomes Trace instead of wrapping in
        // the cast to int.
        if (const auto value = environment.readIntegerPreference("LogLevel", domain))
            configured = static_cast<int>(std::clamp<long long>(*value, OM::LogFatal, OM::LogTrace));
    }

    LogState& s = state();
    {
        // Handle and level change under one lock, so no reader sees the new log with the old
        // level.
        std::lock_guard<std::recursive_mutex> lock(s.logMutex);
        s.handle = environment.openLog(subsystemName, categoryName);
        s.configuredLevel = configured;
    }

    const long long offset = utcOffsetMinutes();
    // The minutes carry no sign of their own: the hours already say which
    // side of UTC the zone is on (UTC-9:30, not UTC-9:-30).
    VELLog::printf(OM::LogInfo, "***  LOGGING STARTED  *** (UTC%+02lld:%02lld)", offset / 60, std::llabs(offset % 60));
    VELLog::printf(OM::LogInfo, "LogLevel=%d, config:%d", defaultLevel, configured);
}

// Product "Vpn" with configuration "x" gives "Vpn.x"; for an in-house client name it is "Vpn"
// alone.
std::string VELLog::subsystemFor(const std::wstring& product)
{
    const Environment environment = currentEnvironment();
    const std::string productName = toUtf8String(product);
    return environment.isInHouseClientAppName() ? productName : productName + "." + environment.getConfigName();
}

// Does nothing when no log is open, so repeated calls are harmless. The configured level is kept.
void VELLog::close()
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    if (!s.handle)
        return;
    // Has to come before the reset, because write() drops text once the handle is gone.
    write(OM::LogInfo, "Log closed!");
    write(OM::LogInfo, "***********");
    s.handle.reset();
}

// Trace is decided by the configured level alone; for the other levels the platform log decides,
// and the configured level plays no part.
bool VELLog::isLevelEnabled(OM::LogLevel level)
{
    if (level <= 0)
        return false;
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    if (level == OM::LogTrace)
        return s.configuredLevel == OM::LogTrace;
    return s.handle && s.handle->isTypeEnabled(entryTypeFor(level));
}

void VELLog::write(OM::LogLevel level, const std::string& text)
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    if (!s.handle)
        return;
    // Trace shares the platform's Debug type, so without this check trace lines would appear
    // whenever Debug is enabled.
    if (level == OM::LogTrace && s.configuredLevel != OM::LogTrace)
        return;
    s.handle->write(entryTypeFor(level), text);
}

// The entries go out as given, without the Trace check of the single-line write().
void VELLog::write(const OM::OsLogEntry* entries, size_t count)
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    if (s.handle && count > 0)
        s.handle->write(entries, count);
}

OM::OsLogType VELLog::entryType(OM::LogLevel level)
{
    return entryTypeFor(level);
}

void VELLog::printf(OM::LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VELLog::vprintf(level, format, args);
    va_end(args);
}

// Formats before write() looks at the handle and level, so a dropped line still costs its
// formatting.
void VELLog::vprintf(OM::LogLevel level, const char* format, va_list args)
{
    write(level, formatStringV(format, args));
}

void VELLog::setListener(Listener listener)
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
    s.listener = std::move(listener);
}

void VELLog::setTaggedListener(TaggedListener listener)
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
    s.taggedListener = std::move(listener);
}

void VELLog::setTelemetrySink(TelemetrySink sink)
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
    s.telemetrySink = std::move(sink);
}

int VELLog::configuredLevel()
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    return s.configuredLevel;
}

std::string VELLog::subsystem()
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    return s.handle ? s.handle->subsystem() : std::string();
}

std::string VELLog::category()
{
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.logMutex);
    return s.handle ? s.handle->category() : std::string();
}
