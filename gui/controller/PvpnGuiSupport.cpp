// Diagnostics and support actions: the diagnostics archive through the
// privileged helper, the debug-logging profile, the clipboard, the report
// of a recorded client authentication failure, leaving the compatibility
// mode, opening a file of the application's resources, and the first-run
// notices.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/restart/ServiceRestarter.h"
#include "gui/restart/ServiceStateController.h"
#include "gui/shell/RenderingErrorHandler.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELQtStreams.h"
#include "gui/support/VELUrlOpener.h"
#include "sdk/helpertool/VELHelperToolClient.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>

using controllerlog::yesNo;

namespace {

constexpr int kDailyMs = 86400000;
constexpr qint64 kFirstAuthFailureWindowS = 300;
constexpr qint64 kLaterAuthFailureWindowS = 7200;

std::string supportText(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key).toStdString();
}

// A file URL of an absolute path (its own slash joins the scheme's two).
QUrl localFileUrl(const QString& path)
{
    return QUrl::fromLocalFile(QDir::fromNativeSeparators(path));
}

// What the window says of a failed request, by the helper's answer: a
// question the person cancelled, no authentication agent to ask it, a
// refused consent, or anything else.
const char* diagnosticsFailureKey(const QString& helperMessage)
{
    if (helperMessage == QLatin1String("Authorization canceled"))
        return "diagnostics_result_canceled";
    if (helperMessage == QLatin1String("No authentication agent"))
        return "diagnostics_result_no_agent";
    if (helperMessage == QLatin1String("Failed to authorize"))
        return "diagnostics_result_not_authorized";
    return "diagnostics_result_error";
}

} // namespace

void PvpnGui::sendLogs()
{
    auto progress = VELDialog::create();
    progress->setShowProgress(true);
    progress->setMessageText(supportText("diagnostics_progress"))
        .setInformativeText(supportText("diagnostics_progress_wait"))
        .addButton(1, std::string())
        .addButton(2, std::string());
    progress->showAsync();

    // The helper client answers on a thread of its own: the answer moves to
    // the GUI thread before it touches a dialog or the window.
    // The helper-tool client is the GUI's own, not the SDK's: without a
    // connection the request could only fail.
    if (!connectOwnHelperToolClient())
        OM::Log(OM::LogWarning, "sendLogs") << "No helper tool connection";
    QPointer<PvpnGui> self(this);
    VELHelperToolClient::instance().gatherDiagnostics([self, progress](VELHelperToolDiagnosticsResponse& response) {
        const bool success = response.isSuccess();
        const QString message = QString::fromStdString(response.message);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, progress, success, message] {
                if (!self)
                    return;
                self->showDiagnosticsResult(progress, success, message);
            },
            Qt::QueuedConnection);
    });
}

void PvpnGui::showDiagnosticsResult(const std::shared_ptr<VELDialog>& progress, bool success, const QString& message)
{
    OM::Log(OM::LogInfo, "sendLogs") << yesNo(success) << "message:" << message;
    progress->dismiss(window.data());

    auto result = VELDialog::create();
    result->setMessageText(supportText("support"));
    if (success) {
        result->setInformativeText(translated("diagnostics_completed_mac").arg(message).toStdString())
            .setStyle(1)
            .addButton(1, supportText("ok"));
    } else {
        QPointer<PvpnGui> self(this);
        result->setInformativeText(supportText(diagnosticsFailureKey(message)))
            .setStyle(2)
            .addButton(1, supportText("diagnostics_result_error_button_try_again"))
            .addButton(2, supportText("diagnostics_result_error_button_close"))
            .setEventHandler([self](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
                if (self && event.kind == 0 && event.button == 1)
                    QMetaObject::invokeMethod(self.data(), "sendLogs", Qt::QueuedConnection);
            });
    }
    result->show();
}

void PvpnGui::enableDebugLogs()
{
    OM::Log(OM::LogInfo, "enableDebugLogs") << "Enabling debug logs";
    const QString path = QString::fromStdString(SettingsManager::applicationPath())
                         + QStringLiteral("/DebugConfigs/tavelo-debug-logs.mobileconfig");
    const QUrl url = localFileUrl(path);
    OM::Log(OM::LogInfo, "enableDebugLogs") << "Opening debug conf: " << url.toString();
    VELUrlOpener::open(url, VELUrlOpener::Source::Client);
}

void PvpnGui::openLink(const QString& url, const QString& source)
{
    // The window names where its link came from; an unknown name gets the
    // rules of a link of unknown origin.
    VELUrlOpener::Source from = VELUrlOpener::Source::Other;
    if (source == QLatin1String("client"))
        from = VELUrlOpener::Source::Client;
    else if (source == QLatin1String("operator"))
        from = VELUrlOpener::Source::OperatorFile;
    else if (source == QLatin1String("backend"))
        from = VELUrlOpener::Source::BackendMessage;
    VELUrlOpener::open(QUrl(url), from);
}

void PvpnGui::copyToClipboard(const QString& textToCopy)
{
    OM::Log(OM::LogInfo, "copyToClipboard");
    if (textToCopy.isEmpty()) {
        OM::Log(OM::LogDebug, "copyToClipboard") << "No data to copy";
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        OM::Log(OM::LogWarning, "copyToClipboard") << "No clipboard";
        return;
    }
    clipboard->setText(textToCopy, QClipboard::Clipboard);
}

void PvpnGui::reportIpcAuthFailureIfNeeded()
{
    OM::Log(OM::LogDebug, "reportIpcAuthFailureIfNeeded");
    const qint64 now = currentMSecsSinceEpoch() / 1000;
    const qint64 failed = settings->getLongLongValue("ClientAuthFailureTime");
    if (failed > 0 && failed < now) {
        OM::Log(OM::LogDebug, "reportIpcAuthFailureIfNeeded") << "elapsed seconds since failure:" << (now - failed);
        const qint64 window = authFailureReportedOnce ? kLaterAuthFailureWindowS : kFirstAuthFailureWindowS;
        if (now - failed < window) {
            const QString data = QString::fromStdString(settings->getStringValue("ClientAuthFailureData", ""));
            if (!data.isEmpty()) {
                OM::Log(OM::LogInfo, "reportIpcAuthFailureIfNeeded") << "Client auth failure:" << data;
                if (analyticsSender)
                    analyticsSender->trackError(data);
            }
        }
    }
    authFailureReportedOnce = true;
    QTimer::singleShot(kDailyMs, this, &PvpnGui::reportIpcAuthFailureIfNeeded);
}

void PvpnGui::resetCompatibilityMode()
{
    OM::Log(OM::LogInfo, "resetCompatibilityMode");
    if (RenderingErrorHandler::instance().clearSoftwareRenderingMode())
        ServiceStateController::restartApp();
}

void PvpnGui::openResourceFileInExternalEditor(const QString& languageId)
{
    // The name comes from the window: only a plain file name of a regular
    // file that stays inside Resources is opened, never a path elsewhere.
    const QString resources = QFileInfo(QString::fromStdString(SettingsManager::getResourcesPath())).canonicalFilePath();
    const bool plainName = !languageId.isEmpty() && !languageId.contains(QLatin1Char('/'))
                           && !languageId.contains(QLatin1Char('\\')) && languageId != QLatin1String(".")
                           && languageId != QLatin1String("..");
    const QFileInfo file(resources + QLatin1Char('/') + languageId);
    const QString canonical = file.canonicalFilePath();
    if (resources.isEmpty() || !plainName || canonical.isEmpty() || !file.isFile()
        || !canonical.startsWith(resources + QLatin1Char('/'))) {
        OM::Log(OM::LogWarning, "openResourceFileInExternalEditor") << "Not a file of the resources:" << languageId;
        return;
    }
    const QUrl url = localFileUrl(canonical);
    OM::Log(OM::LogInfo, "openResourceFileInExternalEditor") << "Opening: " << url.toString();
    VELUrlOpener::open(url, VELUrlOpener::Source::Client);
}

void PvpnGui::notifyAboutOEMInstallationIfNeeded()
{
    if (!settings->getBoolValue("OEMInstallationDetected", false) || settings->getBoolValue("OEMWelcomeShown", false))
        return;
    showTrayMessage(TrayMessageOemInstallation, QString::fromStdString(SettingsManager::productName()),
                    translated("desktop_oem_welcome_screen_tray"), QSystemTrayIcon::Information, 10000);
    QTimer::singleShot(kDailyMs, this, &PvpnGui::notifyAboutOEMInstallationIfNeeded);
}

void PvpnGui::oemWelcomeScreenClosed()
{
    OM::Log(OM::LogInfo, "oemWelcomeScreenClosed") << "Marking it";
    ipcClient->setOemWelcomeShown();
}

void PvpnGui::tutorialAboutOnButtonShown()
{
    OM::Log(OM::LogInfo, "tutorialAboutOnButtonShown");
    ipcClient->setTutorialOnButtonShown();
    setRootProperty("pTutorialButtonONShown", true);
}

void PvpnGui::tutorialAboutLocationsShown()
{
    OM::Log(OM::LogInfo, "tutorialAboutLocationsShown");
    ipcClient->setTutorialLocationsShown();
    setRootProperty("pTutorialLocationsShown", true);
}
