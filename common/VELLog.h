// VELLog: connects the record logger (OM::Log) to the system log.
//
// A program calls setup() once at start-up with its product and component
// names. Set-up opens a system-log handle (subsystem from the product and the
// customization, category = component), reads the configured level from the
// "LogLevel" preference, derives the active level from what the system log
// has enabled, installs a level filter and a sink in OM::Log and writes two
// header lines. The sink writes every emitted record to the system log, hands
// it to an optional listener and, when asked to, forwards fatal and error
// records to the telemetry sink.
//
// Fault and error records always reach the system log; info and debug only
// when the system log keeps those types for the subsystem, and trace records
// only when "LogLevel" is 6 as well. The filter asks the system log for every
// record, so changing its configuration takes effect while the program runs.
//
// Any thread may log. Open, close and each write hold the (recursive) log
// mutex; listener calls and telemetry forwarding hold the listener mutex,
// which is recursive because the telemetry client logs while it forwards.
#pragma once

#include "common/Log.h"

#include <cstdarg>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace OM {
class OsLog;
struct OsLogEntry;
enum class OsLogType;
}

class VELLog {
public:
    using Listener = std::function<void(OM::LogLevel, const std::string& line)>;
    using TaggedListener = std::function<void(OM::LogLevel, const std::string& tag, const std::string& line)>;
    // Receives fatal (fatal = true) and error records while forwarding is on.
    using TelemetrySink = std::function<void(const std::string& tag, const std::string& line, bool fatal)>;

    // What set-up needs from the rest of the system, so that tests can give
    // their own answers. defaultEnvironment() uses the customization reader,
    // the system utilities, the preferences store and the system log.
    struct Environment {
        std::function<bool()> isInHouseClientAppName;
        std::function<std::string()> getConfigName;
        // The settings domain; may throw when the customization lacks it.
        std::function<std::string()> getBundleId;
        std::function<bool()> isAppSandboxed;
        // The domain a sandboxed program reads its own preferences from.
        std::function<std::string()> ownApplicationDomain;
        // An integer preference through the application search list; empty
        // when the key is missing or does not hold an integer.
        std::function<std::optional<long long>(const std::string& key, const std::string& domain)> readIntegerPreference;
        std::function<std::shared_ptr<OM::OsLog>(const std::string& subsystem, const std::string& category)> openLog;
    };
    static Environment defaultEnvironment();
    // Replaces the environment used by later open() calls; empty members fall
    // back to the defaults.
    static void setEnvironment(const Environment& environment);

    // The fourth name is accepted for callers that pass one; an empty one is
    // read as "vel" and it is not used further.
    static void setup(const std::wstring& product, const std::wstring& component, bool telemetryForwarding,
                      const std::wstring& extraName = std::wstring());
    static void open(const std::wstring& product, const std::wstring& component, int defaultLevel);
    static void close();
    // The system-log subsystem open() takes for a product's log.
    static std::string subsystemFor(const std::wstring& product);

    static bool isLevelEnabled(OM::LogLevel level);
    static void write(OM::LogLevel level, const std::string& text);
    // Entries made earlier, each with its own time and thread, written in
    // their order as one piece of the log. Their types come from entryType.
    static void write(const OM::OsLogEntry* entries, size_t count);
    // The system log's entry type for a level.
    static OM::OsLogType entryType(OM::LogLevel level);
    static void printf(OM::LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void vprintf(OM::LogLevel level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    static void setListener(Listener listener);
    // The desktop client's name for setListener; an empty function removes
    // the listener.
    static void setCallback(Listener listener) { setListener(std::move(listener)); }
    static void setTaggedListener(TaggedListener listener);
    static void setTelemetrySink(TelemetrySink sink);

    // The "LogLevel" preference as read by the last open(), clamped to 1..6.
    static int configuredLevel();
    // Subsystem and category of the open handle; empty when closed.
    static std::string subsystem();
    static std::string category();
};
