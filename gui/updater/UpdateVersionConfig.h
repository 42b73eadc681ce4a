// The update information of both update mechanisms ("TaveloUpdate.json"):
// the update's version, the oldest system version it supports and the
// system versions it refuses.
//
// Two forms are read: a JSON object with the string members "version"
// (required), "min-os-version" and "excluded-os-versions" (comma-separated),
// or any other text, whose first line is the version.
#pragma once

#include "gui/updater/VersionNumber.h"

#include <string>
#include <vector>

struct UpdateVersionConfig {
    VersionNumber version;
    VersionNumber minOsVersion{10, 9, 0, -1};
    std::vector<VersionNumber> excludedOsVersions;
};

// Resets the limits to 10.9.0 and none excluded, then reads `text`; on
// false the version is left as the caller set it.
bool parseVersionConfig(const std::string& text, UpdateVersionConfig& config);

// The running system's version (major, minor, patch; no build), or false
// with 0.0.0 when the platform gives none.
bool currentOsVersion(VersionNumber& version);

// Whether the running system may take the update `config` describes: true
// when its version cannot be read ("Unable to resolve OS version."); when
// not, logs "Current OS version too old:" with the system's version,
// `minimumLabel` and the minimum, and with `listExcluded` one line per
// refused version.
bool isUpdateSupportedHere(const UpdateVersionConfig& config, const char* minimumLabel, bool listExcluded);
