// Downloads the small files that decorate the client (site flags, the
// operator's icon and appearance file, the protection-log site list and its
// icons), keeps them in "custom-data" of the credentials folder, and reads
// the two JSON files among them for the GUI controller.
//
// Per file key a record throttles the downloads: a stored file is not
// fetched again while it exists; a failed one is retried after a back-off
// that doubles from one minute up to two hours. Requests go through one
// process-wide network access manager with a disk cache, preferring a still
// fresh cache entry over asking the server.
//
// Everything runs on the GUI thread.
#pragma once

#include "gui/shell/INetworkAccessManagerProvider.h"

#include <QColor>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QtFileDownloader;
class SettingsManager;

class CustomizationManager : public QObject, public INetworkAccessManagerProvider {
    Q_OBJECT
public:
    // Milliseconds since the epoch (UTC); the wall clock unless a test
    // injects its own.
    using Clock = std::function<qint64()>;

    explicit CustomizationManager(SettingsManager* settings, QObject* parent = nullptr, Clock clock = Clock());
    ~CustomizationManager() override;

    // True when a download was started.
    bool downloadFile(const QString& fileKey, const QString& url);
    // Asks again for every known key, in key order, with its latest URL.
    void retryDownloads();

    // The local path of a key; independent of any state.
    static QString getLocalFileName(const QString& name);
    // The wait after the given number of consecutive failures.
    static qint64 backOffMs(int failureCount);

    void setProtectionLogSitesInfo(const QString& fileKey, const QString& url);
    QString getProtectionLogSiteIcon(const QString& siteName) const;
    // Site name to that site's map, as the last read "sites.json" has it.
    const QVariantMap& getProtectionLogSitesInfo() const { return m_protectionLogSites; }

    void setAppearanceFile(const QString& path);
    QString getCommunityUrl() const;
    QString getOperatorPortalUrl() const { return m_operatorPortalUrl; }
    QString getPrintedName() const { return m_printedName; }
    QColor getMenuBackgroundColor() const { return m_menuBackgroundColor; }

    QNetworkAccessManager* getNetworkAccessManager() override;
    void prepareRequest(QNetworkRequest& request) override;

    // The record of a key as tests and diagnostics see it.
    struct DownloadState {
        bool known = false;
        bool downloading = false;
        bool stored = false;
        int failureCount = 0;
        qint64 lastUpdate = 0;
        qint64 nextAllowedStart = 0;
    };
    DownloadState downloadState(const QString& fileKey) const;

signals:
    void fileDownloaded(const QString& fileName);

public slots:
    void downloadedFile(const QUrl& url);
    void downloadFailed(const QUrl& url);

private:
    struct DownloadFileInfo;
    using InfoPtr = QSharedPointer<DownloadFileInfo>;

    bool canStartDownloadRightNow(const QString& fileKey) const;
    void addStartedDownloadFileInfo(const QString& fileKey, const QString& url);
    bool isCacheExpired(const QString& url);
    InfoPtr findActiveDownload(const QUrl& url) const;
    void updateDownloadedFileInfo(const InfoPtr& info);
    void updateFailedDownloadFileInfo(const InfoPtr& info, bool retry);
    qint64 now() const;

    Clock m_clock;
    QMap<QString, InfoPtr> m_downloads;
    QString m_supportUrl;
    QString m_operatorPortalUrl;
    QString m_printedName;
    QColor m_menuBackgroundColor;
    QVariantMap m_protectionLogSites;
};
