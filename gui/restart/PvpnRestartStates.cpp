/*
 * Carries out the steps of an engine restart as states that move on by posting numbered events to
 * their own machine. On entry one state tries to start the engine and posts whether there was
 * nothing to do or a wait is needed; a failure posts no event and shows itself as a change of the
 * error state. The waiting state then looks for the process with single-shot timers until it is
 * found or the looks run out, and posts the same event in both cases. The states keep a reference
 * to the controller, which must outlive them.
 */
#include "gui/restart/PvpnRestartStates.h"

#include "common/Log.h"
#include "gui/restart/ServiceRestarter.h"
#include "gui/restart/ServiceStateController.h"

#include <QStateMachine>
#include <QTimer>

namespace {

// The event is queued, so a state may post from its own onEntry: the machine handles it after the
// entry is complete. The machine takes ownership of the event. A state that belongs to no machine
// posts nothing.
void postToMachine(QState& state, int type)
{
    if (QStateMachine* machine = state.machine())
        machine->postEvent(new PvpnRestartStateChangeEvent(type));
}

} // namespace

PvpnRestartStateTransition::PvpnRestartStateTransition(const QString& name, int eventType, QState* source)
    : QAbstractTransition(source), m_name(name), m_eventType(eventType)
{
}

bool PvpnRestartStateTransition::eventTest(QEvent* event)
{
    OM::Log(OM::LogDebug, "eventTest") << "name:" << m_name.toStdString() << ", id:" << static_cast<int>(event->type());
    // Only the number decides, so each number must be posted by no one but the states and the
    // controller of this machine.
    return static_cast<int>(event->type()) == m_eventType;
}

void PvpnRestartStateTransition::onTransition(QEvent* event)
{
    OM::Log(OM::LogDebug, "onTransition") << "name:" << m_name.toStdString() << ", id:" << static_cast<int>(event->type());
}

PvpnRestartStateInitial::PvpnRestartStateInitial(ServiceStateController& controller, int64_t servicePid, QState* parent)
    : QState(parent), m_controller(controller), m_servicePid(servicePid)
{
}

bool PvpnRestartStateInitial::restartService()
{
    // The leading :: reaches the free function, which this member of the same name hides.
    return ::restartService(m_controller.options());
}

void PvpnRestartStateInitial::onEntry(QEvent* event)
{
    OM::Log(OM::LogDebug, "onEntry") << "onEntry";
    QState::onEntry(event);
    // This is the pid found when the attempt began, not a fresh look; the controller has to set it
    // before each start of the machine.
    if (m_servicePid != 0) {
        OM::Log(OM::LogInfo, "onEntry") << "Service already running, no need to restart";
        postToMachine(*this, kRestartEventNothingToDo);
        return;
    }
    // Success means only that the start was carried out; the waiting state checks that the process
    // really appears. The call returns once the attempt is over, so this entry can last as long as
    // the elevated run is allowed to take.
    if (restartService()) {
        postToMachine(*this, kRestartEventServiceStarted);
        return;
    }
    OM::Log(OM::LogInfo, "onEntry") << "Failed to restart service";
    // Installing the error state is what reports the failure: the controller
    // listens to errorStateChanged. One failed state serves every attempt;
    // clearError takes it away again before the next one.
    if (!m_failedState)
        m_failedState = new PvpnRestartFailedState(machine());
    // Qt accepts only an error state of the same machine, and signals only when the value changes.
    // Setting the same state twice would therefore report nothing the second time.
    setErrorState(m_failedState);
}

void PvpnRestartStateInitial::clearError()
{
    setErrorState(nullptr);
}

PvpnRestartStateWaitForServiceState::PvpnRestartStateWaitForServiceState(ServiceStateController& controller,
                                                                         bool awaitRunning, QState* parent)
    : QState(parent), m_controller(controller), m_awaitRunning(awaitRunning)
{
}

void PvpnRestartStateWaitForServiceState::onEntry(QEvent* event)
{
    OM::Log(OM::LogDebug, "onEntry") << "onEntry";
    // The state is entered again on later attempts, so the count starts afresh. Both fields must
    // be set before the first look, which returns at once unless m_waiting is true.
    m_retryCounter = 0;
    m_waiting = true;
    checkServiceRunning();
    QState::onEntry(event);
}

void PvpnRestartStateWaitForServiceState::onExit(QEvent* event)
{
    m_waiting = false;
    QState::onExit(event);
}

void PvpnRestartStateWaitForServiceState::checkServiceRunning()
{
    // A look scheduled before the machine stopped has nothing left to wait for.
    if (!m_waiting)
        return;
    int64_t pid = 0;
    const bool running = m_controller.isServiceRunning(pid);
    OM::Log(OM::LogDebug, "checkServiceRunning")
        << "Wait for start:" << (m_awaitRunning ? "yes" : "no") << ", retry counter:" << m_retryCounter
        << ", running:" << (running ? "yes" : "no");
    // Comparing with the awaited value lets the same code wait for a start or for a stop.
    if (running == m_awaitRunning) {
        OM::Log(OM::LogDebug, "checkServiceRunning") << "Correct state reached, proceed to next state";
        waitedStateReached();
        return;
    }
    // The count is compared before it grows: with maxRetries 8 the first look is followed by eight
    // more, nine in all, over about eight seconds at the default interval.
    if (m_retryCounter++ < m_controller.options().maxRetries) {
        // With this state as the timer's context, Qt drops the pending call if the state is
        // destroyed.
        QTimer::singleShot(static_cast<int>(m_controller.options().retryInterval.count()), this,
                           &PvpnRestartStateWaitForServiceState::checkServiceRunning);
        return;
    }
    OM::Log(OM::LogDebug, "checkServiceRunning") << "Waited for service state change too long, proceed to next state";
    waitedStateReached();
}

PvpnRestartStateWaitForServiceStart::PvpnRestartStateWaitForServiceStart(ServiceStateController& controller,
                                                                         QState* parent)
    : PvpnRestartStateWaitForServiceState(controller, true, parent)
{
}

void PvpnRestartStateWaitForServiceStart::waitedStateReached()
{
    OM::Log(OM::LogDebug, "waitedStateReached") << "waitedStateReached";
    postToMachine(*this, kRestartEventWaitDone);
}
