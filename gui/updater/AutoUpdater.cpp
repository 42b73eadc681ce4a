#include "gui/updater/AutoUpdater.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELStringUtil.h"
#include "gui/support/VELQtStreams.h"
#include "gui/updater/IUpdateHandler.h"
#include "gui/updater/LegacyUpdateHandler.h"
#include "gui/updater/Lumo2UpdateHandler.h"
#include "gui/updater/VersionNumber.h"

#include "om/omerror.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <ctime>

namespace {

// Process-wide, GUI thread only: the time of the last automatic check
// (seconds since the epoch, 0 for none yet) and whether an update question
// is on screen.
qint64 lastAutomaticCheck = 0;
constexpr qint64 kMinSecondsBetweenChecks = 86401;
constexpr const char* kAttemptsPrefix = "UpdateAttempts_";
constexpr const char* kDownloadedVersionKey = "CurrentlyDownloadedUpdateVersion";

std::unique_ptr<IUpdateHandler> makeHandler(int mechanism, SettingsManager* settings, bool httpsDisabled,
                                            const std::shared_ptr<UpdaterClock>& clock)
{
    if (mechanism == AutoUpdater::MechanismLumo2)
        return std::make_unique<Lumo2UpdateHandler>(settings, httpsDisabled, clock);
    return std::make_unique<LegacyUpdateHandler>(settings);
}

// The version as the updater's version rules read it; 0.0.0 when it does
// not parse.
VersionNumber parsedOrZero(const QString& text)
{
    VersionNumber version;
    if (!text.isEmpty())
        parseVersion(text.toStdString(), version);
    return version;
}

// A backend proposal for a mechanism's state. The site list is processed
// again and again with the same flags: the Lumo2 mechanism passes over an
// unchanged state silently, while the legacy one records every proposal it
// hears. A mechanism switched off after its failures stays off whatever the
// backend proposes.
void proposeState(int& current, int proposed, const char* tag, bool silentWhenUnchanged)
{
    if (silentWhenUnchanged && proposed == current)
        return;
    OM::Log(OM::LogInfo, tag) << "proposed state:" << proposed;
    if (current == AutoUpdater::StateDisabledAfterFailures) {
        OM::Log(OM::LogInfo, tag) << "State not changed as mechanism is disabled due failure";
        return;
    }
    current = proposed;
}

} // namespace

bool& updateQuestionOnScreen()
{
    static bool onScreen = false;
    return onScreen;
}

AutoUpdater::AutoUpdater(std::unique_ptr<AutoUpdaterOwner> newOwner, SettingsManager* newSettings, Seams newSeams)
    : owner(std::move(newOwner)), settings(newSettings), seams(std::move(newSeams))
{
    if (!seams.clock)
        seams.clock = UpdaterClock::system();
    if (!seams.handlers)
        seams.handlers = [clock = seams.clock](int mechanism, SettingsManager* settings, bool httpsDisabled) {
            return makeHandler(mechanism, settings, httpsDisabled, clock);
        };
    // A question or an error dialog opens from the event loop, after the
    // code that raised it has returned.
    connect(this, &AutoUpdater::askUserAboutNewUpdateSignal, this, &AutoUpdater::askUserAboutNewUpdate,
            Qt::QueuedConnection);
    connect(this, &AutoUpdater::showUserUpdateSignatureCheckFailedErrorSignal, this,
            &AutoUpdater::showUserUpdateSignatureCheckFailedError, Qt::QueuedConnection);
    connect(this, &AutoUpdater::showUserDownloadedInstallerExecuteFailedErrorSignal, this,
            &AutoUpdater::showUserDownloadedInstallerExecuteFailedError, Qt::QueuedConnection);

    if (seams.random) {
        randomDelayMs = seams.random() % kRandomDelayRangeMs;
    } else {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        randomDelayMs = std::rand() % kRandomDelayRangeMs;
    }
    if (randomDelayMs < 0)
        randomDelayMs = -randomDelayMs;
    const bool oem = settings && settings->getBoolValue("OEMInstallationDetected", false);
    scheduleAutomaticCheck(oem ? kFirstCheckOemMs : kFirstCheckMs + randomDelayMs);

    connect(&installationResultHandler, &InstallationResultHandler::installationCompletedSuccessfully, this,
            &AutoUpdater::handleInstallationCompletedSuccessfully);
    connect(&installationResultHandler, &InstallationResultHandler::installationErrorDetectedRebootRequiredToComplete,
            this, &AutoUpdater::handleInstallationErrorDetectedRebootRequiredToComplete);
    connect(&installationResultHandler, &InstallationResultHandler::installationErrorCannotContinueBeforeReboot, this,
            &AutoUpdater::handleInstallationErrorCannotContinueBeforeReboot);
    connect(&installationResultHandler, &InstallationResultHandler::installationErrorGeneric, this,
            &AutoUpdater::handleInstallationErrorGeneric);
    installationResultHandler.setStore(seams.resultStore, settings, seams.clock);
    installationResultHandler.checkLatestInstallationResult();
}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::resetProcessStateForTesting()
{
    lastAutomaticCheck = 0;
    updateQuestionOnScreen() = false;
}

void AutoUpdater::scheduleAutomaticCheck(qint64 milliseconds)
{
    seams.clock->singleShot(milliseconds, this, [this] { checkUpdatesAutomatically(); });
}

void AutoUpdater::checkUpdatesAutomatically()
{
    OM::Log(OM::LogInfo, "checkUpdatesAutomatically");
    scheduleAutomaticCheck(static_cast<qint64>(kDailyMs) + randomDelayMs);
    if (settings && settings->getBoolValue("OEMInstallationDetected", false)
        && !settings->getBoolValue("OEMWelcomeShown", false)) {
        OM::Log(OM::LogInfo, "checkUpdatesAutomatically")
            << "Postpone updates in OEM mode - wait for user to start using product";
        return;
    }
    doUpdateCheckIfNeeded();
}

void AutoUpdater::doUpdateCheckIfNeeded()
{
    const qint64 now = seams.clock->nowSeconds();
    if (lastAutomaticCheck != 0 && now - lastAutomaticCheck < kMinSecondsBetweenChecks) {
        OM::Log(OM::LogDebug, "doUpdateCheckIfNeeded")
            << "Ignore update check - time is not right yet. Seconds since last check:" << (now - lastAutomaticCheck);
        return;
    }
    lastAutomaticCheck = now;
    OM::Log(OM::LogInfo, "doUpdateCheckIfNeeded") << "It's time to do update check";
    doUpdateCheck(false);
}

void AutoUpdater::checkUpdatesFromUI()
{
    OM::Log(OM::LogInfo, "checkUpdatesFromUI");
    doUpdateCheck(true);
}

void AutoUpdater::doUpdateCheck(bool isManual)
{
    OM::Log(OM::LogInfo, "doUpdateCheck") << "is manual check:" << yesNo(isManual);
    if (mechanismInUse != MechanismUnavailable && !updateHandler)
        selectUpdateHandler();
    if (updateHandler) {
        if (!updateHandler->checkUpdates())
            handleFailedUpdate();
        return;
    }
    const QString version = QString::fromStdString(settings ? settings->getStringValueOrEmpty(kDownloadedVersionKey) : "");
    if (isUpdateVersionFromServerNewerThanCurrent(version)) {
        OM::Log(OM::LogInfo, "doUpdateCheck") << "No updatehandler, try manual installation";
        emit askUserAboutNewUpdateSignal(version, true);
    } else {
        OM::Log(OM::LogInfo, "doUpdateCheck")
            << "No updatehandler and downloaded version is not newer than current, nothing to do.";
    }
}

bool AutoUpdater::selectUpdateHandler()
{
    if (updateHandler) {
        OM::Log(OM::LogDebug, "selectUpdateHandler") << "Free previous update handler";
        if (auto* object = dynamic_cast<QObject*>(updateHandler.get()))
            object->disconnect(this);
        updateHandler.reset();
    }
    if (lumo2State == StateEnabled) {
        OM::Log(OM::LogInfo, "selectUpdateHandler") << "Use LUMO2 updatehandler";
        updateHandler = seams.handlers(MechanismLumo2, settings, lumo2HttpsDisabled);
        mechanismInUse = MechanismLumo2;
    } else if (legacyState == StateEnabled) {
        OM::Log(OM::LogInfo, "selectUpdateHandler") << "Use legacy updatehandler";
        updateHandler = seams.handlers(MechanismLegacy, settings, lumo2HttpsDisabled);
        mechanismInUse = MechanismLegacy;
    } else {
        mechanismInUse = MechanismUnavailable;
    }
    auto* object = dynamic_cast<QObject*>(updateHandler.get());
    if (!object) {
        updateHandler.reset();
        return false;
    }
    const auto queued = Qt::QueuedConnection;
    connect(object, SIGNAL(updateAvailable()), this, SLOT(onUpdateAvailable()), queued);
    connect(object, SIGNAL(updateDownloaded()), this, SLOT(onUpdateDownloaded()), queued);
    connect(object, SIGNAL(updateCheckFailed(bool)), this, SLOT(onUpdateCheckFailed(bool)), queued);
    connect(object, SIGNAL(updateDownloadFailed(bool)), this, SLOT(onUpdateDownloadFailed(bool)), queued);
    connect(object, SIGNAL(isActiveChanged(bool)), this, SLOT(onIsActiveChanged(bool)), queued);
    return true;
}

void AutoUpdater::onUpdateAvailable()
{
    OM::Log(OM::LogInfo, "onUpdateAvailable");
    if (!updateHandler)
        return;
    const QString version = updateHandler->getUpdateVersionFromDownloadedInfoFile();
    if (isUpdateVersionFromServerNewerThanCurrent(version)) {
        currentUpdateVersion = version;
        doInstallerDownload();
    } else {
        OM::Log(OM::LogInfo, "onUpdateAvailable") << "Already up-to-date, available update is:" << version;
    }
}

void AutoUpdater::doInstallerDownload()
{
    const char* function = "doInstallerDownload";
    const QString stored = QString::fromStdString(settings ? settings->getStringValueOrEmpty(kDownloadedVersionKey) : "");
    if (stored == currentUpdateVersion) {
        const QString path = updateHandler->getFullUpdatePath();
        if (QFileInfo::exists(path)) {
            OM::Log(OM::LogInfo, function) << "Already downloaded, executing";
            if (checkDownloadedFileSignature(path)) {
                emit askUserAboutNewUpdateSignal(currentUpdateVersion, false);
                return;
            }
            OM::Log(OM::LogInfo, function) << "Signature failed";
            increaseUpdateAttemptCounter();
            updateHandler->clearProblematicUpdate(path);
            return;
        }
        if (isMaximumTriesReached(currentUpdateVersion)) {
            OM::Log(OM::LogInfo, function) << "Skip, max attempts reached.";
            emit askUserAboutNewUpdateSignal(currentUpdateVersion, true);
            return;
        }
        OM::Log(OM::LogWarning, function) << "Installer missing, maybe deleted manually by user, download again";
    }
    const bool started = updateHandler->downloadUpdate();
    OM::Log(OM::LogInfo, function) << "Download started:" << yesNo(started);
    if (!started)
        handleFailedUpdate();
}

void AutoUpdater::onUpdateDownloaded()
{
    OM::Log(OM::LogInfo, "onUpdateDownloaded");
    if (!updateHandler)
        return;
    const QString version = updateHandler->getUpdateVersionFromDownloadedInfoFile();
    if (version == currentUpdateVersion)
        installDownloadedUpdateIfAvailable(version, updateHandler->getFullUpdatePath());
    else
        OM::Log(OM::LogError, "onUpdateDownloaded") << "Mismatch of ini version and actual downloaded version";
}

void AutoUpdater::installDownloadedUpdateIfAvailable(const QString& version, const QString& path)
{
    owner->setCurrentlyDownloadedUpdateVersion(version);
    OM::Log(OM::LogInfo, "installDownloadedUpdateIfAvailable")
        << "Downloaded and stored installer " << version << " in " << path;
    if (checkDownloadedFileSignature(path))
        emit askUserAboutNewUpdateSignal(version, false);
    else
        handleFailedUpdate();
}

void AutoUpdater::onUpdateCheckFailed(bool isFatalError)
{
    OM::Log(OM::LogInfo, "onUpdateCheckFailed") << (isFatalError ? "handle error" : "ignore error");
    if (isFatalError)
        handleFailedUpdate();
}

void AutoUpdater::onUpdateDownloadFailed(bool isFatalError)
{
    OM::Log(OM::LogInfo, "onUpdateDownloadFailed") << (isFatalError ? "handle error" : "ignore error");
    if (isFatalError)
        handleFailedUpdate();
}

void AutoUpdater::onIsActiveChanged(bool isActive)
{
    if (updateHandler) {
        OM::Log(OM::LogDebug, "onIsActiveChanged") << "Is checking for update:" << yesNo(isActive);
    } else {
        OM::Log(OM::LogDebug, "onIsActiveChanged") << "No more update handler, report is inactive";
        isActive = false;
    }
    emit updateCheckStateChanged(isActive);
}

void AutoUpdater::handleFailedUpdate()
{
    const int tries = increaseUpdateAttemptCounter();
    OM::Log(OM::LogDebug, "handleFailedUpdate") << "Num tries for current version:" << tries;
    if (tries < maxTries)
        return;
    OM::Log(OM::LogInfo, "handleFailedUpdate") << "Maximum retries reached, try different update mechanism";
    currentUpdateVersion.clear();
    if (mechanismInUse == MechanismLegacy)
        setLegacyUpdatesEnabledState(StateDisabledAfterFailures);
    else if (mechanismInUse == MechanismLumo2)
        setLumo2UpdatesEnabledState(StateDisabledAfterFailures);
    if (selectUpdateHandler())
        return;
    OM::Log(OM::LogWarning, "handleFailedUpdate") << "All automatic mechanism have failed, next attempt is manual update";
}

int AutoUpdater::increaseUpdateAttemptCounter()
{
    const QString key = updateHandler ? updateHandler->getUpdateAttemptsKey(currentUpdateVersion) : QString();
    if (key.isEmpty())
        return 0;
    const int count = settings->getIntValue(key.toStdString(), 0) + 1;
    setUpdateAttemptCounter(key, count);
    return count;
}

bool AutoUpdater::isMaximumTriesReached(const QString& version)
{
    const QString key = updateHandler ? updateHandler->getUpdateAttemptsKey(version) : QString();
    const int count = key.isEmpty() || !settings ? 0 : settings->getIntValue(key.toStdString(), 0);
    OM::Log(OM::LogDebug, "isMaximumTriesReached") << "Current num of attempts:" << count << " for version:" << key;
    return count >= maxTries;
}

void AutoUpdater::setUpdateAttemptCounter(const QString& key, int count)
{
    QString name = key;
    if (name.startsWith(QLatin1String(kAttemptsPrefix)))
        name = name.mid(static_cast<int>(qstrlen(kAttemptsPrefix)));
    OM::Log(OM::LogDebug, "setUpdateAttemptCounter") << "number of tries:" << count << ", for version:" << key;
    if (count > 0)
        OM::Log(count % 3 == 0 ? OM::LogError : OM::LogWarning, "setUpdateAttemptCounter")
            << "setUpdateAttemptCounter, fail count:" << count << ", version:" << name
            << ", lastErr:" << (updateHandler ? updateHandler->getLastError() : 0);
    owner->setUpdateAttemptsPerVersion(name, count);
}

bool AutoUpdater::isUpdateVersionFromServerNewerThanCurrent(const QString& version)
{
    if (version.isEmpty())
        return false;
    const QString current = QString::fromStdString(settings ? settings->getVersion() : std::string());
    OM::Log(OM::LogDebug, "isUpdateVersionFromServerNewerThanCurrent")
        << "Comparing current version '" << current << "' to version from server '" << version << "'";
    if (current == version)
        return false;
    const QStringList mine = current.split(QLatin1Char('.'));
    const QStringList theirs = version.split(QLatin1Char('.'));
    if (mine.size() != theirs.size()) {
        OM::Log(OM::LogError, "isUpdateVersionFromServerNewerThanCurrent")
            << "Wrong version format! My version: " << current << " version from server: " << version.left(50);
        return false;
    }
    for (int i = 0; i < mine.size(); ++i) {
        // A part that is not a number counts as 0.
        const qlonglong a = mine[i].toLongLong();
        const qlonglong b = theirs[i].toLongLong();
        if (a < b)
            return true;
        if (a > b)
            return false;
    }
    return false;
}

QString AutoUpdater::getLatestKnownVersion()
{
    const QString stored = QString::fromStdString(settings ? settings->getStringValueOrEmpty(kDownloadedVersionKey) : "");
    const VersionNumber storedVersion = parsedOrZero(stored);
    if (updateHandler) {
        const QString fromInfo = updateHandler->getUpdateVersionFromDownloadedInfoFile();
        if (!fromInfo.isEmpty() && storedVersion < parsedOrZero(fromInfo))
            return fromInfo;
    }
    return stored;
}

bool AutoUpdater::isNewerUpdateAvailable()
{
    return updateHandler && isUpdateVersionFromServerNewerThanCurrent(getLatestKnownVersion());
}

bool AutoUpdater::isUpdateInstallable()
{
    const char* function = "isUpdateInstallable";
    if (!updateHandler || updateHandler->hasUpdateCheckFailed())
        return false;
    const QString path = updateHandler->getFullUpdatePath();
    if (!QFileInfo::exists(path)) {
        OM::Log(OM::LogDebug, function) << "Update not installable";
        return false;
    }
    if (!checkDownloadedFileSignature(path)) {
        OM::Log(OM::LogWarning, function) << "Update signature check failed";
        return false;
    }
    if (!updateHandler->isOsSupported()) {
        OM::Log(OM::LogWarning, function) << "OS does not support current update";
        return false;
    }
    OM::Log(OM::LogDebug, function) << "Update installable";
    return true;
}

bool AutoUpdater::hasUpdateHandlerFailed()
{
    return !updateHandler || updateHandler->hasUpdateCheckFailed();
}

bool AutoUpdater::hasUpdateServerBeenOutOfReach()
{
    return updateHandler && updateHandler->hasUpdateCheckFailed() && isServerOutOfReachError(updateHandler->getLastError());
}

bool AutoUpdater::isServerOutOfReachError(int code)
{
    switch (code) {
    case OM_ERROR_NETWORK_UNREACHABLE:
    case OM_ERROR_CONNECTION_TIMED_OUT:
    case OM_ERROR_CONNECTION_REFUSED:
    case OM_ERROR_CANNOT_CONNECT:
    case OM_ERROR_UNRESOLVED_HOST:
        return true;
    default:
        return false;
    }
}

bool AutoUpdater::isUpdateHandlerActive()
{
    return updateHandler && updateHandler->isActive();
}

void AutoUpdater::installLatestAvailableUpdate()
{
    OM::Log(OM::LogInfo, "installLatestAvailableUpdate");
    const QString version = getLatestKnownVersion();
    if (isUpdateVersionFromServerNewerThanCurrent(version)) {
        OM::Log(OM::LogInfo, "installLatestAvailableUpdate") << "Try installation";
        // The hand-over names this version to the engine and counts the
        // attempt under it; a process that found the package without a new
        // announcement from its handler has no other record of it.
        currentUpdateVersion = version;
        emit askUserAboutNewUpdateSignal(version, false);
    } else {
        OM::Log(OM::LogInfo, "installLatestAvailableUpdate") << "Downloaded version is not newer than current, nothing to do.";
    }
}

void AutoUpdater::setUpgradeRequired()
{
    upgradeRequired = true;
}

void AutoUpdater::setLumo2UpdatesEnabledState(int state)
{
    proposeState(lumo2State, state, "setLumo2UpdatesEnabledState", true);
}

void AutoUpdater::setLegacyUpdatesEnabledState(int state)
{
    proposeState(legacyState, state, "setLegacyUpdatesEnabledState", false);
}

void AutoUpdater::setLumo2HttpsDisabledState(bool disabled)
{
    if (disabled == lumo2HttpsDisabled)
        return;
    lumo2HttpsDisabled = disabled;
    OM::Log(OM::LogInfo, "setLumo2HttpsDisabledState") << "lumo2 https disabled:" << yesNo(disabled);
}
