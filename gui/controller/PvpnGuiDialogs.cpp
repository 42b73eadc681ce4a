// Error and message dialogs. What exists so far is the engine-service
// restart offer (after a failed SDK start, and for the public error 3) and
// the answer to a restart that was given up; the other dialogs log what
// they were asked to show.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELQtStreams.h"

#include <QCoreApplication>

namespace {

std::string dialogText(const char* key)
{
    const auto translator = processTranslator();
    return translator ? translator->translate("TaveloTranslator", key).toStdString() : std::string(key);
}

void notShown(const char* name, const QString& what = QString())
{
    OM::Log(OM::LogWarning, name) << "Dialog not available in this build" << what;
}

} // namespace

void PvpnGui::handleVpnErrorOccurred(QVariant error)
{
    const int code = error.toInt();
    OM::Log(OM::LogDebug, "handleVpnErrorOccurred") << "error:" << code;
    if (code == 3)
        showRestartServiceDialog();
    else
        notShown("handleVpnErrorOccurred", QString::number(code));
}

void PvpnGui::showRestartServiceDialog()
{
    runSdkFailureRecovery();
}

void PvpnGui::runSdkFailureRecovery()
{
    OM::Log(OM::LogInfo, "runSdkFailureRecovery") << "Offering an engine service restart";
    bool restart = false;
    auto dialog = VELDialog::create();
    dialog->setMessageText(dialogText("desktop_error_title_error"))
        .setInformativeText(dialogText("desktop_error_service_restart_offer"))
        .setStyle(2)
        .addButton(1, dialogText("desktop_restart_service"))
        .addButton(2, dialogText("cancel"))
        .setDefaultButton(1)
        .setEventHandler([&restart](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind == 0 && event.button == 1)
                restart = true;
        });
    dialog->show();
    if (!restart) {
        OM::Log(OM::LogInfo, "runSdkFailureRecovery") << "Engine service restart declined, quitting";
        QCoreApplication::exit(0);
        return;
    }
    OM::Log(OM::LogInfo, "runSdkFailureRecovery") << "Restarting the engine service";
    if (!restartRequester || !restartRequester())
        handleServiceRestartFailure();
}

void PvpnGui::setRestartRequester(RestartRequester requester)
{
    restartRequester = std::move(requester);
}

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
    QCoreApplication::exit(0);
}

void PvpnGui::notifyError(PvpnError error)
{
    OM::Log(OM::LogWarning, "notifyError") << error;
    notShown("notifyError", QString::number(error));
}

bool PvpnGui::showMessageBox(QMessageBox* /*box*/)
{
    notShown("showMessageBox");
    return true;
}

void PvpnGui::quitAsync()
{
    OM::Log(OM::LogInfo, "quitAsync") << "quitting app async";
    QTimer::singleShot(1, this, &PvpnGui::quit);
}

void PvpnGui::handleNetshError()
{
    notShown("handleNetshError");
}

void PvpnGui::showConflictingVpnActiveDialog()
{
    OM::Log(OM::LogInfo, "showConflictingVpnActiveDialog");
    if (!conflictingVpnWindowRaised) {
        conflictingVpnWindowRaised = true;
        bringWindowToForeground();
    }
    invokeRoot("showConflictingVpnActiveDialog", {resolveConflictingVpnProductName()});
}

QString PvpnGui::resolveConflictingVpnProductName()
{
    // The name from the conflicting product's own files comes with the
    // dialogs' work; until then the default.
    return QStringLiteral("Ombrix");
}

void PvpnGui::closeCaptivePortalDialog()
{
    // No captive-portal alert is shown by this build, so none is open.
}

void PvpnGui::handleBackendMessageSystemNotification(const QString& messageUniqueId, const QString& /*title*/)
{
    notShown("handleBackendMessageSystemNotification", messageUniqueId);
}

void PvpnGui::onMotdDialogClose(const QString& uniqueMessageId, bool /*upgradeRequiredMotdDialog*/)
{
    notShown("onMotdDialogClose", uniqueMessageId);
}

void PvpnGui::handleDeviceRebootRequired()
{
    notShown("handleDeviceRebootRequired");
}

void PvpnGui::handleSdkInitializationFailed()
{
    notShown("handleSdkInitializationFailed");
}

void PvpnGui::handleBackendMessage(bool /*isError*/, bool /*upgradeRequired*/, QString title, QString /*message*/,
                                   QString /*url*/, QString /*urlText*/, QString messageUniqueId)
{
    notShown("handleBackendMessage", title + QLatin1Char(' ') + messageUniqueId);
}

void PvpnGui::handleSdkTelemetryEventReceived(QString eventId, QString /*eventData*/)
{
    OM::Log(OM::LogDebug, "handleSdkTelemetryEventReceived") << "Not forwarded:" << eventId;
}

void PvpnGui::handleSdkTelemetryErrorReceived(QString errorData)
{
    OM::Log(OM::LogDebug, "handleSdkTelemetryErrorReceived") << "Not forwarded:" << errorData;
}

void PvpnGui::handleCaptivePortalDetected()
{
    notShown("handleCaptivePortalDetected");
}

void PvpnGui::handleSystemConfigurationChangedError()
{
    notShown("handleSystemConfigurationChangedError");
}
