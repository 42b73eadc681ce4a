/*
 * Remembers one hand-over in a QSettings store and later matches it with a result in the settings.
 * recordHandOver writes the id and start time; checkLatestInstallationResult lets the clock delay
 * doCheckInstallationResult, which looks the result up by that id and emits one signal. The two
 * keys below join both halves, and a record stays until its result is found or the next hand-over
 * overwrites it. setStore must come first, as without a store nothing is checked.
 */
#include "gui/updater/InstallationResultHandler.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/updater/UpdaterClock.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

constexpr const char* kIdKey = "LatestInstallId";
constexpr const char* kStartKey = "LatestInstallationStartTime";

} // namespace

void InstallationResultHandler::setStore(std::shared_ptr<QSettings> newStore, SettingsManager* newSettings,
                                         std::shared_ptr<UpdaterClock> newClock)
{
    store = std::move(newStore);
    settings = newSettings;
    clock = std::move(newClock);
}

void InstallationResultHandler::checkLatestInstallationResult()
{
    OM::Log(OM::LogDebug, "checkLatestInstallationResult");
    if (store && clock)
        clock->singleShot(kCheckDelayMs, this, [this] { doCheckInstallationResult(); });
}

void InstallationResultHandler::doCheckInstallationResult()
{
    const char* function = "doCheckInstallationResult";
    if (!store || !settings)
        return;
    OM::Log(OM::LogDebug, function) << "Doing delayed installation result check";
    const QString id = store->value(kIdKey).toString();
    if (id.isEmpty())
        return;
    OM::Log(OM::LogDebug, function) << "Searching for results for installation id:" << id.toStdString();
    // A missing or non-numeric start time reads as 0 and ends the check, so an id alone is not
    // enough.
    const uint startTime = store->value(kStartKey, 0).toUInt();
    if (startTime == 0)
        return;
    OM::Log(OM::LogDebug, function) << "Latest installation started at:" << startTime;
    int32_t code = 0;
    int32_t time = 0;
    // Both keys stay when there is no result yet, so a later call looks for the same id again.
    if (!settings->getInstallationResult(id.toStdString(), code, time)) {
        OM::Log(OM::LogDebug, function) << "Didn't find installation result";
        return;
    }
    OM::Log(OM::LogDebug, function) << "Found installation result:" << code << ", occured at:" << time;
    // Removed and synced before the signal goes out, so a receiver that calls this slot again
    // finds no id.
    store->remove(kIdKey);
    store->remove(kStartKey);
    store->sync();
    const qint64 now = clock ? clock->nowSeconds() : 0;
    // The cast reads the stored time as unsigned, which keeps the age right for times after
    // January 2038.
    OM::Log(OM::LogDebug, function) << "Result is " << (now - static_cast<uint32_t>(time)) << " secs old";
    if (code == 0)
        emit installationCompletedSuccessfully();
    else
        emit installationErrorGeneric(code);
}

bool InstallationResultHandler::recordHandOver(QSettings& store, const QString& packagePath, qint64 nowSeconds)
{
    QFile package(packagePath);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The package is read to its end before the store is touched, so a failure here leaves an
    // earlier record as it was.
    if (!package.open(QIODevice::ReadOnly) || !digest.addData(&package)) {
        OM::Log(OM::LogError, "recordHandOver") << "Cannot read installer:" << packagePath.toStdString();
        return false;
    }
    store.setValue(kIdKey, QString::fromLatin1(digest.result().toHex()));
    store.setValue(kStartKey, static_cast<uint>(nowSeconds));
    store.sync();
    // False here means the store reported an error, although the package itself was read.
    return store.status() == QSettings::NoError;
}
