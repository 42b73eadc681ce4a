#include "gui/updater/Lumo2UpdateHandler.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELStringUtil.h"
#include "gui/shell/SingleInstanceChecker.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELNetworkAvailabilityCheck.h"
#include "gui/updater/UpdateAttemptKeys.h"
#include "gui/updater/UpdateLibraryLog.h"
#include "gui/updater/UpdateVersionConfig.h"
#include "gui/updater/UpdaterClock.h"
#include "gui/updater/VELUpdateHandler.h"
#include "gui/updater/VELUpdateHandlerConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cstring>

namespace {

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A new holder of the machine-wide lock in `slot`; false, and `slot` empty,
// when another holder has the lock or there is none to take (`unavailable`).
bool takeLock(std::unique_ptr<SingleAccessForAllUsersChecker>& slot, bool* unavailable = nullptr)
{
    slot = std::make_unique<SingleAccessForAllUsersChecker>();
    if (!slot->anotherUserHasAccess())
        return true;
    if (unavailable)
        *unavailable = slot->unavailable();
    slot.reset();
    return false;
}

} // namespace

Lumo2UpdateHandler::Lumo2UpdateHandler(SettingsManager* settings, bool httpsDisabled,
                                       std::shared_ptr<UpdaterClock> clock)
    : m_settings(settings), m_clock(clock ? std::move(clock) : UpdaterClock::system()), m_httpsDisabled(httpsDisabled)
{
    hookUpdateLibraryLog();
    if (m_httpsDisabled)
        OM::Log(OM::LogWarning, "Lumo2UpdateHandler") << "HTTPS disabled via backend config";
    if (m_settings) {
        const bool overridden = m_settings->isLumo2HttpsDisabledOverride(m_httpsDisabled);
        if (overridden != m_httpsDisabled) {
            OM::Log(OM::LogWarning, "Lumo2UpdateHandler")
                << "HTTPS disable overriden via settings, is disabled:" << yesNo(overridden);
            m_httpsDisabled = overridden;
        }
    }
    const std::string updatePath =
        QDir::toNativeSeparators(QDir(fromUtf8(SettingsManager::credentialsPath())).absoluteFilePath("update"))
            .toUtf8()
            .toStdString();
    SettingsManager* readOnly = SettingsManager::initializeReadOnly();
    QString serverUrl = fromUtf8(readOnly->getLumo2UpdateDownloadUrl());
    if (m_httpsDisabled)
        serverUrl.replace(QStringLiteral("https:"), QStringLiteral("http:"), Qt::CaseSensitive);
    const std::string channel = readOnly->getUpdateChannelName();
    const std::string userAgent = getCustomizationUserAgent();
    const std::string aclDirectory = readOnly->getResourcesPath();
    OM::Log(OM::LogDebug, "Lumo2UpdateHandler") << "update path:" << updatePath
                                                << ", server url:" << serverUrl.toStdString()
                                                << ", channel name:" << channel << ", ua:" << userAgent
                                                << ", acl:" << aclDirectory;

    VELUpdateHandlerConfig config(updatePath, std::string(), serverUrl.toUtf8().toStdString(), channel);
    config.setKora2AuthTag(kAuthTag);
    config.setKora2ManifestFileName(kManifestFileName);
    config.setUserAgent(userAgent);
    config.setKora2AclDir(aclDirectory);
    m_updateHandler = std::make_unique<VELUpdateHandler>(config, this);
    m_updateHandler->setStopCondition([this] { return mustStop(); });
    m_updateHandler->setProgressReport([this] { progressed(); });
    // A failed initialisation shows as failing checks.
    m_updateHandler->initialize();
}

Lumo2UpdateHandler::~Lumo2UpdateHandler()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_reportMutex);
        m_closing = true;
    }
    // A task inside an observer call (the manifest check of a large update,
    // say) uses the facade and this object's members until it ends: the
    // facade aborts and joins its tasks while all of them live. The
    // machine-wide lock goes after the tasks, so no task of this process
    // still works on the update once another process may start.
    m_updateHandler->close();
    m_networkCheck.reset();
    releaseGlobalAccessLock();
    releaseRepairLock();
    m_updateHandler.reset();
}

template <class Step>
void Lumo2UpdateHandler::report(Step step)
{
    std::lock_guard<std::recursive_mutex> guard(m_reportMutex);
    if (!m_closing)
        step();
}

bool Lumo2UpdateHandler::tryAcquireGlobalAccessLock(bool* held)
{
    std::lock_guard<std::mutex> guard(m_globalLockMutex);
    if (m_globalLock)
        return true;
    if (held)
        *held = true;
    // A repair fetches from the server like a check: one of this process
    // keeps checks out as one of another process does.
    if (m_repairLock) {
        OM::Log(OM::LogDebug, "tryAcquireGlobalAccessLock") << "A repair of the download has the global lock";
        return false;
    }
    bool unavailable = false;
    if (!takeLock(m_globalLock, &unavailable)) {
        if (held)
            *held = !unavailable;
        if (unavailable)
            OM::Log(OM::LogError, "tryAcquireGlobalAccessLock") << "Global lock unavailable";
        else
            OM::Log(OM::LogDebug, "tryAcquireGlobalAccessLock") << "Other user has global lock already";
        return false;
    }
    OM::Log(OM::LogDebug, "tryAcquireGlobalAccessLock") << "Got global lock";
    return true;
}

void Lumo2UpdateHandler::releaseGlobalAccessLock()
{
    std::lock_guard<std::mutex> guard(m_globalLockMutex);
    if (!m_globalLock)
        return;
    OM::Log(OM::LogDebug, "releaseGlobalAccessLock");
    m_globalLock.reset();
}

bool Lumo2UpdateHandler::acquireRepairLock()
{
    std::lock_guard<std::mutex> guard(m_globalLockMutex);
    if (m_repairLock)
        return true;
    // A check of this process runs: its failure queues a repair of its own.
    return !m_globalLock && takeLock(m_repairLock);
}

void Lumo2UpdateHandler::releaseRepairLock()
{
    std::lock_guard<std::mutex> guard(m_globalLockMutex);
    if (!m_repairLock)
        return;
    OM::Log(OM::LogDebug, "releaseRepairLock");
    m_repairLock.reset();
}

void Lumo2UpdateHandler::startBound()
{
    m_deadline = (std::chrono::steady_clock::now() + m_checkBound).time_since_epoch().count();
    m_stopLogged = false;
}

bool Lumo2UpdateHandler::mustStop()
{
    const char* why = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_globalLockMutex);
        const SingleAccessForAllUsersChecker* lock = m_globalLock ? m_globalLock.get() : m_repairLock.get();
        if (!lock)
            return false;
        if (std::chrono::steady_clock::now().time_since_epoch().count() >= m_deadline)
            why = "The update check ran past its bound";
        else if (!lock->stillHeld())
            why = "Another process took the global lock over";
    }
    if (why && !m_stopLogged.exchange(true))
        OM::Log(OM::LogWarning, "mustStop") << why << ", stopping";
    return why != nullptr;
}

void Lumo2UpdateHandler::progressed()
{
    std::lock_guard<std::mutex> guard(m_globalLockMutex);
    if (SingleAccessForAllUsersChecker* lock = m_globalLock ? m_globalLock.get() : m_repairLock.get())
        lock->progressed();
}

void Lumo2UpdateHandler::retryWhenLockFree(bool check)
{
    if (m_lockRetryPending)
        return;
    m_lockRetryPending = true;
    const int round = m_lockRounds;
    OM::Log(OM::LogInfo, "retryWhenLockFree") << "Trying again in " << kLockRetryMs / 1000 << " s";
    m_clock->singleShot(kLockRetryMs, this, [this, check, round] {
        m_lockRetryPending = false;
        // A check that took the lock meanwhile (the user's, say) did what
        // this one would.
        if (round != m_lockRounds || isActive())
            return;
        if (!check)
            downloadUpdate();
        else if (!checkUpdates())
            notifyCheckFailed(true);
    });
}

void Lumo2UpdateHandler::setCurrentState(int state)
{
    const int old = m_state.exchange(state);
    if (old == state)
        return;
    OM::Log(OM::LogDebug, "setCurrentState") << "new state:" << state;
    if ((old == 0) != (state == 0))
        report([&] { emit isActiveChanged(state != 0); });
}

bool Lumo2UpdateHandler::checkUpdates()
{
    if (isActive()) {
        OM::Log(OM::LogDebug, "checkUpdates") << "Already in active state";
        return true;
    }
    bool held = false;
    if (!tryAcquireGlobalAccessLock(&held)) {
        OM::Log(OM::LogDebug, "checkUpdates") << "Other instance is using lumo2";
        if (held)
            retryWhenLockFree(true);
        return true;
    }
    ++m_lockRounds;
    startBound();
    OM::Log(OM::LogDebug, "checkUpdates");
    const int previous = m_state;
    setCurrentState(1);
    const bool started = m_updateHandler->checkUpdates();
    m_updateCheckFailed = !started;
    if (!started)
        setCurrentState(previous);
    return started;
}

bool Lumo2UpdateHandler::downloadUpdate()
{
    if (isActive()) {
        OM::Log(OM::LogDebug, "downloadUpdate") << "Already in active state";
        return true;
    }
    bool held = false;
    if (!tryAcquireGlobalAccessLock(&held)) {
        OM::Log(OM::LogDebug, "downloadUpdate") << "Other instance is using lumo2";
        if (held)
            retryWhenLockFree(false);
        return true;
    }
    ++m_lockRounds;
    const bool present = !getFullUpdatePath().isEmpty() && !getUpdateVersionFromDownloadedInfoFile().isEmpty();
    // Nothing else is done under the lock: kept until this process's next
    // check, a day later, it would keep every other user's checks out.
    releaseGlobalAccessLock();
    if (!present) {
        OM::Log(OM::LogInfo, "downloadUpdate") << "Update download has failed";
        notifyDownloadFailed(true);
        return true;
    }
    OM::Log(OM::LogDebug, "downloadUpdate") << "notifyUpdateDownloadSucceeded";
    setCurrentState(0);
    emit updateDownloaded();
    return true;
}

QString Lumo2UpdateHandler::getFullUpdatePath()
{
    const QString folder = QDir::fromNativeSeparators(fromUtf8(m_updateHandler->getFullUpdatePath()));
    if (folder.isEmpty())
        return QString();
    const QString path = folder + QLatin1Char('/') + QLatin1String(kPackageFileName);
    return QFileInfo::exists(path) ? path : QString();
}

QString Lumo2UpdateHandler::getUpdateVersionFromDownloadedInfoFile()
{
    const QString folder = QDir::fromNativeSeparators(fromUtf8(m_updateHandler->getFullUpdatePath()));
    // Without a downloaded update there is no info; a path made from an
    // empty folder would name a file at the file-system root.
    if (folder.isEmpty())
        return QString();
    QFile file(folder + QLatin1Char('/') + QLatin1String(kInfoFileName));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    file.close();
    const std::string text(bytes.constData(), strnlen(bytes.constData(), static_cast<size_t>(bytes.size())));

    UpdateVersionConfig config;
    if (!parseVersionConfig(text, config))
        return QString();
    m_osSupported = isUpdateSupportedHere(config, " min:", true);
    return QString::fromStdString(versionToString(config.version));
}

bool Lumo2UpdateHandler::isActive()
{
    return m_networkCheck != nullptr || m_state != 0;
}

QString Lumo2UpdateHandler::getUpdateAttemptsKey(const QString& version)
{
    return makeUpdateAttemptsKey(QLatin1String(kMechanism), version);
}

QString Lumo2UpdateHandler::getUpdateAttemptTimeKey(const QString& version)
{
    return makeUpdateAttemptTimeKey(QLatin1String(kMechanism), version);
}

bool Lumo2UpdateHandler::clearProblematicUpdate(const QString& filePath)
{
    OM::Log(OM::LogInfo, "clearProblematicUpdate") << "Request to remove file:" << filePath.toStdString() << " ignored";
    return false;
}

bool Lumo2UpdateHandler::isOsSupported()
{
    return m_osSupported;
}

bool Lumo2UpdateHandler::hasUpdateCheckFailed()
{
    return m_updateCheckFailed;
}

int Lumo2UpdateHandler::getLastError()
{
    return m_updateHandler->getLastError();
}

void Lumo2UpdateHandler::onUpdateAvailable(int32_t version)
{
    OM::Log(OM::LogInfo, "onUpdateAvailable") << " lumo version num:" << version;
    if (m_closing)
        return;
    progressed();
    setCurrentState(2);
    if (!m_updateHandler->downloadUpdate()) {
        OM::Log(OM::LogInfo, "onUpdateAvailable") << "Update check download step failed";
        notifyCheckFailed(true);
    }
}

void Lumo2UpdateHandler::onUpdateDownloaded()
{
    OM::Log(OM::LogInfo, "onUpdateDownloaded");
    if (m_closing)
        return;
    // The machine-wide lock stays until the update is verified and its info
    // read: another process must not change the download meanwhile.
    const std::string path = m_updateHandler->getFullUpdatePath();
    OM::Log(OM::LogInfo, "onUpdateDownloaded") << "Check KORA2 signature in path:" << path;
    // A download without a folder has nothing verified: it fails like a
    // manifest that does not verify.
    progressed();
    const bool verified = !path.empty() && m_updateHandler->verifyKora2Signature(path);
    if (m_closing)
        return;
    progressed();
    if (!verified) {
        OM::Log(OM::LogError, "onUpdateDownloaded") << "KORA2 verification failed!";
        // A version this check downloaded goes whole: its files matched
        // their digests as they came, so no repair could mend it, and kept
        // it would take the disk and hide the verified version before it.
        if (m_updateHandler->dropDownloadedUpdate()) {
            releaseGlobalAccessLock();
            notifyCheckFailed(true);
            return;
        }
        {
            // The repair queued next goes on under this check's lock.
            std::lock_guard<std::mutex> guard(m_globalLockMutex);
            if (m_globalLock)
                m_repairLock = std::move(m_globalLock);
        }
        report([this] { QMetaObject::invokeMethod(this, "tryRepairBrokenUpdate", Qt::QueuedConnection); });
        notifyCheckFailed(true);
        return;
    }
    const QString version = getUpdateVersionFromDownloadedInfoFile();
    if (version.isEmpty()) {
        // Without its info no version can be offered: the one before stays.
        m_updateHandler->dropDownloadedUpdate();
        releaseGlobalAccessLock();
        OM::Log(OM::LogDebug, "onUpdateDownloaded") << "No ini file";
        notifyCheckFailed(true);
        return;
    }
    // Only an update that passed every check replaces the older ones: until
    // then an older verified download stays installable.
    if (!m_updateHandler->clearOldUpdates())
        OM::Log(OM::LogWarning, "onUpdateDownloaded") << "Couldn't clear old updates";
    releaseGlobalAccessLock();
    OM::Log(OM::LogDebug, "onUpdateDownloaded") << "notifyUpdateCheckSucceeded";
    setCurrentState(0);
    report([this] { emit updateAvailable(); });
}

void Lumo2UpdateHandler::onUpdateCheckFailed()
{
    OM::Log(OM::LogInfo, "onUpdateCheckFailed");
    if (m_closing)
        return;
    releaseGlobalAccessLock();
    report([this] { QMetaObject::invokeMethod(this, "doNetworkAvailabilityCheck", Qt::QueuedConnection); });
}

void Lumo2UpdateHandler::onUpdateDownloadFailed()
{
    OM::Log(OM::LogInfo, "onUpdateDownloadFailed");
    if (m_closing)
        return;
    releaseGlobalAccessLock();
    report([this] { QMetaObject::invokeMethod(this, "doNetworkAvailabilityCheck", Qt::QueuedConnection); });
}

void Lumo2UpdateHandler::doNetworkAvailabilityCheck()
{
    OM::Log(OM::LogDebug, "doNetworkAvailabilityCheck");
    if (!checkNetworkAvailability())
        onNetworkCheckCompleted(true);
}

bool Lumo2UpdateHandler::checkNetworkAvailability()
{
    if (m_networkCheck) {
        OM::Log(OM::LogDebug, "checkNetworkAvailability") << "Already checking network state";
        return true;
    }
    if (!m_settings) {
        OM::Log(OM::LogWarning, "checkNetworkAvailability") << "Settings missing";
        return false;
    }
    m_networkCheck = std::shared_ptr<VELNetworkAvailabilityCheck>(new VELNetworkAvailabilityCheck,
                                                                  [](VELNetworkAvailabilityCheck* check) {
                                                                      check->deleteLater();
                                                                  });
    connect(m_networkCheck.get(), &VELNetworkAvailabilityCheck::internetAvailabilityCheckCompleted, this,
            &Lumo2UpdateHandler::onNetworkCheckCompleted);
    return m_networkCheck->checkIfConnectedToInternetAsync(fromUtf8(m_settings->getProvisioningHost()));
}

void Lumo2UpdateHandler::onNetworkCheckCompleted(bool netAvailable)
{
    OM::Log(OM::LogInfo, "onNetworkCheckCompleted") << "net available:" << yesNo(netAvailable);
    m_networkCheck.reset();
    if (!netAvailable)
        OM::Log(OM::LogInfo, "onNetworkCheckCompleted") << "Not fatal failure as no network available";
    const int state = m_state;
    if (state == 2) {
        notifyDownloadFailed(netAvailable);
    } else if (state == 1) {
        notifyCheckFailed(netAvailable);
    }
}

void Lumo2UpdateHandler::tryRepairBrokenUpdate()
{
    OM::Log(OM::LogInfo, "tryRepairBrokenUpdate") << "Detected broken downloaded content, try to repair";
    // The repair fetches from the update server like a download: under the
    // machine-wide lock, the one the failed check handed over or a new one.
    if (!acquireRepairLock()) {
        OM::Log(OM::LogDebug, "tryRepairBrokenUpdate") << "Other instance is using lumo2";
        return;
    }
    startBound();
    if (!m_updateHandler->repairBrokenUpdatesInBackground([this](UpdateRepair outcome) { onRepairEnded(outcome); }))
        releaseRepairLock();
}

void Lumo2UpdateHandler::onRepairEnded(UpdateRepair outcome)
{
    // The outcome is told once the lock is free for the next check.
    releaseRepairLock();
    const char* function = "tryRepairBrokenUpdate";
    switch (outcome) {
    case UpdateRepair::Repaired:
        OM::Log(OM::LogInfo, function) << "Repair succeeded:" << "yes";
        break;
    case UpdateRepair::NothingBroken:
        OM::Log(OM::LogError, function) << "Nothing to repair, every file is intact: the update's signature failed";
        break;
    case UpdateRepair::Failed:
        OM::Log(OM::LogError, function) << "LUMO2 repair failed";
        break;
    }
}

void Lumo2UpdateHandler::notifyCheckFailed(bool isFatalError)
{
    OM::Log(OM::LogDebug, "notifyCheckFailed") << "notifyUpdateCheckFailed";
    m_updateCheckFailed = true;
    setCurrentState(0);
    report([&] { emit updateCheckFailed(isFatalError); });
}

void Lumo2UpdateHandler::notifyDownloadFailed(bool isFatalError)
{
    OM::Log(OM::LogDebug, "notifyDownloadFailed") << "notifyUpdateDownloadFailed";
    m_updateCheckFailed = true;
    setCurrentState(0);
    report([&] { emit updateDownloadFailed(isFatalError); });
}
