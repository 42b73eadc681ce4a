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

class PvpnGui;
class SettingsManager;

class AutoUpdater {
public:
    using Installer = std::function<bool(const std::string& version)>;

    // States of an update mechanism: off by the backend, off after a failure
    // (which a proposal never lifts), on.
    enum MechanismState { MechanismOff = 0, MechanismOffAfterFailure = 1, MechanismOn = 2 };

    // Owned by the controller; neither pointer is owned here.
    AutoUpdater(PvpnGui* gui, SettingsManager* settings);

    // The backend's proposals for the two update mechanisms and for plain
    // HTTP on the Lumo2 one, as the site list carries them.
    void setLumo2UpdatesEnabledState(int state);
    void setLegacyUpdatesEnabledState(int state);
    void setLumo2HttpsDisabledState(bool disabled);
    int lumo2UpdatesEnabledState() const { return m_lumo2State; }
    int legacyUpdatesEnabledState() const { return m_legacyState; }
    bool isLumo2HttpsDisabled() const { return m_lumo2HttpsDisabled; }

    // True when the installation of the last downloaded update (of `version`,
    // the version of the failed attempt) was started.
    static bool tryInstallLastDownloadedUpdate(const std::string& version);

    static void setInstallerForTesting(Installer installer);

private:
    PvpnGui* m_gui;
    SettingsManager* m_settings;
    int m_lumo2State = MechanismOn;
    int m_legacyState = MechanismOn;
    bool m_lumo2HttpsDisabled = false;
};
