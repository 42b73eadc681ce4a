// Quit, close and minimize. Closing or minimizing only hides the window (the
// application stays in the status area); quitting ends the event loop with
// exit code 1, after asking first while the VPN is on.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/IpcClient.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELPlatformHelpers.h"
#include "gui/support/VELQtStreams.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

using controllerlog::yesNo;

namespace {

// Qt returns the key itself when no translation is found, so a dialog text is not blank for lack
// of one.
std::string quitText(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key).toStdString();
}

// Windows are compared by pointer, so a null mainWindow matches none and all top-level windows are
// hidden.
void hideOtherTopLevelWindows(QWindow* mainWindow)
{
    for (QWindow* other : QGuiApplication::topLevelWindows())
        if (other != mainWindow)
            other->hide();
}

} // namespace

void PvpnGui::quit()
{
    quitNow("quit");
}

// Returns true when the application is ending, either at once or after the user agreed, and false
// when the user backed out. The question is asked only in connection statuses 3 and 4 and not once
// quitting has begun.
bool PvpnGui::confirmQuit()
{
    if (quittingApp || (connectionStatus != 3 && connectionStatus != 4)) {
        quitNow("confirmQuit");
        return true;
    }
    // The handler writes to this local by reference, so it must have run by the time show()
    // returns.
    bool confirmed = false;
    auto dialog = VELDialog::create();
    dialog->setStyle(0)
        .setMessageText(quitText("desktop_exit_tavelo"))
        .setInformativeText(quitText("desktop_exit_tavelo_confirm_text"))
        .addButton(1, quitText("confirm_dialog_yes"))
        .addButton(2, quitText("cancel"))
        .setDefaultButton(2)
        .setEventHandler([this, &confirmed](std::shared_ptr<VELDialog>, VELDialog::Event& event) {
            // Only button 1 counts as consent; Cancel, the default, and other kinds of event leave
            // the VPN and the application running.
            if (event.kind != 0 || event.button != 1)
                return;
            confirmed = true;
            OM::Log(OM::LogInfo, "confirmQuit") << "stopVpn";
            ipcClient->disconnectVpn();
            // The VPN gets a second to stop before the application ends.
            auto* timer = new QTimer(this);
            timer->setSingleShot(true);
            // A coarse timer may be off by 5 percent, here 950 to 1050 ms; a precise one keeps to
            // the millisecond.
            timer->setTimerType(Qt::PreciseTimer);
            // Goes to quit() rather than back to confirmQuit(), so the user is not asked a second
            // time.
            connect(timer, &QTimer::timeout, this, &PvpnGui::quit);
            timer->start(1000);
        });
    dialog->show();
    return confirmed;
}

void PvpnGui::close()
{
    OM::Log(OM::LogDebug, "close") << "close window";
    const bool hideNotice = settings && settings->getBoolValue("HideTrayNotification", false);
    // Tested before the window is hidden, because the Hide event handling below takes the
    // application out of the dock. Without settings the notice is shown.
    if (!hideNotice && isAppShownInDock() && !quittingApp) {
        const QString product = QString::fromStdString(SettingsManager::productName());
        showTrayMessage(TrayMessageStillRunning, translated("desktop_tray_title_still_running").arg(product),
                        translated("desktop_tray_message_still_running"), QSystemTrayIcon::Information, 10000);
    }
    if (window)
        window->hide();
}

// Same path as closing, tray notice included; only minimizeViaMenu() has QML minimize the window
// itself.
void PvpnGui::minimize()
{
    close();
}

void PvpnGui::minimizeViaMenu()
{
    OM::Log(OM::LogInfo, "minimizeViaMenu") << "minimize app window via menu";
    if (window)
        QMetaObject::invokeMethod(window, "minimizeAppWindow");
}

// Only observes: the base class returns false, so the event still reaches its target.
bool PvpnGui::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowStateChange: {
        // A missing window counts as not minimized, so the dock is still updated but the QML
        // property is left alone.
        const bool minimized = window && (window->windowStates() & Qt::WindowMinimized);
        if (window)
            setRootProperty("pAppIsMinimized", minimized);
        if (minimized) {
            OM::Log(OM::LogDebug, "eventFilter") << "eventFilter windowstatechanged: Handle in minimized state";
            hideOtherTopLevelWindows(window);
        } else {
            OM::Log(OM::LogDebug, "eventFilter") << "eventFilter windowstatechanged: Handle in normal state";
            showAppInDock();
        }
        break;
    }
    case QEvent::Hide:
        OM::Log(OM::LogDebug, "eventFilter") << "eventFilter hide";
        hideOtherTopLevelWindows(window);
        hideAppFromDock();
        break;
    case QEvent::Show:
        OM::Log(OM::LogDebug, "eventFilter") << "eventFilter show";
        if (window)
            window->setOpacity(1.0);
        showAppInDock();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void PvpnGui::onSetupExitMonitor()
{
    // The monitor's callback can outlive the controller; the guarded pointer turns null then, and
    // the callback just returns true.
    QPointer<PvpnGui> self(this);
    ::setupExitMonitor([self](bool loggingOut) {
        OM::Log(OM::LogInfo, "exit monitor") << "is logging out:" << yesNo(loggingOut);
        if (self)
            self->quitNow("exit monitor");
        return true;
    });
}
