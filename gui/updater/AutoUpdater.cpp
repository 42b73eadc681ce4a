#include "gui/updater/AutoUpdater.h"

#include "common/Log.h"

#include <mutex>

namespace {

std::mutex installerMutex;
AutoUpdater::Installer testInstaller;

} // namespace

bool AutoUpdater::tryInstallLastDownloadedUpdate(const std::string& version)
{
    if (version.empty()) {
        OM::Log(OM::LogInfo, "tryInstallLastDownloadedUpdate") << "No failed update attempt version";
        return false;
    }
    Installer installer;
    {
        std::lock_guard<std::mutex> lock(installerMutex);
        installer = testInstaller;
    }
    if (!installer) {
        OM::Log(OM::LogInfo, "tryInstallLastDownloadedUpdate") << "No downloaded update package for" << version;
        return false;
    }
    return installer(version);
}

void AutoUpdater::setInstallerForTesting(Installer installer)
{
    std::lock_guard<std::mutex> lock(installerMutex);
    testInstaller = std::move(installer);
}
