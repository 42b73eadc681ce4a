// The controller's answer to an SDK that could not reach the engine: the
// window is not shown; the user is offered a restart of the engine service
// (which relaunches the GUI), and a refusal ends the GUI.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"

#include <QCoreApplication>

namespace {

std::string recoveryText(const char* key)
{
    const auto translator = processTranslator();
    return translator ? translator->translate("TaveloTranslator", key).toStdString() : std::string(key);
}

} // namespace

void PvpnGui::runSdkFailureRecovery()
{
    OM::Log(OM::LogInfo, "runSdkFailureRecovery") << "Offering an engine service restart";
    bool restart = false;
    auto dialog = VELDialog::create();
    dialog->setMessageText(recoveryText("desktop_error_title_error"))
        .setInformativeText(recoveryText("desktop_error_service_restart_offer"))
        .setStyle(2)
        .addButton(1, recoveryText("desktop_restart_service"))
        .addButton(2, recoveryText("cancel"))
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
    if (!m_restartRequester || !m_restartRequester())
        handleServiceRestartFailure();
}
