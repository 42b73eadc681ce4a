#include "gui/updater/AutoUpdater.h"

#include "common/Log.h"

#include <mutex>

namespace {

std::mutex installerMutex;
AutoUpdater::Installer testInstaller;

// A proposal for a mechanism's state; a mechanism switched off after a
// failure stays off whatever the backend proposes.
void proposeState(int& current, int proposed, const char* tag)
{
    if (proposed == current)
        return;
    OM::Log(OM::LogDebug, tag) << "proposed state:" << proposed;
    if (current == AutoUpdater::MechanismOffAfterFailure) {
        OM::Log(OM::LogDebug, tag) << "State not changed as mechanism is disabled due failure";
        return;
    }
    current = proposed;
}

} // namespace

AutoUpdater::AutoUpdater(PvpnGui* gui, SettingsManager* settings) : m_gui(gui), m_settings(settings)
{
    (void)m_gui;
    (void)m_settings;
}

void AutoUpdater::setLumo2UpdatesEnabledState(int state)
{
    proposeState(m_lumo2State, state, "setLumo2UpdatesEnabledState");
}

void AutoUpdater::setLegacyUpdatesEnabledState(int state)
{
    proposeState(m_legacyState, state, "setLegacyUpdatesEnabledState");
}

void AutoUpdater::setLumo2HttpsDisabledState(bool disabled)
{
    if (disabled == m_lumo2HttpsDisabled)
        return;
    m_lumo2HttpsDisabled = disabled;
    OM::Log(OM::LogDebug, "setLumo2HttpsDisabledState") << "lumo2 https disabled:" << (disabled ? "yes" : "no");
}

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
