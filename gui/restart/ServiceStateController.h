// ServiceStateController: restarts the engine service and then the GUI.
//
// initiateServiceAndAppRestart builds (once) a state machine and starts it:
// after the initial delay it asks the privileged helper to start the engine
// (unless the engine ran already when the restart began), falling back to
// the helper tool's "--ensure-services-running" run with administrator
// rights; it then looks for the engine process (once, and up to maxRetries
// more times, retryInterval apart) and finally relaunches the GUI with "-r"
// (restartApp). When the engine cannot be started the attempt fails and
// serviceRestartCanceled is emitted; the GUI controller then tells the user
// and quits.
//
// Everything runs on the thread that owns the object (the GUI thread). The
// helper call has its own time limit; the fallback's wait is bounded by the
// options' elevation limit, so the GUI thread is never held without bound.
// Only the GUI controller includes this header.
#pragma once

#include "gui/restart/ServiceRestartOptions.h"

#include <QObject>

#include <cstdint>

class QStateMachine;
class PvpnRestartStateInitial;

class ServiceStateController : public QObject {
    Q_OBJECT

public:
    explicit ServiceStateController(QObject* parent = nullptr);
    ServiceStateController(const ServiceRestartOptions& options, QObject* parent = nullptr);
    ~ServiceStateController() override;

    // False ("Restart already active") while an attempt runs; otherwise starts one.
    bool initiateServiceAndAppRestart();
    bool isActive() const;

    // Starts the application again, detached, with "-r" and asks the
    // application object to exit with 0.
    static void restartApp();
    // Replaces how restartApp launches and exits; empty members keep the
    // product's behaviour. For tests.
    static void setRelaunchHooks(const AppRelaunchHooks& hooks);

    // Whether the engine runs; `pid` becomes its process id (the first match), else 0.
    bool isServiceRunning(int64_t& pid) const;

    const ServiceRestartOptions& options() const { return m_options; }

signals:
    void serviceRestartCanceled();

public slots:
    void handleRestartStateMachineCompletion();
    void handleRestartStateMachineError();
    void handleRestartStateMachineStarted();

private:
    void buildStateMachine();

    ServiceRestartOptions m_options;
    QStateMachine* m_stateMachine = nullptr;
    PvpnRestartStateInitial* m_restartState = nullptr; // owned by the machine
    int64_t m_servicePid = 0;
    bool m_active = false;
};
