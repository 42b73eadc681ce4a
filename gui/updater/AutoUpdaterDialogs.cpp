// The updater's dialogs: the update question, the two error dialogs, and
// the reports of the last installation's result.
#include "gui/updater/AutoUpdater.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELQtStreams.h"
#include "gui/support/VELUrlOpener.h"
#include "gui/updater/IUpdateHandler.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QUrl>

// Each dialog is built, given its texts and buttons, and shown; answers come back through an event
// handler where event kind 0 carries the pressed button's id. The update question is the one with
// shared state: a flag outside the class keeps a second question from opening while one is up. Its
// answer leads to the download page, to executeDownloadedInstaller(), to quitting or to the help
// page. The handlers capture this, so the updater must outlive an open dialog. The installation
// result handlers only report, by tray message or dialog, and start no new attempt.
bool& updateQuestionOnScreen();

namespace {

// Plain integers stand in for the Qt enum values because showTrayMessage() takes its icon as an
// int.
constexpr int kInformation = 1; // QSystemTrayIcon::Information
// Goes to setStyle() in the two dialogs that report a failed installation.
constexpr int kCritical = 3;
constexpr int kTrayMessageUpdateInstalled = 11;

// Qt's translations are QString while VELDialog takes std::string; the conversion yields UTF-8, so
// translated text keeps its non-ASCII characters.
std::string text(const QString& value) { return value.toStdString(); }

} // namespace

QString AutoUpdater::translated(const char* key)
{
    // The context name must match the one in the translation files. Qt returns the key itself when
    // no translation is found, so a missing entry shows up as the raw key and not as an empty
    // text.
    return QCoreApplication::translate("AutoUpdater", key);
}

// Runs the whole question in one call: the flag goes up, the dialog is shown, and the flag comes
// down once show() returns. The code counts on show() lasting as long as the question does. With
// doManualInstallation the first button opens the download page instead of handing over a package.
void AutoUpdater::askUserAboutNewUpdate(QString newVersion, bool doManualInstallation)
{
    // A second request during an open question is dropped, not queued, even if it names another
    // version.
    if (updateQuestionOnScreen())
        return;
    OM::Log(OM::LogDebug, "askUserAboutNewUpdate") << newVersion << "manual:" << doManualInstallation;
    // Must be set before show(), because signals delivered while the dialog is open can call this
    // method again. No path between here and the reset may return early, or later questions would
    // be suppressed.
    updateQuestionOnScreen() = true;
    auto dialog = VELDialog::create();
    // The version replaces the %1 marker in the translated text. The ids 1, 2 and 4 given here are
    // the ones the switch below tests, so both must change together. Button 4 has a label only for
    // a manual installation.
    dialog->setMessageText(text(translated("desktop_message_title_new_update_available")))
        .setInformativeText(text(translated("desktop_message_new_update_available").arg(newVersion)))
        .addButton(1, text(translated("desktop_message_new_update_available_download")))
        .addButton(2, text(translated("desktop_message_new_update_available_not_now")))
        .addButton(4, doManualInstallation ? text(translated("desktop_message_new_update_available_read_more"))
                                           : std::string())
        .setDefaultButton(1)
        // The help button reports without the dialog: it is reached weakly.
        .setEventHandler([this, newVersion, doManualInstallation, weak = std::weak_ptr<VELDialog>(dialog)](
                             std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind != 0)
                return;
            switch (event.button) {
            case 1:
                OM::Log(OM::LogInfo, "askUserAboutNewUpdate") << "User decided to start upgrade now";
                // The system check comes before both ways of updating, so on an unsupported system
                // neither the download page nor the installer is reached. Without a handler the
                // check is skipped and a manual installation can still go on.
                if (updateHandler && !updateHandler->isOsSupported()) {
                    OM::Log(OM::LogInfo, "askUserAboutNewUpdate") << "Current OS version too old";
                    auto tooOld = VELDialog::create();
                    tooOld->setMessageText(text(translated("desktop_message_title_new_update_available")))
                        .setInformativeText(text(translated("desktop_message_new_update_available_old_os")))
                        .addButton(1, text(translated("ok")));
                    tooOld->show();
                } else if (doManualInstallation) {
                    openUpdateDownloadPage();
                } else if (updateHandler) {
                    // The package is checked inside this call, after the user's answer, and the
                    // attempt is counted there too.
                    executeDownloadedInstaller(updateHandler->getFullUpdatePath());
                } else {
                    OM::Log(OM::LogWarning, "askUserAboutNewUpdate") << "No update handler, nothing to install";
                }
                break;
            case 2:
                OM::Log(OM::LogInfo, "askUserAboutNewUpdate") << "User chose not to upgrade now";
                // Declining normally leaves the application running. Once an upgrade is required,
                // declining ends it, because this client is too old to go on.
                if (upgradeRequired) {
                    OM::Log(OM::LogInfo, "askUserAboutNewUpdate") << "Exiting, too old client";
                    owner->quit();
                }
                break;
            case 4:
                OM::Log(OM::LogInfo, "askUserAboutNewUpdate") << "User decided to read about updates";
                VELUrlOpener::open(QUrl(QString::fromLatin1(kUpgradeHelpUrl)), VELUrlOpener::Source::Client);
                // Still on screen: this returns at once, the question is not asked twice.
                askUserAboutNewUpdate(newVersion, doManualInstallation);
                // The help button leaves the box open; reading about it ends the question.
                if (const auto shown = weak.lock())
                    if (QMessageBox* box = shown->messageBox())
                        box->reject();
                break;
            default:
                break;
            }
        });
    dialog->show();
    // Lets the next request ask again, whatever the answer was.
    updateQuestionOnScreen() = false;
}

void AutoUpdater::openUpdateDownloadPage()
{
    // The address is read from the settings at each call and is empty when there are no settings.
    const QString url = QString::fromStdString(settings ? settings->getUpdateDownloadUrl() : std::string());
    OM::Log(OM::LogInfo, "openUpdateDownloadPage");
    VELUrlOpener::open(QUrl(url), VELUrlOpener::Source::UpdateDownloadPage);
}

void AutoUpdater::showUserUpdateSignatureCheckFailedError()
{
    // The translated title carries bold tags, which are stripped so that they don't appear as
    // literal text.
    QString title = translated("desktop_message_title_signature_check_failed");
    title.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    const QString url = QString::fromStdString(settings ? settings->getUpdateDownloadUrl() : std::string());
    auto dialog = VELDialog::create();
    // The download address is appended to the message, so the user can see it without pressing a
    // button. Without settings the message ends after its translated part.
    dialog->setMessageText(text(title))
        .setInformativeText(text(translated("desktop_message_signature_check_failed") + url))
        .addButton(1, text(translated("button_update_now")))
        .addButton(2, text(translated("button_later")))
        .setEventHandler([this](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            // Button 2 and events of other kinds need no action; the package has already been
            // refused by the time this dialog appears.
            if (event.kind == 0 && event.button == 1)
                openUpdateDownloadPage();
        });
    dialog->show();
}

void AutoUpdater::showUserDownloadedInstallerExecuteFailedError()
{
    QString where = QString::fromStdString(settings ? settings->getUpdateDownloadUrl() : std::string());
    // With no download address, the message names the local package path instead, so the user
    // still learns where the update is. If there is no handler either, nothing is appended.
    if (where.isEmpty() && updateHandler)
        where = updateHandler->getFullUpdatePath();
    auto dialog = VELDialog::create();
    dialog->setMessageText(text(translated("desktop_message_title_update_execute_failed")))
        .setInformativeText(text(translated("desktop_message_update_execute_failed") + where))
        .addButton(1, text(translated("ok")));
    dialog->show();
}

void AutoUpdater::handleInstallationCompletedSuccessfully()
{
    OM::Log(OM::LogInfo, "handleInstallationCompletedSuccessfully") << "Update installation completed successfully";
    // The tray message asks for 10000 ms, that is ten seconds, and needs no answer, unlike the
    // dialogs used for the other results.
    owner->showTrayMessage(kTrayMessageUpdateInstalled, translated("desktop_update_installation_completed_title"),
                           translated("desktop_update_installation_completed_text"), kInformation, 10000);
}

void AutoUpdater::handleInstallationErrorDetectedRebootRequiredToComplete()
{
    OM::Log(OM::LogError, "handleInstallationErrorDetectedRebootRequiredToComplete")
        << "Installation Error: reboot required to complete";
    auto dialog = VELDialog::create();
    // The title is the one for a completed installation: the update is in place and only the
    // restart is outstanding, which the text below it explains.
    dialog->setMessageText(text(translated("desktop_update_installation_completed_title")))
        .setInformativeText(text(translated("desktop_update_installation_completed_reboot_required_text")))
        .addButton(1, text(translated("action_quit")))
        .setEventHandler([this](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            // Only the quit button ends the application; an event of another kind leaves it
            // running.
            if (event.kind == 0 && event.button == 1) {
                OM::Log(OM::LogInfo, "handleInstallationErrorDetectedRebootRequiredToComplete")
                    << "Quit from app due reboot required";
                owner->quit();
            }
        });
    dialog->show();
}

// Unlike the case above, the update was not installed, so the failure title and critical style are
// used and the only button acknowledges the message without quitting.
void AutoUpdater::handleInstallationErrorCannotContinueBeforeReboot()
{
    OM::Log(OM::LogError, "handleInstallationErrorCannotContinueBeforeReboot")
        << "Installation Error: reboot required before can install";
    auto dialog = VELDialog::create();
    dialog->setMessageText(text(translated("desktop_update_installation_failed_title")))
        .setInformativeText(text(translated("desktop_update_installation_failed_reboot_required_text")))
        .addButton(1, text(translated("ok")))
        .setStyle(kCritical);
    dialog->show();
}

void AutoUpdater::handleInstallationErrorGeneric(int errorCode)
{
    // The error code goes to the log only; the dialog shows the same general text for every code.
    OM::Log(OM::LogError, "handleInstallationErrorGeneric") << "Installation Error: generic failure:" << errorCode;
    auto dialog = VELDialog::create();
    dialog->setMessageText(text(translated("desktop_update_installation_failed_title")))
        .setInformativeText(text(translated("desktop_update_installation_failed_generic_error_text")))
        .addButton(1, text(translated("ok")))
        .setStyle(kCritical);
    dialog->show();
}
