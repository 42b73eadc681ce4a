/*
 * Turns configuration text into a map from selector to mode plus a syslog flag, then decides per
 * entry whether its type is kept. load() reads the whole file and hands it to parse(); isEnabled()
 * consults modeFor() only for info and debug entries. The object keeps no tie to the file, so a
 * later edit shows only after another load().
 */
#include "platform/oslog/OsLogConfig.h"

#include "common/Log.h"

#include <fstream>
#include <sstream>

namespace OM {

const char* osLogTypeName(OsLogType type)
{
    switch (type) {
    case OsLogType::Fault:
        return "Fault";
    case OsLogType::Error:
        return "Error";
    case OsLogType::Info:
        return "Info";
    case OsLogType::Debug:
        return "Debug";
    }
    return "Error";
}

OsLogConfig OsLogConfig::parse(const std::string& text)
{
    static const std::map<std::string, Mode> modes = {
        {"default", Mode::Default}, {"info", Mode::Info}, {"debug", Mode::Debug}};
    OsLogConfig config;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // The cut falls at the first '#' even inside a word: "Sub#1 debug" leaves only "Sub",
        // which is then ignored for lack of a value.
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream words(line);
        std::string selector, value, extra;
        if (!(words >> selector))
            continue;
        if (!(words >> value) || (words >> extra)) {
            OMLOG(LogWarning) << "Ignoring log configuration line " << number;
            continue;
        }
        // Any other value falls through to the modes, so "syslog debug" is stored as a rule for a
        // subsystem of that name.
        if (selector == "syslog" && (value == "on" || value == "off")) {
            config.m_syslog = value == "on";
            continue;
        }
        const auto mode = modes.find(value);
        if (mode == modes.end()) {
            OMLOG(LogWarning) << "Ignoring log configuration line " << number;
            continue;
        }
        // A selector given twice keeps its last mode.
        config.m_rules[selector] = mode->second;
    }
    return config;
}

OsLogConfig OsLogConfig::load(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return OsLogConfig();
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

OsLogConfig::Mode OsLogConfig::modeFor(const std::string& subsystem, const std::string& category) const
{
    // With the rules "* default" and "Sub debug", "Sub:cat" finds nothing and "Sub" returns Debug
    // before "*" is tried.
    for (const std::string& selector : {subsystem + ":" + category, subsystem, std::string("*")}) {
        const auto rule = m_rules.find(selector);
        if (rule != m_rules.end())
            return rule->second;
    }
    return Mode::Info;
}

bool OsLogConfig::isEnabled(OsLogType type, const std::string& subsystem, const std::string& category) const
{
    switch (type) {
    case OsLogType::Fault:
    case OsLogType::Error:
        return true;
    case OsLogType::Info:
        return modeFor(subsystem, category) != Mode::Default;
    case OsLogType::Debug:
        return modeFor(subsystem, category) == Mode::Debug;
    }
    return true;
}

} // namespace OM
