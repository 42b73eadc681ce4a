// InstallationResultHandler: at each start of the GUI, the result of the
// latest update installation, reported once.
//
// At each hand-over the updater records in the user's store (a QSettings
// file) "LatestInstallId", the hex SHA-256 of the package it handed over,
// and "LatestInstallationStartTime". The helper's install step writes
// "inst_res_<id>" (0 when its installer succeeded, else the installer's exit
// status) and "inst_time_<id>" into the settings for any user. Ten seconds
// after start the handler looks for that result; a found one is removed from
// the store before it is reported: 0 as success, anything else as the
// generic failure (the two reboot reports cannot arise on this platform).
#pragma once

#include <QObject>
#include <QSettings>

#include <memory>

class SettingsManager;
class UpdaterClock;

class InstallationResultHandler : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckDelayMs = 10000;

    InstallationResultHandler() = default;
    void setStore(std::shared_ptr<QSettings> store, SettingsManager* settings, std::shared_ptr<UpdaterClock> clock);
    void checkLatestInstallationResult();

    // Records a hand-over of the package at `packagePath` (its digest as the
    // id, the time as its start); false when the package cannot be read.
    static bool recordHandOver(QSettings& store, const QString& packagePath, qint64 nowSeconds);

signals:
    void installationCompletedSuccessfully();
    void installationErrorDetectedRebootRequiredToComplete();
    void installationErrorCannotContinueBeforeReboot();
    void installationErrorGeneric(int errorCode);

public slots:
    void doCheckInstallationResult();

private:
    std::shared_ptr<QSettings> store;
    SettingsManager* settings = nullptr;
    std::shared_ptr<UpdaterClock> clock;
};
