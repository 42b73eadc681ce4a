// The updater's package steps: the checks of a downloaded package, its
// hand-over to the engine and the recovery installation after a failed one.
#include "gui/updater/AutoUpdater.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELQtStreams.h"
#include "gui/updater/IUpdateHandler.h"
#include "gui/updater/UpdatePackageChecker.h"
#include "gui/updater/VersionNumber.h"
#include "platform/installer/UpdateArchive.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

// The administrator's answer is part of the run.
constexpr std::chrono::minutes kRecoveryLimit{3};
constexpr int kRecoveryDialogStyle = 3; // critical

// Guards the two test overrides below, which are process-wide because the recovery is static and
// has no updater object to hold them.
std::mutex testMutex;
AutoUpdater::Installer testInstaller;
std::string testElevationTool;

// The one place that composes the path of the extracted package. The normal hand-over and the
// recovery both use it, so the recovery finds what the last extraction left behind.
std::string installerPath()
{
    return AutoUpdater::getUpdateExtractionDir().toStdString() + "/" + OM::kUpdatePackageName;
}

} // namespace

QString AutoUpdater::getUpdateExtractionDir()
{
    // With a credentials path of /home/u/app this gives /home/u/app/update/extracted. The path is
    // made absolute because it is passed on to other processes, whose working directory may
    // differ.
    return QDir(QString::fromStdString(SettingsManager::credentialsPath() + "/update")).absolutePath()
           + QStringLiteral("/extracted");
}

std::shared_ptr<QSettings> AutoUpdater::userStore()
{
    return std::make_shared<QSettings>(QSettings::UserScope, QString::fromStdString(getSdkCompanyName()),
                                       QString::fromStdString(getSdkProductName()));
}

// Works in three steps: the file must exist, the package must unpack, and the unpacked package
// must verify. Only a failure of the last step tells the user; the first two are just logged. On
// success the unpacked package stays in the extraction directory for the caller.
bool AutoUpdater::checkDownloadedFileSignature(const QString& path)
{
    const char* function = "checkDownloadedFileSignature";
    if (!QFileInfo::exists(path)) {
        OM::Log(OM::LogWarning, function) << "Downloaded installer does not exist in " << path;
        return false;
    }
    UpdatePackageChecker checker;
    const std::string installer = checker.extract(path.toStdString(), getUpdateExtractionDir().toStdString());
    if (installer.empty()) {
        OM::Log(OM::LogError, function) << "Failed to extract update";
        return false;
    }
    // Verification covers the extracted package, since that is the file to be installed, not the
    // downloaded archive around it.
    if (checker.verifyPkg(installer, getUpdatePkgAppleId()))
        return true;
    OM::Log(OM::LogError, function) << "pkg installer is not valid update package";
    emit showUserUpdateSignatureCheckFailedErrorSignal();
    return false;
}

void AutoUpdater::executeDownloadedInstaller(const QString& path)
{
    OM::Log(OM::LogInfo, "executeDownloadedInstaller");
    // Every hand-over counts, so a package that keeps failing to install
    // reaches the limit of attempts.
    increaseUpdateAttemptCounter();
    if (!checkDownloadedFileSignature(path)) {
        // Runs for any failed check, including a missing file or a failed extraction, so the
        // handler can drop the package.
        if (updateHandler)
            updateHandler->clearProblematicUpdate(path);
        return;
    }
    // The engine gets the extracted package, not the downloaded path that came in as the argument.
    const QString installer = QString::fromStdString(installerPath());
    // Recorded before the engine is triggered, so the record exists by the time the installation
    // can begin. Without a store the hand-over still takes place, just unrecorded.
    if (seams.resultStore)
        InstallationResultHandler::recordHandOver(*seams.resultStore, installer, seams.clock->nowSeconds());
    owner->triggerDaemonToInstallUpgrade(installer, currentUpdateVersion);
}

std::vector<std::string> AutoUpdater::recoveryArguments(const std::string& installer)
{
    // The order matters: the elevation tool takes the first element as the program to run and the
    // rest as its arguments. Each path is an element of its own, so spaces in it need no quoting.
    return {OmPaths::join(OmPaths::privilegedHelperToolsFolder(), getHelperToolName()), "--apply-update", installer};
}

void AutoUpdater::setRecoveryElevationToolForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(testMutex);
    // An empty path brings back the pkexec entry of the system tools table.
    testElevationTool = path;
}

void AutoUpdater::setInstallerForTesting(Installer installer)
{
    std::lock_guard<std::mutex> lock(testMutex);
    // An empty function switches back to the real recovery.
    testInstaller = std::move(installer);
}

// Returns true only if the user agreed and the elevated tool finished with success. A refusal, a
// version mismatch, a package that doesn't verify and a failed run all give false.
bool AutoUpdater::tryInstallLastDownloadedUpdate(const QString& failedVersion)
{
    const char* function = "tryInstallLastDownloadedUpdate";
    if (failedVersion.isEmpty())
        return false;
    Installer installer;
    std::string elevation;
    {
        std::lock_guard<std::mutex> lock(testMutex);
        installer = testInstaller;
        elevation = testElevationTool.empty() ? OM::systemTools().pkexec : testElevationTool;
    }
    if (installer)
        return installer(failedVersion.toStdString());
    OM::Log(OM::LogInfo, function) << "Checking if pkg can be installed manually, version:" << failedVersion;
    VersionNumber failed;
    VersionNumber running;
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    // The tests run left to right, so settings is known to be non-null before its version is read.
    // Parsed versions are compared, not strings; if 5.1 failed while 5.0 is running, the recovery
    // stops here. A version that doesn't parse stops it too.
    if (!parseVersion(failedVersion.toStdString(), failed) || !settings
        || !parseVersion(settings->getVersion(), running) || !(failed == running)) {
        OM::Log(OM::LogInfo, function) << "Current version is different than failed version, ignore";
        return false;
    }
    const std::string package = installerPath();
    // Nothing is unpacked here. The package has been on disk since an earlier run, so it is
    // verified again before the user is offered it.
    if (!UpdatePackageChecker().verifyPkg(package, getUpdatePkgAppleId())) {
        OM::Log(OM::LogWarning, function) << "Cannot verify pkg signature of recovery pkg";
        return false;
    }
    const auto tr = [](const char* key) { return QCoreApplication::translate("AutoUpdater", key).toStdString(); };
    // The handler captures this variable and the other locals by reference, so it must not run
    // after this function has returned.
    bool started = false;
    auto dialog = VELDialog::create();
    dialog->setMessageText(tr("desktop_error_title_fatal_error"))
        .setInformativeText(tr("desktop_error_reinstall"))
        .addButton(1, tr("desktop_message_new_update_available_download"))
        .addButton(2, tr("action_quit"))
        .setDefaultButton(1)
        .setStyle(kRecoveryDialogStyle)
        .setEventHandler([&](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind != 0)
                return;
            // Quitting is not done here: started stays false and the caller decides what follows.
            if (event.button == 2) {
                OM::Log(OM::LogInfo, function) << "User chose not to try recovery installation";
                return;
            }
            if (event.button != 1)
                return;
            OM::Log(OM::LogInfo, function) << "User decided to try recovery installation";
            // An argument vector: no shell ever parses the paths.
            const OM::ToolResult ran = OM::runTool(elevation, recoveryArguments(package), {}, kRecoveryLimit,
                                                   OmPaths::installationEnvironment());
            OM::Log(OM::LogInfo, function) << ran.output;
            if (ran.ok())
                started = true;
            else
                OM::Log(OM::LogError, function)
                    << "Failed to recovery install pkg, exitcode:" << ran.exitCode << ", op:" << ran.output;
        });
    // The result is read right after this call, so show() has to return only once the answer has
    // been handled, including the tool run.
    dialog->show();
    return started;
}
