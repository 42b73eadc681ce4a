// AutoUpdater: keeps the application up to date on the GUI thread. It drives
// one update mechanism at a time (IUpdateHandler: Lumo2 while enabled, else
// the legacy downloads), decides when to check (a first check two minutes
// after start plus a random delay, ten minutes on a preinstalled machine,
// then daily), counts failed attempts per version through the engine and
// gives a mechanism up after ten, asks the user before installing, and
// hands a verified package to the engine, whose privileged helper installs
// it. It also reads the result of the last installation at start.
//
// What it needs from its controller (the engine's request channel, tray
// messages, quitting) comes through AutoUpdaterOwner; time and timers, the
// random delay and the handlers come through Seams so tests drive them.
// Every handler signal is queued: handlers emit from worker threads.
#pragma once

#include "gui/updater/InstallationResultHandler.h"
#include "gui/updater/UpdaterClock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class IUpdateHandler;
class SettingsManager;

class AutoUpdaterOwner {
public:
    virtual ~AutoUpdaterOwner() = default;
    virtual void setUpdateAttemptsPerVersion(const QString& version, int attempts) = 0;
    virtual void setCurrentlyDownloadedUpdateVersion(const QString& version) = 0;
    virtual void triggerDaemonToInstallUpgrade(const QString& installerPath, const QString& version) = 0;
    // `icon` is a QSystemTrayIcon::MessageIcon.
    virtual void showTrayMessage(int type, const QString& title, const QString& message, int icon,
                                 int milliseconds) = 0;
    virtual void quit() = 0;
};

class AutoUpdater : public QObject {
    Q_OBJECT
public:
    enum Mechanism { MechanismNone = 0, MechanismLumo2 = 1, MechanismLegacy = 2, MechanismUnavailable = 3 };
    enum State { StateDisabledByBackend = 0, StateDisabledAfterFailures = 1, StateEnabled = 2 };
    static constexpr int kFirstCheckMs = 120000;
    static constexpr int kFirstCheckOemMs = 600000;
    static constexpr int kDailyMs = 86400000;
    static constexpr int kRandomDelayRangeMs = 60000;
    // The upgrade help page "Read more" opens.
    static constexpr const char* kUpgradeHelpUrl = "https://help.ombrix.example/tavelo/update";

    using HandlerFactory =
        std::function<std::unique_ptr<IUpdateHandler>(int mechanism, SettingsManager* settings, bool httpsDisabled)>;
    struct Seams {
        std::shared_ptr<UpdaterClock> clock;      // the system clock when null
        std::function<int()> random;              // std::rand after seeding with the time when empty
        HandlerFactory handlers;                  // the two real mechanisms when empty
        std::shared_ptr<QSettings> resultStore;   // no installation results read when null
    };

    AutoUpdater(std::unique_ptr<AutoUpdaterOwner> owner, SettingsManager* settings, Seams seams = {});
    ~AutoUpdater() override;

    bool selectUpdateHandler();
    void doUpdateCheck(bool isManual);
    void installLatestAvailableUpdate();
    QString getLatestKnownVersion();
    bool isUpdateVersionFromServerNewerThanCurrent(const QString& version);
    bool isNewerUpdateAvailable();
    bool isUpdateInstallable();
    bool hasUpdateHandlerFailed();
    // The last check failed because the update server could not be reached
    // at all (refused, no route, no answer to the connect, unknown host),
    // not because what it said could not be trusted.
    bool hasUpdateServerBeenOutOfReach();
    // Whether a transport error code says the server was out of reach.
    static bool isServerOutOfReachError(int code);
    bool isUpdateHandlerActive();
    void setUpgradeRequired();
    void setLumo2UpdatesEnabledState(int state);
    void setLegacyUpdatesEnabledState(int state);
    void setLumo2HttpsDisabledState(bool disabled);

    bool checkDownloadedFileSignature(const QString& path);
    static QString getUpdateExtractionDir();
    void executeDownloadedInstaller(const QString& path);

    // After a failed SDK start: offers to reinstall the package of the
    // failed version when it is the running version and still verifies.
    // True when the recovery installation was started.
    static bool tryInstallLastDownloadedUpdate(const QString& failedVersion);
    static bool tryInstallLastDownloadedUpdate(const std::string& failedVersion)
    {
        return tryInstallLastDownloadedUpdate(QString::fromStdString(failedVersion));
    }
    // The elevation tool the recovery runs the helper tool with (polkit's
    // pkexec from the system tools table unless a test names its own).
    static void setRecoveryElevationToolForTesting(const std::string& path);
    // The start-up's own stand-in for the whole recovery (its exit tests).
    using Installer = std::function<bool(const std::string& version)>;
    static void setInstallerForTesting(Installer installer);
    // The recovery's arguments to the elevation tool for `installer`: the
    // helper tool, "--apply-update" and the installer.
    static std::vector<std::string> recoveryArguments(const std::string& installer);
    // The user's own store (QSettings) where hand-overs are recorded.
    static std::shared_ptr<QSettings> userStore();

    // Forgets the process-wide time of the last automatic check and the
    // question on screen.
    static void resetProcessStateForTesting();

    // Inspection for the controller and tests.
    int mechanism() const { return mechanismInUse; }
    int lumo2EnabledState() const { return lumo2State; }
    int legacyEnabledState() const { return legacyState; }
    QString currentVersion() const { return currentUpdateVersion; }
    int randomDelay() const { return randomDelayMs; }
    IUpdateHandler* handler() const { return updateHandler.get(); }
    InstallationResultHandler& installationResults() { return installationResultHandler; }

signals:
    void askUserAboutNewUpdateSignal(QString newVersion, bool doManualInstallation);
    void showUserUpdateSignatureCheckFailedErrorSignal();
    void showUserDownloadedInstallerExecuteFailedErrorSignal();
    void updateCheckStateChanged(bool isCheckingForUpdate);

public slots:
    void checkUpdatesFromUI();
    void checkUpdatesAutomatically();
    void askUserAboutNewUpdate(QString newVersion, bool doManualInstallation);
    void showUserUpdateSignatureCheckFailedError();
    void showUserDownloadedInstallerExecuteFailedError();
    void onUpdateAvailable();
    void onUpdateDownloaded();
    void onUpdateCheckFailed(bool isFatalError);
    void onUpdateDownloadFailed(bool isFatalError);
    void onIsActiveChanged(bool isActive);
    void handleInstallationCompletedSuccessfully();
    void handleInstallationErrorDetectedRebootRequiredToComplete();
    void handleInstallationErrorCannotContinueBeforeReboot();
    void handleInstallationErrorGeneric(int errorCode);

private:
    void doUpdateCheckIfNeeded();
    void handleFailedUpdate();
    bool isMaximumTriesReached(const QString& version);
    void doInstallerDownload();
    int increaseUpdateAttemptCounter();
    void setUpdateAttemptCounter(const QString& key, int count);
    void installDownloadedUpdateIfAvailable(const QString& version, const QString& path);
    void openUpdateDownloadPage();
    void scheduleAutomaticCheck(qint64 milliseconds);
    static QString translated(const char* key);

    std::unique_ptr<AutoUpdaterOwner> owner;
    SettingsManager* settings;
    Seams seams;
    bool upgradeRequired = false;
    QString currentUpdateVersion;
    std::unique_ptr<IUpdateHandler> updateHandler;
    int lumo2State = StateEnabled;
    int legacyState = StateEnabled;
    bool lumo2HttpsDisabled = false;
    int mechanismInUse = MechanismNone;
    int maxTries = 10;
    int randomDelayMs = 0;
    InstallationResultHandler installationResultHandler;
};
