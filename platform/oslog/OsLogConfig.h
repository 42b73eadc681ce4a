// OsLogConfig: which entry types the log keeps, per subsystem and category.
//
// Fault and error entries are always kept; the configuration only decides
// whether info and debug entries are kept too, the way the platform log lets
// an administrator raise a subsystem's level without touching the program.
//
// The file holds one rule per line; '#' starts a comment:
//     <selector> <mode>
//     syslog on|off
// where <selector> is "*", a subsystem, or "subsystem:category" and <mode>
// is "default" (fault and error), "info" (adds info) or "debug" (adds info
// and debug). The most specific matching selector wins; without a match the
// mode is "info". Lines that do not parse are ignored with a warning, so a
// typo never silences fault and error entries.
#pragma once

#include <map>
#include <string>

namespace OM {

enum class OsLogType { Fault, Error, Info, Debug };

const char* osLogTypeName(OsLogType type);

class OsLogConfig {
public:
    enum class Mode { Default, Info, Debug };

    static OsLogConfig parse(const std::string& text);
    // A missing or unreadable file gives the built-in defaults.
    static OsLogConfig load(const std::string& path);

    bool isEnabled(OsLogType type, const std::string& subsystem, const std::string& category) const;
    Mode modeFor(const std::string& subsystem, const std::string& category) const;
    bool syslogEnabled() const { return m_syslog; }

private:
    std::map<std::string, Mode> m_rules;
    bool m_syslog = true;
};

} // namespace OM
