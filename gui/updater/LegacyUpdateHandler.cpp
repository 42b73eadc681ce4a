/*
 * Fetches a small info file and, on request, a package, one download at a time, and reports each
 * outcome by signal. checkUpdates leads to downloadedUpdateInfo, which parses version and system
 * limits; downloadUpdate leads to downloadedInstaller, which writes the package to disk, or to
 * installerDownloadFailed. The two downloader pointers are the state: a non-null one means active.
 * Each ending therefore releases its pointer first, then updates the active state, then emits the
 * outcome, so a receiver can start the next operation straight away.
 */
#include "gui/updater/LegacyUpdateHandler.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELFileUtil.h"
#include "gui/shell/QtFileDownloader.h"
#include "gui/updater/UpdateAttemptKeys.h"
#include "gui/updater/UpdateVersionConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

LegacyUpdateHandler::LegacyUpdateHandler(SettingsManager* settings) : m_settings(settings)
{
}

LegacyUpdateHandler::~LegacyUpdateHandler()
{
    // The deleter hands this object to disconnect, so both downloads are released while the
    // handler is still whole.
    m_infoDownload.reset();
    m_installerDownload.reset();
}

std::shared_ptr<QtFileDownloader> LegacyUpdateHandler::startDownload(const QString& url, QObject* parent)
{
    // The deleter keeps a plain pointer to parent, so the result must not outlive it. Both callers
    // pass this handler and hold the result in its own members.
    return std::shared_ptr<QtFileDownloader>(new QtFileDownloader(QUrl(url), parent),
                                             [parent](QtFileDownloader* downloader) {
                                                 // A released download reports nothing more (after a
                                                 // failure it still finishes), and goes once its own
                                                 // signal delivery has returned.
                                                 QObject::disconnect(downloader, nullptr, parent, nullptr);
                                                 downloader->deleteLater();
                                             });
}

QString LegacyUpdateHandler::getUpdateUrlBase() const
{
    QString base = m_settings ? QString::fromStdString(m_settings->getUpdateUrl()) : QString();
    if (base.isEmpty())
        return base;
    // The slash is added only where it is missing: "base/app" and "base/app/" both give
    // "base/app/TaveloUpdate", to which the callers add ".json" or ".zip".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("TaveloUpdate");
}

QString LegacyUpdateHandler::getFullUpdatePath()
{
    // The path is built whether or not the file exists, so a non-empty result does not prove that
    // a package was stored.
    return QDir(QString::fromStdString(SettingsManager::credentialsPath())).absoluteFilePath("update")
        + QStringLiteral("/TaveloUpdate.zip");
}

QString LegacyUpdateHandler::getUpdateVersionFromDownloadedInfoFile()
{
    return m_version;
}

bool LegacyUpdateHandler::isActive()
{
    // Covers both downloads, which is why a check and a package download keep each other out.
    return m_infoDownload != nullptr || m_installerDownload != nullptr;
}

QString LegacyUpdateHandler::getUpdateAttemptsKey(const QString& version)
{
    return makeUpdateAttemptsKey(QLatin1String(kMechanism), version);
}

QString LegacyUpdateHandler::getUpdateAttemptTimeKey(const QString& version)
{
    return makeUpdateAttemptTimeKey(QLatin1String(kMechanism), version);
}

bool LegacyUpdateHandler::clearProblematicUpdate(const QString& filePath)
{
    OM::Log(OM::LogInfo, "clearProblematicUpdate") << "Trying to remove file:" << filePath.toStdString();
    // Removing a file that does not exist also gives false.
    const bool removed = QFile::remove(filePath);
    if (!removed)
        OM::Log(OM::LogWarning, "clearProblematicUpdate") << "Failed to remove " << filePath.toStdString();
    return removed;
}

bool LegacyUpdateHandler::isOsSupported()
{
    return m_osSupported;
}

bool LegacyUpdateHandler::hasUpdateCheckFailed()
{
    return m_updateCheckFailed;
}

int LegacyUpdateHandler::getLastError()
{
    // This mechanism keeps no error code; failures show only in the signals and in
    // hasUpdateCheckFailed.
    return 0;
}

// m_active holds the value last reported, and the signal goes out only when isActive differs from
// it. Callers must set or release the downloader pointer before they call this, or the change goes
// unnoticed.
void LegacyUpdateHandler::updateIsActiveState()
{
    const bool active = isActive();
    if (active == m_active)
        return;
    OM::Log(OM::LogDebug, "updateIsActiveState") << "new is active state:" << (active ? 1 : 0);
    m_active = active;
    emit isActiveChanged(active);
}

bool LegacyUpdateHandler::checkUpdates()
{
    if (isActive()) {
        OM::Log(OM::LogDebug, "checkUpdates") << "Already in progress";
        return true;
    }
    const QString base = getUpdateUrlBase();
    if (base.isEmpty())
        return false;
    const QString url = base + QStringLiteral(".json");
    OM::Log(OM::LogDebug, "checkUpdates") << "Update path:" << url.toStdString();
    m_infoDownload = startDownload(url, this);
    // Only the finish is connected here: a download that failed still finishes, and its empty data
    // then takes the failure path in downloadedUpdateInfo.
    connect(m_infoDownload.get(), &QtFileDownloader::downloadedURL, this, &LegacyUpdateHandler::downloadedUpdateInfo);
    updateIsActiveState();
    m_updateCheckFailed = false;
    return true;
}

void LegacyUpdateHandler::downloadedUpdateInfo(const QUrl&)
{
    // A delivery that comes after the download was released has no data to read and is dropped.
    if (!m_infoDownload)
        return;
    OM::Log(OM::LogInfo, "downloadedUpdateInfo");
    const QByteArray& data = m_infoDownload->downloadedData();
    // The text ends at the first zero byte or at the end of the data: ten bytes with a zero at
    // index 6 give six characters. It is a copy, so it outlasts the release of the downloader
    // below.
    const std::string text(data.constData(), strnlen(data.constData(), static_cast<size_t>(data.size())));
    const QString shown = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    OM::Log(OM::LogDebug, "downloadedUpdateInfo") << "Got update info: " << shown.toStdString()
                                                  << ", Length: " << shown.size();
    m_infoDownload.reset();

    UpdateVersionConfig config;
    // Info that does not parse ends like info that did not come: the
    // automatic updater must see the check end either way.
    if (text.empty() || !parseVersionConfig(text, config)) {
        OM::Log(OM::LogDebug, "downloadedUpdateInfo") << "Failed to download update info";
        OM::Log(OM::LogDebug, "downloadedUpdateInfo") << "notifyUpdateCheckFailed";
        // The version and the system verdict of an earlier successful check stay as they were.
        m_updateCheckFailed = true;
        updateIsActiveState();
        emit updateCheckFailed(false);
        return;
    }
    m_osSupported = isUpdateSupportedHere(config, " required:", false);
    // Kept for later calls, since the package download does not read the version itself.
    m_version = QString::fromStdString(versionToString(config.version));
    OM::Log(OM::LogDebug, "downloadedUpdateInfo") << "notifyUpdateAvailable";
    updateIsActiveState();
    emit updateAvailable();
}

bool LegacyUpdateHandler::downloadUpdate()
{
    if (isActive()) {
        OM::Log(OM::LogDebug, "downloadUpdate") << "Already in progress";
        return true;
    }
    OM::Log(OM::LogInfo, "downloadUpdate");
    m_installerDownload = startDownload(getUpdateUrlBase() + QStringLiteral(".zip"), this);
    connect(m_installerDownload.get(), &QtFileDownloader::downloadedURL, this,
            &LegacyUpdateHandler::downloadedInstaller);
    // A failed download finishes as well. This slot releases the downloader, whose deleter cuts
    // its connections, so the finish that follows does not report a second outcome.
    connect(m_installerDownload.get(), &QtFileDownloader::downloadFailed, this,
            &LegacyUpdateHandler::installerDownloadFailed);
    updateIsActiveState();
    return true;
}

void LegacyUpdateHandler::downloadedInstaller(const QUrl&)
{
    if (!m_installerDownload)
        return;
    const QByteArray data = m_installerDownload->downloadedData();
    // Tested before the file is opened with Truncate, so an empty reply leaves an earlier package
    // in place.
    if (data.isEmpty()) {
        OM::Log(OM::LogInfo, "downloadedInstaller") << "Downloaded nothing.";
        m_installerDownload.reset();
        notifyDownloadFailed();
        return;
    }
    const QString path = getFullUpdatePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        OM::Log(OM::LogInfo, "downloadedInstaller") << "Create update dir";
        // The result is not looked at here: if the folder could not be made, opening the file
        // below fails and ends the download as failed.
        mktree(folder.toStdString());
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        OM::Log(OM::LogError, "downloadedInstaller") << "Failed to open " << path.toStdString() << " for writing";
        m_installerDownload.reset();
        notifyDownloadFailed();
        return;
    }
    file.write(data);
    file.close();
    OM::Log(OM::LogInfo, "downloadedInstaller") << "Downloaded and stored installer " << m_version.toStdString()
                                                << " in " << path.toStdString();
    // Must come before updateIsActiveState, which would otherwise still count this download as
    // running.
    m_installerDownload.reset();
    OM::Log(OM::LogDebug, "downloadedInstaller") << "notifyUpdateDownloadCompleted";
    updateIsActiveState();
    emit updateDownloaded();
}

void LegacyUpdateHandler::installerDownloadFailed(const QUrl&)
{
    OM::Log(OM::LogInfo, "installerDownloadFailed") << "download failed";
    m_installerDownload.reset();
    notifyDownloadFailed();
}

// Common end of a failed package download. The callers have released the downloader by now, so the
// handler is inactive again before the signal goes out.
void LegacyUpdateHandler::notifyDownloadFailed()
{
    OM::Log(OM::LogDebug, "notifyDownloadFailed") << "notifyUpdateDownloadFailed";
    // The flag of the check is used for a failed download too, and stays set until the next check
    // starts.
    m_updateCheckFailed = true;
    updateIsActiveState();
    emit updateDownloadFailed(true);
}
