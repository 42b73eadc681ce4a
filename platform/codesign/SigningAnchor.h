// SigningAnchor: where the certificates that code signatures must chain to
// come from.
//
// The anchor is configuration, not a built-in secret: a PEM file (one or more
// certificates) named by the process-wide setting below. Its default is the
// OMVPN_SIGNING_ANCHOR environment variable (in a set-id process only a file
// of root's alone, InstallationVariables), else
// <OMVPN_ROOT>/etc/ombrix/signing-anchor.pem, which the installer copies from
// the build tree. The file is read at every check, so a replaced anchor takes
// effect without a restart. Thread-safe.
#pragma once

#include <string>

namespace OM {

class SigningAnchor {
public:
    static std::string path();
    // Replaces the configured path; an empty path restores the default.
    static void setPath(const std::string& path);
    static std::string defaultPath();
};

} // namespace OM
