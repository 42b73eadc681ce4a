// Error and message dialogs: the SDK's public errors (with their rate
// limits), the queue of engine errors shown one after the other, the alerts
// of the engine-service restart, the netsh error, the conflicting VPN, the
// captive portal and the system configuration, and the backend's messages.
//
// Everything runs on the GUI thread; the modal boxes run nested event loops,
// so errors queued meanwhile wait in errorQueue until the open one closes.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/updater/AutoUpdater.h"
#include "gui/restart/ServiceStateController.h"
#include "gui/shell/CustomizationManager.h"
#include "gui/shell/DialogLook.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELQtStreams.h"
#include "gui/support/VELUrlOpener.h"
#include "sdk/OmVpn.h"
#include "sdk/OmVpnEventValues.h"
#include "sdk/OmVpnPrivate.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickWindow>
#include <QTextStream>

#include <memory>

using controllerlog::yesNo;

#ifndef OMVPN_NETSH_HELP_ARTICLE_URL
// A build can define its own address beforehand, and this one is then skipped.
#define OMVPN_NETSH_HELP_ARTICLE_URL "https://help.ombrix.example/tavelo/vpn-initialization"
#endif

namespace {

// The limits are whole seconds and are compared in two ways. 60 and 600 are tested with "less
// than", 59 and 299 with "at most", so repeats pass from 60, 600, 60 and 300 seconds on. Changing
// a value or a comparison alone moves the limit by a second.
constexpr qint64 kGenericErrorIntervalS = 60;
constexpr qint64 kConnectionErrorIntervalS = 59;
constexpr qint64 kServerConfigErrorIntervalS = 299;
constexpr qint64 kBackendMessageIntervalS = 600;

// VELDialog takes std::string where the message boxes take QString, hence two helpers over the
// same translation context. A key without a translation comes back as the key itself.
std::string dialogText(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key).toStdString();
}

QString dialogTr(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key);
}

// The tags work without further setup because QMessageBox detects rich text by default.
QString boldTitle(const char* key)
{
    return QStringLiteral("<b>") + dialogTr(key) + QStringLiteral("</b>");
}

// A box without a parent with its relabelled standard buttons and its
// default one.
struct BoxButton {
    // This value is what exec() returns, so it decides what showMessageBox does with the answer,
    // whatever the label says. The label is a translation key.
    QMessageBox::StandardButton button;
    const char* label;
};

// The caller owns the result; showMessageBox and handleNetshError put it in a unique_ptr. The
// default button has to be one of the listed buttons, since it may also serve as the escape
// button.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text, const QString& informative,
                     std::initializer_list<BoxButton> buttons, QMessageBox::StandardButton defaultButton)
{
    auto* box = new QMessageBox();
    box->setIcon(icon);
    box->setText(text);
    if (!informative.isEmpty())
        box->setInformativeText(informative);
    for (const BoxButton& b : buttons) {
        box->addButton(b.button);
        // The button exists only after addButton, and it comes with the platform's standard text,
        // which is replaced here.
        box->button(b.button)->setText(dialogTr(b.label));
    }
    box->setDefaultButton(defaultButton);
    // Escape gives the answer that does nothing ("cancel" or "ok" of a
    // notice), else the default answer.
    QAbstractButton* cancelling = box->button(QMessageBox::Ignore);
    // Save with Ignore escapes to Ignore, and Ok with Cancel to Cancel. Ok with SaveAll has
    // neither, so Escape there gives the default Ok, which quits the application in
    // showMessageBox.
    if (!cancelling)
        cancelling = box->button(QMessageBox::Cancel);
    box->setEscapeButton(cancelling ? cancelling : box->button(defaultButton));
    return box;
}

// Replaces an unset time by a moment just after the start of 1970. secsTo gives 0 for an invalid
// time, which would look like an error shown this very second and suppress the first one.
QDateTime timeOrEpochStart(const QDateTime& time)
{
    return (time.isValid() && !time.isNull()) ? time : QDateTime::fromMSecsSinceEpoch(111);
}

} // namespace

// Replaces the time source used for the rate limits and the pulse event. An empty function brings
// the system clock back.
void PvpnGui::setClock(Clock newClock)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    clock = std::move(newClock);
}

qint64 PvpnGui::currentMSecsSinceEpoch() const
{
    Clock now;
    {
        // The function is copied out and called without the lock, so a slow clock, or one that
        // calls setClock, does not block on it.
        std::lock_guard<std::mutex> lock(clockMutex);
        now = clock;
    }
    return now ? now() : QDateTime::currentMSecsSinceEpoch();
}

// The path is filled in whatever the answer, so the caller can log it. A symbolic link in its
// place does not count as installed.
bool PvpnGui::isApplicationInstalled(QString& path)
{
    path = QString::fromStdString(getApplicationBundlePath());
    const QFileInfo folder(path);
    return folder.exists() && folder.isDir() && !folder.isSymLink();
}

// exit() only tells the event loop to end with code 1 and then returns, so callers must return
// themselves. Setting quittingApp first lets pending work, such as the captive portal retry, see
// that it should stop.
void PvpnGui::quitNow(const char* logName)
{
    OM::Log(OM::LogInfo, logName) << "quitting app";
    quittingApp = true;
    // Puts Qt's default message handler back for the time of the shutdown.
    qInstallMessageHandler(nullptr);
    QCoreApplication::exit(1);
}

// The flag is set at once, but quit runs from the event loop a moment later, so the calling dialog
// code can unwind first.
void PvpnGui::quitAsync()
{
    OM::Log(OM::LogInfo, "quitAsync") << "quitting app async";
    quittingApp = true;
    QTimer::singleShot(1, this, &PvpnGui::quit);
}

// Takes ownership of the box and blocks until it is answered. Ok quits, Save sends the logs,
// SaveAll does both, and these return false; other answers return true, which lets notifyError go
// on with its queue. A box whose Ok should not quit must use another button value.
bool PvpnGui::showMessageBox(QMessageBox* box)
{
    std::unique_ptr<QMessageBox> owned(box);
    dialoglook::keepMinimumWidth(*box);
    VELDialog::offerToAnswerHook(*box);
    const int result = box->exec();
    switch (result) {
    case QMessageBox::Ok:
        quitAsync();
        return false;
    case QMessageBox::Save:
        sendLogs();
        return false;
    case QMessageBox::SaveAll:
        sendLogs();
        quitAsync();
        return false;
    default:
        return true;
    }
}

// Turns an SDK error code into a dialog. Codes 3 and 7 have dialogs of their own and return early;
// the others build a box and share the end of the method. Unknown codes show nothing.
void PvpnGui::handleVpnErrorOccurred(QVariant error)
{
    const int code = error.toInt();
    QString path;
    // If the application's folder is gone, for example after an uninstall, the error is not shown
    // and the application ends.
    if (!isApplicationInstalled(path)) {
        OM::Log(OM::LogWarning, "handleVpnErrorOccurred")
            << "Application not installed, skipping error" << path << code << "and exiting.";
        quitNow("handleVpnErrorOccurred");
        return;
    }
    OM::Log(OM::LogDebug, "handleVpnErrorOccurred") << "error:" << code;
    // Taken from the replaceable clock, so the limits below follow setClock.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(currentMSecsSinceEpoch());
    QMessageBox* box = nullptr;
    switch (code) {
    case 1:
        lastGenericErrorTime = timeOrEpochStart(lastGenericErrorTime);
        // The absolute value keeps the error visible after the clock is turned back: an hour back
        // gives -3600, which would otherwise stay below 60 until the clock caught up.
        if (qAbs(lastGenericErrorTime.secsTo(now)) < kGenericErrorIntervalS)
            return;
        // Stored for errors that are shown, not for suppressed ones, so repeats do not extend the
        // wait: of errors at 0, 50 and 61 seconds, the first and the last appear.
        lastGenericErrorTime = now;
        box = makeBox(QMessageBox::Critical, boldTitle("desktop_error_title_error"), dialogTr("desktop_error_unknown_error"),
                      {{QMessageBox::Save, "desktop_error_send_report"}, {QMessageBox::Ignore, "cancel"}},
                      QMessageBox::Ignore);
        break;
    case 2:
        OM::Log(OM::LogInfo, "handleVpnErrorOccurred") << "VPN connection failed";
        // An invalid time means that this error has not been shown yet, so the first one passes.
        if (lastConnectionErrorTime.isValid() && !lastConnectionErrorTime.isNull()
            && lastConnectionErrorTime.secsTo(now) <= kConnectionErrorIntervalS) {
            OM::Log(OM::LogDebug, "handleVpnErrorOccurred") << "Too frequent connection error";
            return;
        }
        lastConnectionErrorTime = now;
        box = makeBox(QMessageBox::Warning, boldTitle("error_ios_no_internet_title"), dialogTr("error_ios_no_internet"),
                      {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore);
        break;
    case 3:
        showRestartServiceDialog();
        return;
    case 4:
        box = makeBox(QMessageBox::Warning, boldTitle("desktop_error_title_no_location"),
                      dialogTr("desktop_error_message_no_location"), {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore);
        break;
    // Both answers end the application; the second sends the logs first.
    case 5:
        box = makeBox(QMessageBox::Critical, boldTitle("desktop_error_title_fatal_error"), dialogTr("desktop_error_reinstall"),
                      {{QMessageBox::Ok, "ok"}, {QMessageBox::SaveAll, "desktop_error_send_report"}}, QMessageBox::Ok);
        break;
    case 6: {
        const QDateTime nowUtc = now.toUTC();
        if (!lastServerConfigErrorTime.isNull()
            && qAbs(lastServerConfigErrorTime.secsTo(nowUtc)) <= kServerConfigErrorIntervalS) {
            OM::Log(OM::LogDebug, "handleVpnErrorOccurred")
                << "Ignore SecureCommunicationWithServerFailed error due frequency";
            return;
        }
        lastServerConfigErrorTime = nowUtc;
        box = makeBox(QMessageBox::Warning, boldTitle("error_dialog_generic_title"),
                      dialogTr("error_server_config_download_failed"), {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore);
        break;
    }
    case 7:
        handleSystemConfigurationChangedError();
        return;
    default:
        return;
    }
    // Done before the modal box opens, because the call below returns only after the answer.
    bringWindowToForeground();
    showMessageBox(box);
}

// Gives the address ready to be placed in a quoted link, or an empty string if it cannot be used;
// notifyError then shows the word without a link.
QString PvpnGui::communityLinkForRichText() const
{
    // The address comes from a downloaded file: only an https address goes
    // into the link, with its text escaped, so it cannot add markup or run
    // another scheme's handler.
    const QString address = customizationManager ? customizationManager->getCommunityUrl() : QString();
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        OM::Log(OM::LogWarning, "notifyError") << "Community address not used for a link:" << address;
        return QString();
    }
    // The link quotes its address with apostrophes, which HTML escaping
    // leaves alone: they are percent-encoded like the rest of the address.
    QString encoded = url.toString(QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('\''), QLatin1String("%27"));
    // HTML escaping comes last, so that ampersands between query fields reach the rich text parser
    // as entities and the percent encoding before it is not disturbed.
    return encoded.toHtmlEscaped();
}

// Shows one engine error. The error is expected to be at the front of errorQueue and stays there
// while its dialog is open. Once it is dealt with, pop removes it and calls this method for the
// next, so a queue of three nests three calls deep.
void PvpnGui::notifyError(PvpnError error)
{
    OM::Log(OM::LogWarning, "notifyError") << error;
    auto pop = [this] {
        // The queue is tested before the removal, since removeFirst must not be called on an empty
        // list, and again after it, to end the chain.
        if (!errorQueue.isEmpty())
            errorQueue.removeFirst();
        if (!errorQueue.isEmpty())
            notifyError(errorQueue.first());
    };
    QMessageBox* box = nullptr;
    switch (error) {
    case 104:
        // Blocks until the offer is answered, so the next queued error appears afterwards and not
        // on top of it.
        showRestartServiceDialog();
        pop();
        return;
    case 113:
        OM::Log(OM::LogError, "notifyError") << "netsh error occurred";
        handleNetshError();
        pop();
        return;
    case 114:
        box = makeBox(QMessageBox::Warning, boldTitle("desktop_no_default_email_error_title"),
                      dialogTr("desktop_no_default_email_error_text"), {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore);
        break;
    case 115:
        box = makeBox(QMessageBox::Critical, boldTitle("desktop_no_default_email_error_title"),
                      dialogTr("desktop_error_unknown_error"), {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore);
        break;
    case 123: {
        OM::Log(OM::LogError, "notifyError") << "OpenVPN statechange error";
        const QString link = communityLinkForRichText();
        QString contact = dialogTr("contact_support");
        // The placeholder in the translated sentence becomes a link, or plain text without a
        // usable address. The word is escaped in both cases because the box is set to rich text.
        contact.replace(QStringLiteral("%1"), link.isEmpty() ? dialogTr("support").toHtmlEscaped()
                                                             : QStringLiteral("<a href='") + link + QStringLiteral("'>")
                                                                   + dialogTr("support").toHtmlEscaped() + QStringLiteral("</a>"));
        box = makeBox(QMessageBox::Critical,
                      boldTitle("desktop_error_title_vpn_initialization") + QStringLiteral("<br/><br/>")
                          + dialogTr("desktop_error_unknown_error") + QStringLiteral("<br/><br/>") + contact,
                      QString(), {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore);
        box->setTextFormat(Qt::RichText);
        break;
    }
    case 124:
        OM::Log(OM::LogError, "notifyError") << "OpenVPN driver disabled error";
        // The one button is Ok, which quits. showMessageBox then returns false and the remaining
        // errors are left in the queue.
        box = makeBox(QMessageBox::Critical, boldTitle("desktop_error_title_driver_installation_error"),
                      dialogTr("desktop_error_driver_installation_error"), {{QMessageBox::Ok, "ok"}}, QMessageBox::Ok);
        break;
    case 138:
        OM::Log(OM::LogWarning, "notifyError") << "Auto-connect ignored due conflicting product having auto-connect enabled";
        // The conflict is checked again here because the error may have waited in the queue; if
        // the other VPN is no longer active, the error is dropped with a log line.
        if (OmVpnSDK::OmVpn::instance()->isConflictingVpnAppActive()) {
            OM::Log(OM::LogError, "notifyError") << "Conflicting VPN auto-connect is active, don't allow connecting";
            showConflictingVpnActiveDialog();
        }
        pop();
        return;
    // An unknown error is removed as well, or it would hold up the errors behind it.
    default:
        pop();
        return;
    }
    // A false result here comes from an Ok button, so the application is quitting and no further
    // dialog is opened.
    if (showMessageBox(box))
        pop();
}

// The SDK reports error 3 once the engine stayed out of reach (it connects
// again on its own after a loss), or the start-up could not reach it.
void PvpnGui::showRestartServiceDialog()
{
    OM::Log(OM::LogInfo, "showRestartServiceDialog") << "show restart service dialog";
    // The dialog runs a nested event loop in which the same error can arrive again; the pointer
    // set below marks the offer as open.
    if (restartServiceOffer) {
        OM::Log(OM::LogInfo, "showRestartServiceDialog") << "The offer is open already";
        return;
    }
    bringWindowToForeground();
    // The window behind says the same until the engine reports a state.
    setRootProperty("pServiceUnreachable", true);
    // The handler writes to this local by reference, which works because show() returns only when
    // the dialog is done. It stays 0 if no button press was reported.
    int pressed = 0;
    auto dialog = VELDialog::create();
    dialog->setMessageText(dialogText("desktop_error_title_service_unreachable"))
        .setInformativeText(dialogText("desktop_error_service_restart_needed"))
        .setStyle(3)
        .addButton(1, dialogText("desktop_error_restart_service"))
        .addButton(2, dialogText("close"))
        .setDefaultButton(2)
        .setEventHandler([&pressed](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind == 0)
                pressed = event.button;
        });
    // Published before show(), so that withdrawRestartServiceOffer can reach the dialog from the
    // nested loop. It is reset right after, or a later error would find the offer still open.
    restartServiceOffer = dialog;
    dialog->show();
    restartServiceOffer.reset();
    if (pressed == 1) {
        OM::Log(OM::LogInfo, "showRestartServiceDialog") << "'restart service' pressed, try recovery";
        // Without a requester no restart can be asked for, so this is handled as a failed restart,
        // which ends the application.
        if (!restartRequester) {
            handleServiceRestartFailure();
            return;
        }
        // Refused while an earlier restart is under way: that one goes on
        // and ends as it ends.
        if (!restartRequester())
            OM::Log(OM::LogInfo, "showRestartServiceDialog") << "A restart is under way already";
        return;
    }
    // With a window the application goes on: the SDK keeps trying to reach
    // the engine and the window shows its state once it is back. Without
    // one (the start-up never reached the engine) there is nothing to go on
    // with.
    if (window) {
        OM::Log(OM::LogInfo, "showRestartServiceDialog") << "'close' pressed";
        return;
    }
    OM::Log(OM::LogInfo, "showRestartServiceDialog") << "'close' pressed, quit the app";
    quitAsync();
}

// Called while showRestartServiceDialog waits inside show(). It only dismisses the dialog; the
// pointer is left for that method to reset. With no offer open it does nothing.
void PvpnGui::withdrawRestartServiceOffer()
{
    if (!restartServiceOffer)
        return;
    OM::Log(OM::LogInfo, "withdrawRestartServiceOffer") << "The engine is back, restart offer withdrawn";
    restartServiceOffer->dismiss(window);
}

// The requester returns false when it refuses, which the dialog takes as a restart already in
// progress.
void PvpnGui::setRestartRequester(RestartRequester requester)
{
    restartRequester = std::move(requester);
}

// The notice has one button and its answer is not read: once it is closed, the application quits
// with exit code 1.
void PvpnGui::handleServiceRestartFailure()
{
    OM::Log(OM::LogError, "handleServiceRestartFailure") << "Service restart failed";
    auto dialog = VELDialog::create();
    dialog->setMessageText(dialogText("desktop_error_title_error"))
        .setInformativeText(dialogText("error_no_credentials"))
        .setStyle(3)
        .addButton(1, dialogText("ok"));
    dialog->show();
    OM::Log(OM::LogInfo, "handleServiceRestartFailure") << "Quit the app due service restart failure";
    quitNow("handleServiceRestartFailure");
}

// Runs the box itself instead of using showMessageBox, because Ok there quits the application
// while here it opens the help article. Escape gives Cancel, so it does not open the browser.
void PvpnGui::handleNetshError()
{
    auto* box = makeBox(QMessageBox::Critical,
                        boldTitle("desktop_error_title_vpn_initialization") + QStringLiteral("<br/><br/>")
                            + dialogTr("desktop_error_message_vpn_initialization_generic_netsh"),
                        QString(),
                        {{QMessageBox::Ok, "desktop_error_dialog_show_support_article_button"},
                         {QMessageBox::Cancel, "cancel"}},
                        QMessageBox::Ok);
    // From here on the box is freed on leaving the method.
    std::unique_ptr<QMessageBox> owned(box);
    box->setTextFormat(Qt::RichText);
    dialoglook::keepMinimumWidth(*box);
    VELDialog::offerToAnswerHook(*box);
    const int result = box->exec();
    OM::Log(OM::LogDebug, "handleNetshError") << "msgbox exec ret:" << result;
    if (result == QMessageBox::Ok) {
        OM::Log(OM::LogInfo, "handleNetshError") << "show netsh error article";
        VELUrlOpener::open(QUrl(QStringLiteral(OMVPN_NETSH_HELP_ARTICLE_URL)), VELUrlOpener::Source::Client);
    } else {
        OM::Log(OM::LogInfo, "handleNetshError") << "ignored netsh error";
    }
}

void PvpnGui::showConflictingVpnActiveDialog()
{
    OM::Log(OM::LogInfo, "showConflictingVpnActiveDialog");
    // The window is raised for the first such conflict; later ones update the dialog in the window
    // without pulling it to the front again.
    if (!conflictingVpnWindowRaised) {
        conflictingVpnWindowRaised = true;
        bringWindowToForeground();
    }
    invokeRoot("showConflictingVpnActiveDialog", {resolveConflictingVpnProductName()});
}

// Reads the other product's name from its ini file for the dialog text. A fixed name is returned
// if the settings, the file or a usable value cannot be had, so the dialog has a name to show.
QString PvpnGui::resolveConflictingVpnProductName()
{
    const QString fallback = QStringLiteral("Ombrix");
    if (!settings)
        return fallback;
    const QString path = QString::fromStdString(settings->getConflictingAppIniFilePath());
    const QString valueName = QString::fromStdString(settings->getConflictingAppIniValueName());
    OM::Log(OM::LogDebug, "resolveConflictingVpnProductName")
        << "Reading product name from:" << path << " , val:" << valueName;
    if (!QFileInfo::exists(path)) {
        OM::Log(OM::LogWarning, "resolveConflictingVpnProductName") << "File does not exist at ini path:" << path;
        return fallback;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        OM::Log(OM::LogWarning, "resolveConflictingVpnProductName") << "Could not open ini file:" << path;
        return fallback;
    }
    // Lines are matched by their start, case-sensitively, and sections are not looked at. For a
    // value called Name, "Name= Foo " gives "Foo", while "Name =Foo" does not match.
    const QString prefix = valueName + QLatin1Char('=');
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.startsWith(prefix))
            continue;
        const QString name = line.mid(prefix.size()).trimmed();
        // An empty value does not end the search; a later line with the same name can still supply
        // one.
        if (!name.isEmpty()) {
            OM::Log(OM::LogDebug, "resolveConflictingVpnProductName") << "Conflicting product name is:" << name;
            return name;
        }
    }
    OM::Log(OM::LogWarning, "resolveConflictingVpnProductName") << "Could not find product name";
    return fallback;
}

// Without settings the dialog counts as enabled. It is shown without blocking, so
// captivePortalDialog keeps it alive and also stops a second one while it is set.
void PvpnGui::handleCaptivePortalDetected()
{
    if (settings && !settings->isCaptivePortalDialogEnabled()) {
        OM::Log(OM::LogInfo, "handleCaptivePortalDetected") << "Captive portal dialog disabled";
        return;
    }
    if (captivePortalDialog) {
        OM::Log(OM::LogInfo, "handleCaptivePortalDetected") << "Captive portal dialog already shown";
        return;
    }
    OM::Log(OM::LogInfo, "handleCaptivePortalDetected") << "Showing captive portal dialog";
    // Read now and copied into the handler, so the page opened later is the one that was
    // configured when the portal was detected.
    const QUrl loginUrl(QString::fromStdString(settings ? settings->getCaptivePortalLoginUrl() : std::string()));
    bringWindowToForeground();

    captivePortalDialog = VELDialog::create();
    // The dialog can report after the controller is gone, so the handler holds a guarded pointer
    // and checks it before touching members.
    QPointer<PvpnGui> self(this);
    captivePortalDialog->setMessageText(dialogText("desktop_captive_portal_dialog_title"))
        .setInformativeText(dialogText("desktop_captive_portal_dialog_content"))
        .setStyle(1)
        .addButton(1, dialogText("retry"))
        .addButton(2, dialogText("cancel"))
        .setEventHandler([self, loginUrl](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            OM::Log(OM::LogInfo, "handleCaptivePortalDetected") << "Captive dialog event handler, res:" << event.button;
            if (!self)
                return;
            if (event.kind == 0 && event.button == 1) {
                // Protection is lowered before the login page is opened, since a portal page may
                // not load through it. The page follows half a second later.
                OmVpnSDK::OmVpn::instance()->setTemporarilyLoweredProtection(true);
                // With the controller as context, the timer does not fire once the controller is
                // destroyed.
                QTimer::singleShot(500, self.data(), [loginUrl] {
                    VELUrlOpener::open(loginUrl, VELUrlOpener::Source::CaptivePortal);
                });
            }
            // The handler holds the dialog while it reports.
            self->captivePortalDialog.reset();
        });
    showCaptivePortalSheet(false);
}

// Makes at most two attempts: the first call passes false and, on failure, schedules one more
// after a second; that one passes true and only logs its result.
void PvpnGui::showCaptivePortalSheet(bool retry)
{
    const bool shown = captivePortalDialog && captivePortalDialog->showAsync();
    if (retry) {
        OM::Log(OM::LogInfo, "handleCaptivePortalDetected") << "Captive dialog shown:" << yesNo(shown);
        return;
    }
    if (shown)
        return;
    OM::Log(OM::LogDebug, "handleCaptivePortalDetected") << "Could not show captive portal dialog";
    QTimer::singleShot(1000, this, [this] {
        // In the second that has passed the dialog may have been closed or the application may
        // have begun to quit.
        if (!captivePortalDialog || quittingApp)
            return;
        OM::Log(OM::LogInfo, "handleCaptivePortalDetected") << "Retry captive portal dialog showing";
        bringWindowToForeground();
        showCaptivePortalSheet(true);
    });
}

void PvpnGui::closeCaptivePortalDialog()
{
    OM::Log(OM::LogInfo, "closeCaptivePortalDialog");
    if (!captivePortalDialog || !window)
        return;
    // Moved into a local first. Dismissing can run the handler, which resets the member; the local
    // keeps the dialog alive until dismiss() returns, and a new detection already finds the member
    // empty.
    std::shared_ptr<VELDialog> dialog = std::move(captivePortalDialog);
    captivePortalDialog.reset();
    dialog->dismiss(window.data());
}

// Offers to reconnect after the system's network configuration changed. Without settings the
// notification counts as enabled.
void PvpnGui::handleSystemConfigurationChangedError()
{
    OM::Log(OM::LogError, "handleSystemConfigurationChangedError") << "Unexpected system configuration change detected";
    if (settings && !settings->isRouteCheckNotificationEnabled()) {
        OM::Log(OM::LogInfo, "handleSystemConfigurationChangedError")
            << "System configuration change error notification disabled";
        return;
    }
    // Further reports can arrive in the dialog's nested event loop; they are dropped while the
    // first is open.
    if (systemConfigurationDialogShown)
        return;
    systemConfigurationDialogShown = true;
    bringWindowToForeground();
    int pressed = 0;
    auto dialog = VELDialog::create();
    dialog->setMessageText(dialogText("desktop_system_configuration_error_title"))
        .setInformativeText(dialogText("desktop_system_configuration_error_content"))
        .setStyle(3)
        .addButton(1, dialogText("button_reconnect_now"))
        .addButton(2, dialogText("cancel"))
        .setEventHandler([&pressed](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind == 0)
                pressed = event.button;
        });
    dialog->show();
    // Cleared before the reconnect, so that a change detected during it can be reported again.
    systemConfigurationDialogShown = false;
    if (pressed == 1) {
        OM::Log(OM::LogInfo, "handleSystemConfigurationChangedError") << "User decided to try reconnecting";
        OM::Log(OM::LogInfo, "handleSystemConfigurationChangedError") << "stopVpn";
        // The old connection is asked to end before the new one is started; the other way round
        // the disconnect could hit the new connection.
        ipcClient->disconnectVpn();
        startVpn();
    }
}

// The box has a single Ok button, so through showMessageBox the answer quits the application.
void PvpnGui::handleDeviceRebootRequired()
{
    OM::Log(OM::LogError, "handleDeviceRebootRequired");
    showMessageBox(makeBox(QMessageBox::Critical, boldTitle("desktop_error_title_driver_installation_error"),
                           dialogTr("desktop_error_driver_installation_error"), {{QMessageBox::Ok, "ok"}},
                           QMessageBox::Ok));
}

// Offers a new attempt or an exit. A retry is first tried within the running process; quitting
// ends with code 1. If the dialog closes without a button, nothing is done here.
void PvpnGui::handleSdkInitializationFailed()
{
    OM::Log(OM::LogError, "handleSdkInitializationFailed");
    int pressed = 0;
    auto dialog = VELDialog::create();
    dialog->setMessageText(dialogText("error_dialog_generic_title"))
        .setInformativeText(dialogText("error_server_config_download_failed"))
        .setStyle(1)
        .addButton(1, dialogText("try_again"))
        .addButton(2, dialogText("action_quit"))
        .setEventHandler([&pressed](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind == 0)
                pressed = event.button;
        });
    dialog->show();
    if (pressed == 1) {
        // A provider that returns true has taken over the retry. Without one, or if it declines,
        // the application is restarted as a whole.
        if (initRetryProvider) {
            OM::Log(OM::LogInfo, "handleSdkInitializationFailed") << "Retry init via retry provider";
            if (initRetryProvider->retryInitialization())
                return;
        }
        OM::Log(OM::LogInfo, "handleSdkInitializationFailed") << "Retry by relaunching the app";
        ServiceStateController::restartApp();
        return;
    }
    if (pressed == 2)
        quitNow("handleSdkInitializationFailed");
}

void PvpnGui::handleBackendMessage(bool isError, bool upgradeRequired, QString title, QString message, QString url,
                                   QString urlText, QString messageUniqueId)
{
    // Comes before the check for repeats, so the updater is told of the required upgrade even when
    // the dialog is not shown again.
    if (isError && upgradeRequired && updater) {
        OM::Log(OM::LogInfo, "handleBackendMessage") << "Backend error, upgrade required";
        updater->setUpgradeRequired();
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(currentMSecsSinceEpoch());
    lastBackendMessageTime = timeOrEpochStart(lastBackendMessageTime);
    // Just the last text is remembered. The same text within 600 seconds is a repeat, while A, B,
    // A in quick succession is shown three times. The absolute value keeps a clock that was turned
    // back from hiding a message for long.
    if (message == lastBackendMessageText && qAbs(lastBackendMessageTime.secsTo(now)) < kBackendMessageIntervalS) {
        OM::Log(OM::LogDebug, "handleBackendMessage") << "Same message shown already recently";
        // The engine still waits for the message to be seen: a repeat the
        // user already read is acknowledged, or it comes back.
        if (OmVpnSDK::ClientMessage* repeated = takeBackendMessage(messageUniqueId)) {
            OM::Log(OM::LogInfo, "handleBackendMessage") << "Acknowledge repeated message as seen";
            repeated->acknowledgeMessage();
        }
        return;
    }
    OM::Log(OM::LogInfo, "handleBackendMessage") << "Showing backend message, title:" << title;
    lastBackendMessageTime = now;
    lastBackendMessageText = message;
    // The order of the values is the argument order of the window's dialog function. Before there
    // is a window they are kept for later, and a newer message replaces the one kept.
    const QVariantList dialog{messageUniqueId, title, message, url, urlText, upgradeRequired};
    if (window)
        invokeRoot("showMotdDialog", dialog);
    else
        motdDialogBeforeWindow = dialog;
    handleBackendMessageSystemNotification(messageUniqueId, title);
}

// Adds a tray notification to the dialog, once per message id as far as the SDK has a mark for it.
// A message without a title gets none.
void PvpnGui::handleBackendMessageSystemNotification(const QString& messageUniqueId, const QString& title)
{
    if (title.isEmpty())
        return;
    // Only the GUI thread removes entries, so the message stays valid once
    // looked up; the SDK is called without the guard, which its callbacks
    // take while they hold the SDK's own lock.
    OmVpnSDK::ClientMessage* message = nullptr;
    {
        std::lock_guard<std::mutex> lock(pendingBackendMessagesMutex);
        message = pendingBackendMessages.value(messageUniqueId, nullptr);
    }
    if (message) {
        OmVpnSDK::OmVpnPrivate* sdk = OmVpnSDK::OmVpnPrivate::instance();
        const char* motdId = sdk->getMotdIdOfBackendMessage(message);
        // A null or empty id cannot be looked up, so such a message is notified without this
        // check.
        if (motdId && *motdId && settings && settings->isBackendMessageSystemNotificationShown(motdId)) {
            OM::Log(OM::LogInfo, "handleBackendMessageSystemNotification") << "System notification already shown";
            return;
        }
        OM::Log(OM::LogInfo, "handleBackendMessageSystemNotification")
            << "Mark system notification shown for backend message";
        // Marked before the notification is shown, so the same id is recognised if the message
        // arrives again.
        sdk->setBackendMessageSystemNotificationShown(message);
    }
    OM::Log(OM::LogError, "handleBackendMessageSystemNotification") << "Showing system notification for backend message";
    showTrayMessage(TrayMessageBackendMessage, QString::fromStdString(SettingsManager::productName()), title,
                    QSystemTrayIcon::Information, 10000);
}

// Taking the message out of the pending ones gives null for an unknown id, and then nothing is
// acknowledged. The update check does not depend on that and runs in either case.
void PvpnGui::onMotdDialogClose(const QString& uniqueMessageId, bool upgradeRequiredMotdDialog)
{
    OM::Log(OM::LogInfo, "onMotdDialogClose") << "motd dialog closed";
    if (OmVpnSDK::ClientMessage* message = takeBackendMessage(uniqueMessageId)) {
        OM::Log(OM::LogInfo, "onMotdDialogClose") << "Acknowledge message as seen";
        message->acknowledgeMessage();
    } else {
        OM::Log(OM::LogWarning, "onMotdDialogClose") << "Cannot acknowledge message";
    }
    if (upgradeRequiredMotdDialog && updater) {
        OM::Log(OM::LogInfo, "onMotdDialogClose") << "upgrade required dialog shown, check updates";
        updater->doUpdateCheck(false);
    }
}

// An event without an id could not be told apart in the reports, and the sender may not exist yet;
// both cases are dropped silently.
void PvpnGui::handleSdkTelemetryEventReceived(QString eventId, QString eventData)
{
    if (analyticsSender && !eventId.isEmpty())
        analyticsSender->trackApplicationActionWithPlainData(eventId, eventData);
}

// Takes the same path as sendErrorMessageToAnalytics, down to trackError, but without changing
// threads, so it has to be called on the GUI thread.
void PvpnGui::handleSdkTelemetryErrorReceived(QString errorData)
{
    if (analyticsSender && !errorData.isEmpty())
        analyticsSender->trackError(errorData);
}
