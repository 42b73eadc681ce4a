// The app updater as the start-up sees it: after a failed SDK start, when
// the last update attempt failed, it may install the last downloaded update
// package instead of letting the GUI run broken.
//
// No package is downloaded by this build yet, so the answer is false, unless
// a test program put an installer in (setInstallerForTesting). An empty
// version is never installed.
#pragma once

#include <functional>
#include <string>

class AutoUpdater {
public:
    using Installer = std::function<bool(const std::string& version)>;

    // True when the installation of the last downloaded update (of `version`,
    // the version of the failed attempt) was started.
    static bool tryInstallLastDownloadedUpdate(const std::string& version);

    static void setInstallerForTesting(Installer installer);
};
