// Fetches one file over HTTPS with a GET and hands the bytes to whoever
// started it. Creating the object starts the request; the owner reads
// downloadedData() after downloadedURL and then deletes it (also from
// within either signal: emitting is the last thing the downloader does).
//
// The data is empty after any failure: a network or TLS error, an answer
// whose status is not 2xx (a redirect is not followed, and its page is not
// the file), or a transfer that stalls past the time-out.
#pragma once

#include "gui/shell/INetworkAccessManagerProvider.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QUrl>
#include <QVariant>

class QNetworkReply;

class QtFileDownloader : public QObject, public INetworkAccessManagerProvider {
    Q_OBJECT
public:
    // How long a transfer may go without progress before it is abandoned.
    static constexpr int kTransferTimeoutMs = 30000;

    QtFileDownloader(const QUrl& url, QObject* parent = nullptr, INetworkAccessManagerProvider* provider = nullptr,
                     const QVariant& userData = QVariant());
    ~QtFileDownloader() override;

    const QByteArray& downloadedData() const { return m_data; }
    QVariant userData() const { return m_userData; }

    // The process-wide manager of downloaders without a provider.
    QNetworkAccessManager* getNetworkAccessManager() override;
    void prepareRequest(QNetworkRequest& request) override;

signals:
    void downloadedURL(const QUrl& url);
    void downloadFailed(const QUrl& url);

public slots:
    void fileDownloaded(QNetworkReply* pReply);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    QByteArray m_data;
    QUrl m_url;
    INetworkAccessManagerProvider* m_provider;
    QVariant m_userData;
};
