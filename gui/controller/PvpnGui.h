// PvpnGui: the controller behind the QML window.
//
// Start-up creates it once the SDK's initialization has been tried, calls
// init with whether that failed and, when the SDK is up, binds the window
// (setWindow). With the SDK down the window stays unbound and the controller
// runs its recovery instead: it offers, in a dialog, to restart the engine
// service; the restart ends in a relaunch of the GUI, a refusal ends the GUI.
//
// It is the application object's hooks (the quit question, error reports for
// analytics). Main thread only. Only the GUI's own sources include this
// header.
#pragma once

#include "gui/shell/IPvpnGuiApplicationHooks.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class QQuickWindow;
class QTaveloApplication;
class ServiceStateController;
struct WindowActivation;

class PvpnGui : public QObject, public IPvpnGuiApplicationHooks {
    Q_OBJECT
public:
    // Starts an engine restart; false when one could not be started. The
    // restart reports a failure through handleServiceRestartFailure.
    using RestartRequester = std::function<bool()>;

    explicit PvpnGui(QObject* parent = nullptr);
    ~PvpnGui() override;

    // With `sdkFailed` the recovery is started (on the event loop) and the
    // answer is true; otherwise the controller's channels are set up.
    bool init(bool sdkFailed);
    // Binds the window: its first properties, and unless the start is
    // minimized it is brought to the front.
    void setWindow(QTaveloApplication* application, QQuickWindow* window, bool startMinimized,
                   WindowActivation* activation);

    bool confirmQuit() override;
    void sendErrorMessageToAnalytics(int level, const std::string& text) override;

    bool isRecovering() const { return m_recovering; }
    QQuickWindow* window() const;

    // The engine restart (owned by the controller).
    ServiceStateController* serviceStateController() const { return m_serviceStateController; }
    // Replaces what starts the engine restart (the restart controller's
    // initiateServiceAndAppRestart by default).
    void setRestartRequester(RestartRequester requester);

public slots:
    void handleServiceRestartFailure();

private:
    void runSdkFailureRecovery();

    QTaveloApplication* m_application = nullptr;
    QPointer<QQuickWindow> m_window;
    WindowActivation* m_activation = nullptr;
    ServiceStateController* m_serviceStateController = nullptr;
    RestartRequester m_restartRequester;
    bool m_recovering = false;
};
