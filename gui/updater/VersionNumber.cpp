/*
 * Turns dotted version texts into numbers, orders them and decides whether an operating system may
 * take an update. Text is cut by split, and each part goes through leadingNumber; parseVersion
 * writes to its output only once every part has passed. parseVersionList runs the same path for
 * each comma-separated item. isCurrentOSSupported then tests the minimum through compareVersions
 * and the excluded entries component by component, because zeros are wildcards only there.
 */
#include "gui/updater/VersionNumber.h"

#include "common/Log.h"

#include <cctype>
#include <climits>

namespace {

// Keeps empty parts: "5..1" gives "5", "" and "1", and an empty text gives one empty part.
// parseVersion relies on this to refuse a missing component.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::string trimmedSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Leading white space, an optional sign, then at least one digit; whatever
// follows the digits is ignored. False for a part without a number and for
// one beyond the 32-bit range.
bool leadingNumber(const std::string& part, int32_t& value)
{
    size_t at = 0;
    while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at])))
        ++at;
    bool negative = false;
    if (at < part.size() && (part[at] == '+' || part[at] == '-'))
        negative = part[at++] == '-';
    if (at >= part.size() || !std::isdigit(static_cast<unsigned char>(part[at])))
        return false;
    long long magnitude = 0;
    for (; at < part.size() && std::isdigit(static_cast<unsigned char>(part[at])); ++at) {
        magnitude = magnitude * 10 + (part[at] - '0');
        // Checked after each digit, so magnitude cannot overflow on a long run of digits.
        // 2147483648 is let through here because it is valid with a minus sign; the range check
        // below refuses it without one.
        if (magnitude > static_cast<long long>(INT32_MAX) + 1)
            return false;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX || signedValue < INT32_MIN)
        return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

// An excluded entry's component: zero matches anything.
bool matches(int32_t entry, int32_t current)
{
    return entry == 0 || entry == current;
}

} // namespace

int compareVersions(const VersionNumber& a, const VersionNumber& b)
{
    const int32_t left[] = {a.major, a.minor, a.patch};
    const int32_t right[] = {b.major, b.minor, b.patch};
    for (int i = 0; i < 3; ++i)
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    if (a.build == -1 || b.build == -1 || a.build == b.build)
        return 0;
    return a.build < b.build ? -1 : 1;
}

std::string versionToString(const VersionNumber& version)
{
    std::string text =
        std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (version.build >= 0)
        text += "." + std::to_string(version.build);
    return text;
}

bool parseVersion(const std::string& text, VersionNumber& version)
{
    std::vector<int32_t> numbers;
    for (const std::string& part : split(text, '.')) {
        int32_t value = 0;
        if (!leadingNumber(part, value)) {
            OM::Log(OM::LogWarning, "parseVersion") << "invalid version:" << text;
            return false;
        }
        numbers.push_back(value);
    }
    if (numbers.size() < 2) {
        OM::Log(OM::LogError, "parseVersion") << "invalid version:" << text;
        return false;
    }
    version.major = numbers[0];
    version.minor = numbers[1];
    version.patch = numbers.size() > 2 ? numbers[2] : 0;
    // With fewer than four parts the caller's build stays as it was, -1 in a fresh VersionNumber.
    // Parts after the fourth must parse too, but are not used.
    if (numbers.size() > 3)
        version.build = numbers[3];
    return true;
}

void parseVersionList(const std::string& text, std::vector<VersionNumber>& versions)
{
    for (const std::string& item : split(text, ',')) {
        // Fresh for each item, so a build from one entry cannot carry over to the next.
        VersionNumber version;
        if (parseVersion(trimmedSpaces(item), version))
            versions.push_back(version);
    }
}

bool isCurrentOSSupported(const VersionNumber& current, const VersionNumber& minimum,
                          const std::vector<VersionNumber>& excluded)
{
    if (current.major == 0)
        return true;
    if (current < minimum) {
        OM::Log(OM::LogWarning, "isCurrentOSSupported") << "Current OS version is too old:" << versionToString(current)
                                                        << " required:" << versionToString(minimum);
        return false;
    }
    for (const VersionNumber& entry : excluded) {
        // An entry "10.15" parses to 10.15.0 without a build and so refuses 10.15.7 as well as
        // 10.15.0. An entry with a build matches only a current version of exactly that build.
        if (matches(entry.major, current.major) && matches(entry.minor, current.minor)
            && matches(entry.patch, current.patch) && (entry.build == -1 || entry.build == current.build)) {
            OM::Log(OM::LogWarning, "isCurrentOSSupported") << "Current OS version is not supported:"
                                                            << versionToString(current)
                                                            << " non-allowed:" << versionToString(entry);
            return false;
        }
    }
    return true;
}
