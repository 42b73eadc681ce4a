// The states, transitions and events of the engine restart's state machine.
// Only ServiceStateController.cpp and the tests include this header.
#pragma once

#include <QAbstractTransition>
#include <QEvent>
#include <QState>
#include <QString>

#include <cstdint>

class ServiceStateController;

// The machine's own events.
enum PvpnRestartEventType : int {
    kRestartEventBegin = 1100,         // the initial delay has passed
    kRestartEventServiceStarted = 1102, // the helper started the engine: wait for it
    kRestartEventWaitDone = 1103,       // the wait for the engine has ended
    kRestartEventNothingToDo = 1104,    // the engine ran already
};

class PvpnRestartStateChangeEvent : public QEvent {
public:
    explicit PvpnRestartStateChangeEvent(int type) : QEvent(static_cast<QEvent::Type>(type)) {}
};

// Fires on one event type; logs what it tests and what it takes.
class PvpnRestartStateTransition : public QAbstractTransition {
public:
    PvpnRestartStateTransition(const QString& name, int eventType, QState* source = nullptr);

protected:
    bool eventTest(QEvent* event) override;
    void onTransition(QEvent* event) override;

private:
    QString m_name;
    int m_eventType;
};

// Restart: starts the engine unless it ran when the restart began.
class PvpnRestartFailedState;

class PvpnRestartStateInitial : public QState {
public:
    PvpnRestartStateInitial(ServiceStateController& controller, int64_t servicePid, QState* parent = nullptr);
    // The engine's pid found when the current attempt began (0: not running).
    void setServicePid(int64_t pid) { m_servicePid = pid; }
    int64_t servicePid() const { return m_servicePid; }
    bool restartService();
    // Removes the error state an earlier failed attempt installed.
    void clearError();

protected:
    void onEntry(QEvent* event) override;

private:
    ServiceStateController& m_controller;
    int64_t m_servicePid;
    QState* m_failedState = nullptr;
};

// Looks for the engine until it is in the awaited state or the looks run out.
class PvpnRestartStateWaitForServiceState : public QState {
    Q_OBJECT

public:
    PvpnRestartStateWaitForServiceState(ServiceStateController& controller, bool awaitRunning,
                                        QState* parent = nullptr);
    int retryCounter() const { return m_retryCounter; }

public slots:
    void checkServiceRunning();

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;
    virtual void waitedStateReached() = 0;

    ServiceStateController& m_controller;

private:
    bool m_awaitRunning;
    int m_retryCounter = 0;
    bool m_waiting = false; // from entry to exit; the state's own flag is set only after entry
};

class PvpnRestartStateWaitForServiceStart : public PvpnRestartStateWaitForServiceState {
    Q_OBJECT

public:
    explicit PvpnRestartStateWaitForServiceStart(ServiceStateController& controller, QState* parent = nullptr);

protected:
    void waitedStateReached() override;
};

// Installed as the Restart state's error state when the engine cannot be started.
class PvpnRestartFailedState : public QState {
public:
    explicit PvpnRestartFailedState(QState* parent = nullptr) : QState(parent) {}
    int errorCode() const { return m_errorCode; }

private:
    int m_errorCode = 1;
};
