/*
 * Sends one GET from the constructor and turns the manager's finished signal into downloadedURL,
 * with the body stored first. The network manager comes from a provider, or from the downloader
 * itself, which then uses one manager shared by the process. As a manager reports all its replies
 * to each connected downloader, both slots pick out their own by URL. Failures take the same path
 * as success, with empty data.
 */
#include "gui/shell/QtFileDownloader.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELNetworkAccess.h"
#include "gui/support/VELQtStreams.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <atomic>

namespace {
std::atomic<QNetworkAccessManager*> sharedNetworkAccessManager{nullptr};
QRecursiveMutex sharedManagerMutex;

bool isSuccessStatus(const QVariant& status)
{
    // A reply without a status (none of ours, but a scheme without one)
    // counts by its error alone.
    if (!status.isValid())
        return true;
    const int code = status.toInt();
    // For example, 200 and 204 pass, while 302 and 404 do not.
    return code >= 200 && code < 300;
}
} // namespace

// Without a provider the object serves as its own, so the code below needs no null case. A
// provider passed in is held by plain pointer and must be alive during construction.
QtFileDownloader::QtFileDownloader(const QUrl& url, QObject* parent, INetworkAccessManagerProvider* provider,
                                   const QVariant& userData)
    : QObject(parent), m_url(url), m_provider(provider ? provider : this), m_userData(userData)
{
    QNetworkAccessManager* manager = m_provider->getNetworkAccessManager();
    // Connected before the request is sent, so that its result cannot be missed.
    connect(manager, &QNetworkAccessManager::finished, this, &QtFileDownloader::fileDownloaded);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &QtFileDownloader::sslErrors);

    // This is a copy; the changes made to it apply to this request and not to the process-wide
    // default.
    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    configureSSLConfig(sslConfig);
    QNetworkRequest request(m_url);
    request.setSslConfiguration(sslConfig);
    // Without a bound a stalling server would keep the download, and the
    // owner's record of it, running for the life of the process.
    request.setTransferTimeout(kTransferTimeoutMs);

    SettingsManager* settings = SettingsManager::initializeReadOnly();
    const std::string language = settings->getAcceptLanguage(false);
    const std::string agent = settings->createUserAgent(getUserAgentAppName() + "/" + getCustomizationVersion());
    request.setRawHeader("User-Agent", QByteArray::fromStdString(agent));
    request.setRawHeader("Accept-Language", QByteArray::fromStdString(language));

    m_provider->prepareRequest(request);
    manager->get(request);
}

QtFileDownloader::~QtFileDownloader() = default;

QNetworkAccessManager* QtFileDownloader::getNetworkAccessManager()
{
    // Once the manager exists, the atomic load answers without the lock. The second check under
    // the lock keeps two threads that both saw null from creating two managers.
    if (QNetworkAccessManager* manager = sharedNetworkAccessManager.load())
        return manager;
    QMutexLocker lock(&sharedManagerMutex);
    if (!sharedNetworkAccessManager.load())
        sharedNetworkAccessManager.store(createNetworkAccessManager(nullptr));
    return sharedNetworkAccessManager.load();
}

// The shared manager's requests go out as the constructor built them.
void QtFileDownloader::prepareRequest(QNetworkRequest&) {}

void QtFileDownloader::fileDownloaded(QNetworkReply* pReply)
{
    // The manager may be serving other downloads too; their replies are left to their own
    // downloaders.
    if (pReply->url() != m_url)
        return;
    const bool fromCache = pReply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    OM::Log(OM::LogDebug, "fileDownloaded") << "is reply from cache:" << (fromCache ? "yes" : "no");
    const QVariant status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (pReply->error() != QNetworkReply::NoError) {
        OM::Log(OM::LogWarning, "fileDownloaded")
            << "Network error:" << static_cast<int>(pReply->error()) << "for" << pReply->url();
        m_data.clear();
    } else if (!isSuccessStatus(status)) {
        // Qt finishes a redirect it does not follow without an error, with
        // the 3xx page as the body; that page is not the file asked for.
        OM::Log(OM::LogWarning, "fileDownloaded") << "HTTP status:" << status.toInt() << "for" << pReply->url();
        m_data.clear();
    } else {
        m_data = pReply->readAll();
    }
    // The reply is still emitting finished here, so it may only be deleted later, from the event
    // loop.
    pReply->deleteLater();
    emit downloadedURL(m_url);
}

void QtFileDownloader::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    if (reply->url() != m_url)
        return;
    // Gives an empty text past the end of the list, so the log line can name three errors however
    // few there are.
    auto errorText = [&](int index) { return index < errors.size() ? errors.at(index).errorString() : QString(); };
    OM::Log(OM::LogError, "sslErrors") << reply->url() << ": sslErrors " << static_cast<int>(errors.size()) << " "
                                       << reply->errorString() << ", " << errorText(0) << " " << errorText(1) << " "
                                       << errorText(2);
    // The errors are not ignored, so Qt fails the request and finished follows: an owner that
    // keeps the downloader after this signal also gets downloadedURL, with empty data.
    emit downloadFailed(m_url);
}
