#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/restart/ServiceStateController.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/RenderingErrorHandler.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELPlatformHelpers.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QVariant>

namespace {

std::string translatedText(const char* key)
{
    const auto translator = processTranslator();
    return translator ? translator->translate("TaveloTranslator", key).toStdString() : std::string(key);
}

} // namespace

PvpnGui::PvpnGui(QObject* parent) : QObject(parent), m_serviceStateController(new ServiceStateController(this))
{
    m_restartRequester = [this] { return m_serviceStateController->initiateServiceAndAppRestart(); };
    connect(m_serviceStateController, &ServiceStateController::serviceRestartCanceled, this,
            &PvpnGui::handleServiceRestartFailure);
}

PvpnGui::~PvpnGui() = default;

bool PvpnGui::init(bool sdkFailed)
{
    if (sdkFailed) {
        OM::Log(OM::LogInfo, "init") << "gui init, sdk init failed, try recovery";
        m_recovering = true;
        // The event loop is not running yet: the offer is made once it is.
        QMetaObject::invokeMethod(this, [this] { runSdkFailureRecovery(); }, Qt::QueuedConnection);
        return true;
    }
    OM::Log(OM::LogInfo, "init") << "gui init";
    return true;
}

void PvpnGui::setWindow(QTaveloApplication* application, QQuickWindow* window, bool startMinimized,
                        WindowActivation* activation)
{
    m_application = application;
    m_window = window;
    m_activation = activation;
    if (!window)
        return;
    window->setProperty("pCompatibilityModeEnabled", RenderingErrorHandler::instance().isSoftwareRenderingMode());
    if (!startMinimized) {
        toForeground(activation, window);
        setApplicationActivationModeWithDockIcon(true);
    }
}

QQuickWindow* PvpnGui::window() const
{
    return m_window;
}

bool PvpnGui::confirmQuit()
{
    bool confirmed = false;
    auto dialog = VELDialog::create();
    dialog->setMessageText(translatedText("desktop_exit_tavelo_confirm_text"))
        .addButton(1, translatedText("confirm_dialog_yes"))
        .addButton(2, translatedText("cancel"))
        .setDefaultButton(2)
        .setEventHandler([&confirmed](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind == 0 && event.button == 1)
                confirmed = true;
        });
    dialog->show();
    return confirmed;
}

void PvpnGui::sendErrorMessageToAnalytics(int level, const std::string& text)
{
    // No analytics sender exists in this build; the record stays in the log.
    if (level == OM::LogFatal || level == OM::LogError)
        OM::Log(OM::LogDebug, "sendErrorMessageToAnalytics") << "No analytics sender for:" << text;
}

void PvpnGui::setRestartRequester(RestartRequester requester)
{
    m_restartRequester = std::move(requester);
}

void PvpnGui::handleServiceRestartFailure()
{
    OM::Log(OM::LogError, "handleServiceRestartFailure") << "Service restart failed";
    auto dialog = VELDialog::create();
    dialog->setMessageText(translatedText("desktop_error_title_error"))
        .setInformativeText(translatedText("error_no_credentials"))
        .setStyle(3)
        .addButton(1, translatedText("ok"));
    dialog->show();
    OM::Log(OM::LogInfo, "handleServiceRestartFailure") << "Quit the app due service restart failure";
    QCoreApplication::exit(0);
}
