/*
 * Turns the version information of an update into an UpdateVersionConfig and decides from it
 * whether the running system can take the update. The text is either a JSON object or plain text
 * with the version on its first line. parseVersionConfig comes first, since isUpdateSupportedHere
 * compares the system with the limits it filled in. Unusable version information is refused, while
 * an unknown system version is let through.
 */
#include "gui/updater/UpdateVersionConfig.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace {

// A missing member and one of another type both give an empty string, so a version written as the
// number 3 counts as missing.
std::string member(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString().toStdString() : std::string();
}

// The first line, without the spaces at its ends.
std::string firstLine(const std::string& text)
{
    // Without a line break find gives npos, and substr then takes the whole text.
    const std::string line = text.substr(0, text.find('\n'));
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    // For " 3.2.1 " first is 1 and the last non-space is at 5, so five characters remain: "3.2.1".
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

} // namespace

bool parseVersionConfig(const std::string& text, UpdateVersionConfig& config)
{
    // Limits are reset before parsing, so a reused config keeps none from an earlier text; plain
    // text, which carries no limits, ends with minimum 10.9.0 and no exclusions.
    config.minOsVersion = VersionNumber{10, 9, 0, -1};
    config.excludedOsVersions.clear();

    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<int>(text.size())));
    // An empty object or an array also takes the plain text path, where its first line has to
    // parse as a version.
    if (document.isNull() || document.isEmpty() || !document.isObject()) {
        const std::string line = firstLine(text);
        const bool parsed = parseVersion(line, config.version);
        if (!parsed)
            OM::Log(OM::LogError, "parseVersionConfig") << "Invalid app version:" << line;
        return parsed;
    }

    const QJsonObject object = document.object();
    const std::string version = member(object, "version");
    const std::string minOsVersion = member(object, "min-os-version");
    const std::string excluded = member(object, "excluded-os-versions");
    if (version.empty()) {
        OM::Log(OM::LogError, "parseVersionConfig") << "Missing version from update info";
        return false;
    }
    if (!parseVersion(version, config.version)) {
        OM::Log(OM::LogError, "parseVersionConfig") << "Invalid app version:" << version;
        return false;
    }
    // An absent or empty minimum leaves the 10.9.0 set above in force.
    if (!minOsVersion.empty())
        parseVersion(minOsVersion, config.minOsVersion);
    if (!excluded.empty())
        parseVersionList(excluded, config.excludedOsVersions);
    return true;
}

bool currentOsVersion(VersionNumber& version)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    const bool known = getOSVersion(major, minor, patch);
    // Written even when the lookup failed, so the answer must be tested before the version is
    // used.
    version = VersionNumber{major, minor, patch, -1};
    return known;
}

bool isUpdateSupportedHere(const UpdateVersionConfig& config, const char* minimumLabel, bool listExcluded)
{
    VersionNumber current;
    // Failing to read the system version does not hold back an update.
    if (!currentOsVersion(current)) {
        OM::Log(OM::LogWarning, "isUpdateSupportedHere") << "Unable to resolve OS version.";
        return true;
    }
    if (isCurrentOSSupported(current, config.minOsVersion, config.excludedOsVersions))
        return true;
    OM::Log(OM::LogInfo, "isUpdateSupportedHere") << "Current OS version too old:" << versionToString(current)
                                                  << minimumLabel << versionToString(config.minOsVersion);
    // The caller chooses whether the exclusions are logged too; the answer is the same either way.
    if (listExcluded)
        for (const VersionNumber& excluded : config.excludedOsVersions)
            OM::Log(OM::LogInfo, "isUpdateSupportedHere") << "Explicitly unsupported version:"
                                                          << versionToString(excluded);
    return false;
}
