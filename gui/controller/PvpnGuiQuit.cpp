// Quit, close and minimize. What exists so far is the quit question the
// application object asks; the window's own quit, close and minimize paths
// log their request.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"

namespace {

std::string quitText(const char* key)
{
    const auto translator = processTranslator();
    return translator ? translator->translate("TaveloTranslator", key).toStdString() : std::string(key);
}

void notHandled(const char* name)
{
    OM::Log(OM::LogWarning, name) << "Not available in this build";
}

} // namespace

bool PvpnGui::confirmQuit()
{
    bool confirmed = false;
    auto dialog = VELDialog::create();
    dialog->setMessageText(quitText("desktop_exit_tavelo_confirm_text"))
        .addButton(1, quitText("confirm_dialog_yes"))
        .addButton(2, quitText("cancel"))
        .setDefaultButton(2)
        .setEventHandler([&confirmed](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            if (event.kind == 0 && event.button == 1)
                confirmed = true;
        });
    dialog->show();
    return confirmed;
}

void PvpnGui::quit()
{
    notHandled("quit");
}

void PvpnGui::close()
{
    notHandled("close");
}

void PvpnGui::minimize()
{
    notHandled("minimize");
}

void PvpnGui::minimizeViaMenu()
{
    notHandled("minimizeViaMenu");
}

bool PvpnGui::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

void PvpnGui::onSetupExitMonitor()
{
    notHandled("onSetupExitMonitor");
}
