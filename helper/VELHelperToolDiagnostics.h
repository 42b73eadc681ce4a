// VELHelperToolDiagnostics: gathers the support archive for the console
// user, once the caller's administrator right has been checked: the
// system's logs and state, and the console user's own logs (read as that
// user from their log folder, OmPaths::defaultUserLogFolder).
//
// The framework's library and its gathering script must both meet the
// clients' signature requirement. The script runs as root (the helper is
// root already) into a private folder only root can reach; the archive is
// then handed to the console user's Documents folder with that user's own
// rights (OM::handOverFileAs), following no link; it replaces the archive of
// an earlier request (a link under its name is replaced, not followed).
// Without a console user nothing is gathered.
#pragma once

#include <string>

struct VELHelperToolDiagnosticsResult {
    bool success = false;
    std::string text; // the archive's path, or why it failed
};

class VELHelperToolDiagnostics {
public:
    static constexpr const char* kArchiveName = "TaveloSupportInfo.zip";
    static constexpr const char* kScript = "Resources/GatherSupport.sh";

    // `requirement`: the clients' requirement without the version clause.
    static VELHelperToolDiagnosticsResult gather(const std::string& requirement);
};
