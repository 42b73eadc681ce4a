// uninstallFromSystem: the helper tool's own removal of the installation,
// for the uninstall job ("--uninstall", after the application bundle has
// gone) and for a forced removal that takes the bundle too
// ("--uninstall-app"). It needs neither the framework nor a running engine;
// its steps are the helper's uninstallation steps (VELUninstall).
//
// Before anything is removed: a forced removal needs a bundle path, and with
// a wait the bundle must stay away for the whole wait (an update that puts
// the bundle back within it is no uninstallation). A forced removal whose
// bundle path is no ".app" folder stops after the jobs, the VPN state and
// the job files, before any folder, user or keychain entry.
//
// Every other step runs whatever the ones before gave; a step that failed is
// logged and makes the answer false.
#pragma once

#include <string>

struct UninstallRequest {
    std::string applicationBundlePath;
    std::string frameworkPath;
    bool forceApplicationRemoval = false;
    int waitSeconds = 0;
    std::string engineServiceName;
    std::string upstreamServiceName; // may be empty
    std::string helperToolName;
    bool removeLogs = true;
};

bool uninstallFromSystem(const UninstallRequest& request);
