/*
 * Fetches files by key, with one record per key in m_downloads deciding whether a new request may
 * start. downloadFile creates a downloader through addStartedDownloadFileInfo, and its two signals
 * come back to downloadedFile or downloadFailed. These find the record again by URL and settle it
 * through one of the two update methods, which delete the downloader and set the next allowed
 * start. The site list and the appearance file are parsed only when their setters are called, so a
 * finished download alone changes neither.
 */
#include "gui/shell/CustomizationManager.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/shell/QtFileDownloader.h"
#include "gui/support/VELQtStreams.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QNetworkRequest>
#include <QSaveFile>

namespace {

// The client's community support page, shown when the operator names none.
const char kDefaultCommunityUrl[] = "https://community.ombrix.com/desktop/linux";

const qint64 kBackOffCapMs = 7200000; // two hours

QNetworkAccessManager* g_manager = nullptr;
QNetworkDiskCache* g_cache = nullptr;

QString customDataFolder() { return QString::fromStdString(SettingsManager::credentialsPath()) + "/custom-data"; }

// Creates the process-wide manager and its disk cache once; both live until
// the process ends, beyond every CustomizationManager.
QNetworkAccessManager* sharedManagerWithCache()
{
    if (g_manager)
        return g_manager;
    const QString folder = customDataFolder() + "/tnetcache";
    if (!QDir().mkpath(folder))
        OM::Log(OM::LogWarning, "getNetworkAccessManager") << "Failed to create cache folder" << folder;
    g_cache = new QNetworkDiskCache(nullptr);
    g_cache->setCacheDirectory(folder);
    g_manager = new QNetworkAccessManager(nullptr);
    // The manager takes ownership of the cache here, so g_cache must not be deleted separately.
    g_manager->setCache(g_cache);
    return g_manager;
}

// The first NUL ends the text, as a C string reader would see it.
QJsonDocument parseJsonUpToNul(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QJsonDocument::fromJson(end < 0 ? bytes : bytes.left(end));
}

} // namespace

// State of one key, held in memory only: after a restart the first request goes ahead even if the
// file is on disk. Later attempts reuse the record.
struct CustomizationManager::DownloadFileInfo {
    ~DownloadFileInfo() { delete downloader; }

    // Non-null only while a download runs; findActiveDownload relies on that, so code that deletes
    // it must null it too.
    QtFileDownloader* downloader = nullptr;
    QString fileKey;
    QString localPath;
    QString url;
    int failureCount = 0;
    qint64 lastUpdate = 0;
    qint64 nextAllowedStart = 0; // 0: at any time; -1: not again while the file exists
    bool stored = false;
};

CustomizationManager::CustomizationManager(SettingsManager* settings, QObject* parent, Clock clock)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    // The credentials folder is known once the settings are up.
    (void)settings;
    // Sets g_cache before isCacheExpired can run, which without a cache calls every URL expired.
    sharedManagerWithCache();
}

CustomizationManager::~CustomizationManager()
{
    // Ends running downloads while this object, which they were given, is still whole. Nulling the
    // pointer keeps ~DownloadFileInfo from deleting the downloader twice.
    for (const InfoPtr& info : m_downloads) {
        delete info->downloader;
        info->downloader = nullptr;
    }
}

qint64 CustomizationManager::now() const { return m_clock(); }

// Doubles by shifting: 1 failure gives 60000 ms, 2 give 120000, 7 give 3840000 (64 minutes). The
// eighth would give 7680000, past the two-hour cap, so the cap applies from 8 on, which also keeps
// the shift from overflowing.
qint64 CustomizationManager::backOffMs(int failureCount)
{
    if (failureCount < 1)
        return 0;
    if (failureCount >= 8)
        return kBackOffCapMs;
    return qint64(60000) << (failureCount - 1);
}

QNetworkAccessManager* CustomizationManager::getNetworkAccessManager() { return sharedManagerWithCache(); }

void CustomizationManager::prepareRequest(QNetworkRequest& request)
{
    OM::Log(OM::LogDebug, "prepareRequest") << "prepareRequest";
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
}

// Refuses a URL that is already being fetched, even for another key, and a new key then gets no
// record. So at most one running download has a given URL, which the slots need because the
// signals carry only the URL.
bool CustomizationManager::downloadFile(const QString& fileKey, const QString& url)
{
    if (findActiveDownload(QUrl(url))) {
        OM::Log(OM::LogDebug, "downloadFile") << "Already downloading URL: " << QUrl(url);
        return false;
    }
    if (!canStartDownloadRightNow(fileKey))
        return false;
    OM::Log(OM::LogDebug, "downloadFile") << "Downloading: " << QUrl(url) << ", to " << fileKey;
    addStartedDownloadFileInfo(fileKey, url);
    return true;
}

void CustomizationManager::retryDownloads()
{
    // downloadFile may replace records, so walk a copy of the keys.
    const QList<QString> keys = m_downloads.keys();
    for (const QString& key : keys) {
        const InfoPtr info = m_downloads.value(key);
        if (info)
            downloadFile(info->fileKey, info->url);
    }
}

bool CustomizationManager::canStartDownloadRightNow(const QString& fileKey) const
{
    const InfoPtr info = m_downloads.value(fileKey);
    if (!info)
        return true;
    // Must come before the -1 test: a stored file has -1, so once deleted it would otherwise never
    // be fetched again.
    if (info->stored && !info->localPath.isEmpty() && !QFileInfo::exists(info->localPath)) {
        OM::Log(OM::LogWarning, "canStartDownloadRightNow")
            << "File " << fileKey << " was removed locally, redownloading to: " << info->localPath;
        return true;
    }
    if (info->nextAllowedStart == -1)
        return false;
    if (info->nextAllowedStart == 0)
        return true;
    return now() >= info->nextAllowedStart;
}

void CustomizationManager::addStartedDownloadFileInfo(const QString& fileKey, const QString& url)
{
    InfoPtr info = m_downloads.value(fileKey);
    if (!info)
        info = InfoPtr::create();
    // The key may still have a download running from another URL, which the new one replaces.
    // failureCount is not reset here, so a second failure in a row waits 120000 ms, not 60000.
    delete info->downloader;
    info->downloader = nullptr;
    info->fileKey = fileKey;
    info->localPath = getLocalFileName(fileKey);
    info->url = url;
    info->lastUpdate = now();
    const bool expired = isCacheExpired(url);
    OM::Log(OM::LogDebug, "addStartedDownloadFileInfo") << "is expired:" << (expired ? "yes" : "no");
    info->downloader = new QtFileDownloader(QUrl(url), nullptr, this, expired);
    connect(info->downloader, &QtFileDownloader::downloadedURL, this, &CustomizationManager::downloadedFile);
    connect(info->downloader, &QtFileDownloader::downloadFailed, this, &CustomizationManager::downloadFailed);
    m_downloads.insert(fileKey, info);
}

// A URL without a cache entry, or whose entry has no expiry date, counts as expired. An entry that
// expires exactly at now() is still fresh.
bool CustomizationManager::isCacheExpired(const QString& url)
{
    const QNetworkCacheMetaData metaData = g_cache ? g_cache->metaData(QUrl(url)) : QNetworkCacheMetaData();
    if (!metaData.isValid() || !metaData.expirationDate().isValid())
        return true;
    return metaData.expirationDate().toUTC() < QDateTime::fromMSecsSinceEpoch(now(), Qt::UTC);
}

CustomizationManager::InfoPtr CustomizationManager::findActiveDownload(const QUrl& url) const
{
    for (const InfoPtr& info : m_downloads)
        if (info->downloader && QUrl(info->url) == url)
            return info;
    return InfoPtr();
}

void CustomizationManager::downloadedFile(const QUrl& url)
{
    const InfoPtr info = findActiveDownload(url);
    if (!info) {
        OM::Log(OM::LogWarning, "downloadedFile") << "Unknown url finished: " << url;
        return;
    }
    const bool fileExisted = QFileInfo::exists(info->localPath);
    const QByteArray data = info->downloader->downloadedData();
    // Empty data counts as a failure and is retried after the back-off even when an older file
    // exists.
    if (data.isEmpty()) {
        OM::Log(OM::LogInfo, "downloadedFile") << "Downloaded nothing from: " << url;
        updateFailedDownloadFileInfo(info, true);
        return;
    }
    // A false userData marks data from the cache. If the file exists, the record is settled as a
    // success without a write or a fileDownloaded signal; if it does not, the cached data is
    // written out below.
    if (!info->downloader->userData().toBool() && fileExisted) {
        OM::Log(OM::LogDebug, "downloadedFile") << "File from cache and file exists, ignore: " << url;
        updateDownloadedFileInfo(info);
        return;
    }
    // Written to a temporary file and renamed over the old one, readable by
    // all but writable by the owner alone: the appearance file's addresses
    // become links in the window, and a stored file is never rewritten.
    QDir().mkpath(QFileInfo(info->localPath).path());
    QSaveFile file(info->localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        OM::Log(OM::LogWarning, "downloadedFile")
            << "Failed to write to file " << info->localPath << " url: " << url;
        updateFailedDownloadFileInfo(info, !fileExisted);
        return;
    }
    OM::Log(OM::LogDebug, "downloadedFile") << "File successfully downloaded from: " << url;
    // Order matters: the permissions are set before commit renames the temporary file, so the new
    // file appears with them in place. A short write or failed permission change stops before the
    // rename and leaves the old file untouched.
    const bool written = file.write(data) == data.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                               | QFileDevice::ReadOther)
        && file.commit();
    if (!written) {
        file.cancelWriting();
        OM::Log(OM::LogWarning, "downloadedFile")
            << "Failed to write received data to file " << info->localPath << " url: " << url;
        updateFailedDownloadFileInfo(info, !fileExisted);
        return;
    }
    updateDownloadedFileInfo(info);
    // Emitted after the record is settled, so a listener that asks for the key again does not
    // start a second fetch.
    emit fileDownloaded(info->fileKey);
}

void CustomizationManager::downloadFailed(const QUrl& url)
{
    const InfoPtr info = findActiveDownload(url);
    if (!info) {
        OM::Log(OM::LogWarning, "downloadFailed") << "Unknown url failed: " << url;
        return;
    }
    OM::Log(OM::LogInfo, "downloadFailed") << "Cannot download " << url;
    // Only a key without a local file gets a back-off; with an older copy on disk it gets -1
    // instead.
    updateFailedDownloadFileInfo(info, !QFileInfo::exists(info->localPath));
}

void CustomizationManager::updateDownloadedFileInfo(const InfoPtr& info)
{
    if (!info) {
        OM::Log(OM::LogWarning, "updateDownloadedFileInfo") << "invalid info";
        return;
    }
    info->stored = true;
    // Called from within the downloader's own last signal.
    delete info->downloader;
    info->downloader = nullptr;
    info->nextAllowedStart = -1;
    info->failureCount = 0;
    info->lastUpdate = now();
}

void CustomizationManager::updateFailedDownloadFileInfo(const InfoPtr& info, bool retry)
{
    if (!info) {
        OM::Log(OM::LogWarning, "updateFailedDownloadFileInfo") << "invalid info";
        return;
    }
    // Counted before the wait is worked out: a first failure at 1000000 allows a new start at
    // 1060000, and the next one in a row waits 120000 ms.
    info->failureCount += 1;
    delete info->downloader;
    info->downloader = nullptr;
    info->lastUpdate = now();
    info->nextAllowedStart = retry ? info->lastUpdate + backOffMs(info->failureCount) : -1;
}

CustomizationManager::DownloadState CustomizationManager::downloadState(const QString& fileKey) const
{
    DownloadState state;
    const InfoPtr info = m_downloads.value(fileKey);
    if (!info)
        return state;
    state.known = true;
    state.downloading = info->downloader != nullptr;
    state.stored = info->stored;
    state.failureCount = info->failureCount;
    state.lastUpdate = info->lastUpdate;
    state.nextAllowedStart = info->nextAllowedStart;
    return state;
}

// Keeps only ASCII letters, digits, '_' and '-', so a key cannot bring in a slash or ".." and lead
// out of the folder. The dot is then put back before a known ending: "flag-de.png" becomes
// "flag-depng", then "flag-de.png" again. A bare "png" gets no dot.
QString CustomizationManager::getLocalFileName(const QString& name)
{
    QString result;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            result.append(c);
    }
    if (result.size() > 3
        && (result.endsWith("png", Qt::CaseInsensitive) || result.endsWith("svg", Qt::CaseInsensitive)))
        result.insert(result.size() - 3, '.');
    if (result.size() > 4 && result.endsWith("json", Qt::CaseInsensitive))
        result.insert(result.size() - 4, '.');
    // A key with no kept character, such as one all in Cyrillic, is named by its MD5.
    if (result.isEmpty()) {
        result = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
        if (result.isEmpty())
            result = "invalid";
    }
    return customDataFolder() + "/" + result;
}

// Asks for a download, then reads what is on disk now. A file that arrives later needs another
// call, for instance after fileDownloaded. A missing, unreadable or malformed file leaves the
// previous sites in place.
void CustomizationManager::setProtectionLogSitesInfo(const QString& fileKey, const QString& url)
{
    downloadFile(fileKey, url);
    const QString path = getLocalFileName(fileKey);
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OM::Log(OM::LogWarning, "setProtectionLogSitesInfo") << "Failed to read sites.json file " << path;
        return;
    }
    const QJsonDocument document = parseJsonUpToNul(file.readAll());
    if (!document.isObject()) {
        OM::Log(OM::LogWarning, "setProtectionLogSitesInfo") << "sites.json file is not JSON!";
        return;
    }
    m_protectionLogSites = document.object().toVariantMap();
    OM::Log(OM::LogDebug, "setProtectionLogSitesInfo") << "Sites count: " << static_cast<int>(m_protectionLogSites.size());
}

// An unknown site and an entry without an icon both give an empty string.
QString CustomizationManager::getProtectionLogSiteIcon(const QString& siteName) const
{
    const auto it = m_protectionLogSites.constFind(siteName);
    if (it == m_protectionLogSites.constEnd())
        return QString();
    const QVariantMap entry = it->toMap();
    return entry.contains("icon") ? entry.value("icon").toString() : QString();
}

// An empty path clears all four values, while an unreadable or malformed file keeps the earlier
// ones. A JSON object replaces all four, so a key it lacks ends up empty, or an invalid colour.
void CustomizationManager::setAppearanceFile(const QString& path)
{
    if (path.isEmpty()) {
        OM::Log(OM::LogDebug, "setAppearanceFile") << "No appearance file, reset";
        m_supportUrl.clear();
        m_operatorPortalUrl.clear();
        m_printedName.clear();
        m_menuBackgroundColor = QColor();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OM::Log(OM::LogWarning, "setAppearanceFile") << "Failed to read appearance file " << path;
        return;
    }
    const QJsonDocument document = parseJsonUpToNul(file.readAll());
    if (!document.isObject()) {
        OM::Log(OM::LogWarning, "setAppearanceFile") << "Appearance file is not JSON!";
        return;
    }
    const QJsonObject root = document.object();
    const QJsonObject urls = root.value("urls").toObject();
    m_supportUrl = urls.value("support").toString();
    m_operatorPortalUrl = urls.value("operator-portal").toString();
    m_printedName = root.value("strings").toObject().value("printed-name").toString();
    const QString colorText = root.value("colors").toObject().value("menu-background").toString();
    m_menuBackgroundColor = QColor();
    if (!colorText.isEmpty())
        m_menuBackgroundColor.setNamedColor(colorText);
    OM::Log(OM::LogDebug, "setAppearanceFile") << "menu-background: " << colorText << "support: " << m_supportUrl
                                               << ", portal: " << m_operatorPortalUrl << ", operator: "
                                               << m_printedName;
}

QString CustomizationManager::getCommunityUrl() const
{
    return m_supportUrl.isEmpty() ? QString::fromLatin1(kDefaultCommunityUrl) : m_supportUrl;
}
