// LegacyUpdateHandler: the fallback update mechanism. It fetches the info
// file "TaveloUpdate.json" and, on request, the package "TaveloUpdate.zip"
// from the update location with single file downloads, stores the package
// in the credentials folder and checks the info's system limits. It checks
// no signature itself: the automatic updater checks the package before it
// installs it. Everything runs on the GUI thread.
#pragma once

#include "gui/updater/IUpdateHandler.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QtFileDownloader;
class SettingsManager;

class LegacyUpdateHandler : public QObject, public IUpdateHandler {
    Q_OBJECT
public:
    static constexpr const char* kMechanism = "legacy";

    explicit LegacyUpdateHandler(SettingsManager* settings);
    ~LegacyUpdateHandler() override;

    bool checkUpdates() override;
    bool downloadUpdate() override;
    QString getFullUpdatePath() override;
    QString getUpdateVersionFromDownloadedInfoFile() override;
    bool isActive() override;
    QString getUpdateAttemptsKey(const QString& version) override;
    QString getUpdateAttemptTimeKey(const QString& version) override;
    bool clearProblematicUpdate(const QString& filePath) override;
    bool isOsSupported() override;
    bool hasUpdateCheckFailed() override;
    int getLastError() override;

    // The update location with "/" and "TaveloUpdate"; empty without one.
    QString getUpdateUrlBase() const;

signals:
    void updateAvailable() override;
    void updateDownloaded() override;
    void updateCheckFailed(bool isFatalError) override;
    void updateDownloadFailed(bool isFatalError) override;
    void isActiveChanged(bool isActive) override;

public slots:
    void downloadedUpdateInfo(const QUrl& url);
    void downloadedInstaller(const QUrl& url);
    void installerDownloadFailed(const QUrl& url);

private:
    void updateIsActiveState();
    void notifyDownloadFailed();
    // A downloader owned by this handler, deleted later when released: it
    // may be released while it delivers its own signal.
    static std::shared_ptr<QtFileDownloader> startDownload(const QString& url, QObject* parent);

    SettingsManager* const m_settings;
    std::shared_ptr<QtFileDownloader> m_infoDownload;
    std::shared_ptr<QtFileDownloader> m_installerDownload;
    QString m_version;
    bool m_osSupported = true;
    bool m_active = false;
    bool m_updateCheckFailed = false;
};
