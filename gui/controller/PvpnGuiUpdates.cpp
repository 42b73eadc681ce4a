// The window's update controls: the about view's two root signals reach the
// updater, and the updater's check state comes back as the root's update
// properties ("pUpdateCheckOngoing", "pUpdateAvailable",
// "pUpdateCheckResultStr", "pUpdateCheckedLastTimeStr").
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/IpcClient.h"
#include "gui/support/VELQtStreams.h"
#include "gui/updater/AutoUpdater.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

using controllerlog::yesNo;

namespace {

// The updater's door to the controller.
class PvpnGuiUpdaterOwner : public AutoUpdaterOwner {
public:
    explicit PvpnGuiUpdaterOwner(PvpnGui* gui) : gui(gui) {}
    // This and the next two calls ask the controller for its IPC client each time, so no pointer
    // to the client is kept here.
    void setUpdateAttemptsPerVersion(const QString& version, int attempts) override
    {
        gui->getIpcClient()->setUpdateAttemptsPerVersion(version, attempts);
    }
    void setCurrentlyDownloadedUpdateVersion(const QString& version) override
    {
        gui->getIpcClient()->setCurrentlyDownloadedUpdateVersion(version);
    }
    void triggerDaemonToInstallUpgrade(const QString& installerPath, const QString& version) override
    {
        gui->getIpcClient()->triggerDaemonToInstallUpgrade(installerPath, version);
    }
    void showTrayMessage(int type, const QString& title, const QString& message, int icon, int milliseconds) override
    {
        gui->showTrayMessage(type, title, message, icon, milliseconds);
    }
    void quit() override { gui->quit(); }

private:
    // Not owned. The updater holds this object while the controller is only pointed to, so the
    // controller must still exist whenever the updater calls back.
    PvpnGui* gui;
};

} // namespace

void PvpnGui::initUpdater()
{
    AutoUpdater::Seams seams;
    seams.resultStore = AutoUpdater::userStore();
    // The seams are moved into the updater here, so whatever they should carry has to be set
    // before this line.
    updater = new AutoUpdater(std::make_unique<PvpnGuiUpdaterOwner>(this), settings, std::move(seams));
    connect(updater, &AutoUpdater::updateCheckStateChanged, this, &PvpnGui::onUpdateCheckStateChanged);
}

// Every call sets all three updater states afresh, so a key missing from a new config lifts a
// disable that an earlier one had set.
void PvpnGui::applyUpdateMechanismConfig(const QJsonObject& config)
{
    const char* tag = "updateSiteList";
    const auto proposal = [&config](const char* key) {
        // Only a whole number above zero disables: 1 gives StateDisabledByBackend, while 0, a
        // missing key or a value that is no number falls back to 0 and gives StateEnabled.
        return config.value(QLatin1String(key)).toInt(0) > 0 ? AutoUpdater::StateDisabledByBackend
                                                               : AutoUpdater::StateEnabled;
    };
    bool httpsDisabled = false;
    const QJsonValue httpsDisable = config.value(QStringLiteral("update-lumo2-https-disable"));
    if (!httpsDisable.isUndefined()) {
        const bool wanted = httpsDisable.toInt() > 0;
        OM::Log(OM::LogDebug, tag) << "is lumo2 https disabled via backend config:" << yesNo(wanted);
        // Unlike the two proposals, the backend's wish passes through the local settings, which
        // can turn it down. Without settings the flag stays false.
        httpsDisabled = settings && settings->isLumo2HttpsDisabledOverride(wanted);
        if (wanted && !httpsDisabled)
            OM::Log(OM::LogDebug, tag) << "Lumo2 HTTPS disabling ignored due local settings";
    }
    // Checked only now, so the HTTPS decision is logged even when there is no updater to receive
    // it.
    if (!updater)
        return;
    updater->setLumo2UpdatesEnabledState(proposal("update-lumo2-disable"));
    updater->setLegacyUpdatesEnabledState(proposal("update-legacy-disable"));
    updater->setLumo2HttpsDisabledState(httpsDisabled);
}

// Serves the tray's update entry too. Nothing is returned: progress and outcome come back through
// onUpdateCheckStateChanged.
void PvpnGui::handleUpdateCheck()
{
    OM::Log(OM::LogInfo, "handleUpdateCheck");
    if (updater)
        updater->checkUpdatesFromUI();
}

void PvpnGui::installLatestAvailableUpdate()
{
    OM::Log(OM::LogInfo, "installLatestAvailableUpdate");
    if (updater)
        updater->installLatestAvailableUpdate();
}

void PvpnGui::onUpdateCheckStateChanged(bool isUpdateCheckOngoing)
{
    OM::Log(OM::LogDebug, "onUpdateCheckStateChanged") << yesNo(isUpdateCheckOngoing);
    // The root property still holds the previous state here, which makes it the memory of the last
    // signal. Going from true to false stamps the time; a repeated false does not.
    if (rootBoolProperty("pUpdateCheckOngoing", false) && !isUpdateCheckOngoing) {
        OM::Log(OM::LogInfo, "onUpdateCheckStateChanged") << "Update check completed";
        lastUpdateCheckTime = QDateTime::currentDateTime();
        refreshUpdateCheckedLastTimeStr();
    }
    // Has to follow the test above, because it overwrites the property that the test reads.
    refreshUpdateStateInfo(isUpdateCheckOngoing);
}

void PvpnGui::refreshUpdateCheckedLastTimeStr()
{
    OM::Log(OM::LogDebug, "refreshUpdateCheckedLastTimeStr");
    // An invalid time leaves the shown text as it is, so no empty date appears.
    if (lastUpdateCheckTime.isValid())
        setRootProperty("pUpdateCheckedLastTimeStr", QLocale::system().toString(lastUpdateCheckTime, QLocale::ShortFormat));
}

// The first matching case wins: a running check hides any earlier error, and an unreachable server
// is reported ahead of a failed handler.
void PvpnGui::refreshUpdateStateInfo(bool updateCheckOngoing)
{
    OM::Log(OM::LogDebug, "refreshUpdateStateInfo") << yesNo(updateCheckOngoing);
    QString text;
    bool available = false;
    if (updateCheckOngoing) {
        text = translated("desktop_update_check_checking");
    } else if (updater && updater->hasUpdateServerBeenOutOfReach()) {
        text = translated("error_ios_no_internet");
    } else if (!updater || updater->hasUpdateHandlerFailed()) {
        // A missing updater ends here as well, which lets the branches below use the pointer
        // without testing it.
        text = translated("error_server_config_download_failed");
    } else if (updater->isNewerUpdateAvailable() && updater->isUpdateInstallable()) {
        // Both conditions are needed: a newer version that cannot be installed is not offered, and
        // falls through to the last text.
        text = translated("desktop_update_check_new_update_available").arg(updater->getLatestKnownVersion());
        available = true;
    } else {
        text = translated("desktop_update_check_already_up_to_date");
    }
    setRootProperty("pUpdateAvailable", available);
    // Also read back by onUpdateCheckStateChanged at the next signal to recognise the end of a
    // check.
    setRootProperty("pUpdateCheckOngoing", updateCheckOngoing);
    // An empty translation keeps the previous result text in the window.
    if (!text.isEmpty())
        setRootProperty("pUpdateCheckResultStr", text);
}
