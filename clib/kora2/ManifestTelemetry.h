// The telemetry text of a manifest check, one JSON object on one line:
// {"verified": {"manifest": hex, ACL members, CRL members[, "error": code]}}
// Members are separated by ", ", keys followed by ": ", braces without
// inner spaces. Written with a JSON library, so file names are escaped and
// the text is always JSON.
#pragma once

#include "clib/kora2/Revocation.h"

#include <string>

namespace OMKora2 {

struct ManifestTelemetry {
    std::string manifestDigest; // empty: left out
    std::string aclStatistics;  // as AclEntry::Import writes it
    CrlStatistics crlStatistics;
    int error = 0; // 0: none
};

std::string ManifestTelemetryText(const ManifestTelemetry& telemetry);
// The CRL members alone, as logged.
std::string CrlStatisticsText(const CrlStatistics& statistics);

} // namespace OMKora2
