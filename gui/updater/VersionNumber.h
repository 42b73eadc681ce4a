// Version numbers of the updater: the update's own version and the
// operating-system versions an update accepts or refuses.
//
// A version has four components; a build of -1 means "no build". Two
// versions are ordered by major, minor and patch; their builds count only
// when both have one. The parsers never throw: they log and answer false,
// leaving the output as it was. A component that does not fit a signed
// 32-bit number makes the whole text invalid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VersionNumber {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t build = -1;
};

// <0 when a comes first, 0 when equal, >0 when a comes later.
int compareVersions(const VersionNumber& a, const VersionNumber& b);
inline bool operator<(const VersionNumber& a, const VersionNumber& b) { return compareVersions(a, b) < 0; }
inline bool operator==(const VersionNumber& a, const VersionNumber& b) { return compareVersions(a, b) == 0; }

// "major.minor.patch", then ".build" when there is one.
std::string versionToString(const VersionNumber& version);

// "5.1.2.300" -> 5.1.2 build 300; at least two numbers; a part may carry a
// tail after its digits ("3rc1" is 3), but must begin with a number.
bool parseVersion(const std::string& text, VersionNumber& version);
// A comma-separated list; items that do not parse are left out.
void parseVersionList(const std::string& text, std::vector<VersionNumber>& versions);

// Whether the running system (current, without build) may take an update
// that needs at least `minimum` and refuses every entry of `excluded`; an
// entry's zero components match anything. An unknown system (major 0) may.
bool isCurrentOSSupported(const VersionNumber& current, const VersionNumber& minimum,
                          const std::vector<VersionNumber>& excluded);
