/*
 * Restarts the engine and then the application, using a state machine that is built on the first
 * attempt and kept for later ones. An attempt records whether the engine is running, starts the
 * machine and returns; the rest happens in the event loop. The machine's started signal posts a
 * delayed event that leads out of Idle, its finished signal relaunches the application, and a
 * change of error state cancels the attempt. One flag marks an attempt as under way: it refuses a
 * second one and tells a real failure from the clearing of an old error.
 */
#include "gui/restart/ServiceStateController.h"

#include "common/Log.h"
#include "common/VELProcess.h"
#include "gui/restart/PvpnRestartStates.h"
#include "gui/restart/ServiceRestarter.h"
#include "platform/process/DetachedLaunch.h"

#include <QCoreApplication>
#include <QFinalState>
#include <QStateMachine>
#include <QStringList>

namespace {

// One set of hooks serves the whole process, whichever controller does the relaunch. Empty hooks
// select the real launch and exit.
AppRelaunchHooks& relaunchHooks()
{
    static AppRelaunchHooks hooks;
    return hooks;
}

} // namespace

ServiceStateController::ServiceStateController(QObject* parent) : ServiceStateController(ServiceRestartOptions(), parent)
{
}

ServiceStateController::ServiceStateController(const ServiceRestartOptions& options, QObject* parent)
    : QObject(parent), m_options(options)
{
}

ServiceStateController::~ServiceStateController() = default;

bool ServiceStateController::initiateServiceAndAppRestart()
{
    if (m_active) {
        OM::Log(OM::LogWarning, "initiateServiceAndAppRestart") << "Restart already active";
        return false;
    }
    // Only the pid is kept: it is 0 when nothing was found, and that is what the Restart state
    // tests.
    isServiceRunning(m_servicePid);
    if (!m_stateMachine) {
        buildStateMachine();
    } else {
        // A kept machine starts each attempt from what this attempt found,
        // and without the error state an earlier failure left behind (its
        // removal is reported while no attempt is active, so it is ignored).
        m_restartState->setServicePid(m_servicePid);
        m_restartState->clearError();
    }
    // From here a change of error state counts as a failure of this attempt, so the flag is set
    // after clearError and before the machine runs.
    m_active = true;
    m_stateMachine->start();
    // True means that an attempt has begun. Its outcome comes later, as the relaunch or as
    // serviceRestartCanceled.
    return true;
}

bool ServiceStateController::isActive() const
{
    OM::Log(OM::LogDebug, "isActive") << (m_active ? "yes" : "no");
    return m_active;
}

void ServiceStateController::setRelaunchHooks(const AppRelaunchHooks& hooks)
{
    relaunchHooks() = hooks;
}

void ServiceStateController::restartApp()
{
    OM::Log(OM::LogInfo, "restartApp") << "restartApp";
    const AppRelaunchHooks& hooks = relaunchHooks();
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    // Started for the user as a link's browser is (the environment the user
    // gave, which a set-group-ID Tavelo narrowed for itself); the program,
    // installed set-group-ID, takes the group again from its file.
    const bool launched = hooks.launchDetached ? hooks.launchDetached(program, {"-r"})
                                               : OM::launchDetached(program, {"-r"}) == 0;
    if (!launched)
        OM::Log(OM::LogWarning, "restartApp") << "Failed to launch " << program;
    // Passing null restores Qt's default message handler, so messages during shutdown no longer
    // reach an installed one.
    qInstallMessageHandler(nullptr);
    if (hooks.exit)
        hooks.exit(0);
    else
        QCoreApplication::exit(0);
}

bool ServiceStateController::isServiceRunning(int64_t& pid) const
{
    const std::string path = restartServicePath(m_options);
    OM::Log(OM::LogInfo, "isServiceRunning") << "Checking if service is running, path:" << path;
    // The pid is cleared before the search, so the caller never keeps an old value when no process
    // is found.
    pid = 0;
    const std::vector<VELProcessInfo> processes = findProcessesByPath(path);
    if (processes.empty()) {
        OM::Log(OM::LogInfo, "isServiceRunning") << "Service not running";
        return false;
    }
    // If several processes run from this path, the first in the list stands for the engine.
    pid = processes.front().pid;
    OM::Log(OM::LogInfo, "isServiceRunning") << "Service is running, pid:" << static_cast<long long>(pid);
    return true;
}

// All paths to the final state end here: the engine ran already, it appeared while being waited
// for, or the looks ran out. The application is relaunched in each case.
void ServiceStateController::handleRestartStateMachineCompletion()
{
    OM::Log(OM::LogInfo, "handleRestartStateMachineCompletion") << "service restart state machine completed succesfully";
    m_active = false;
    restartApp();
}

void ServiceStateController::handleRestartStateMachineError()
{
    // The clearing of an old error state also arrives here, before the new attempt is marked
    // active, and must not cancel it.
    if (!m_active)
        return;
    OM::Log(OM::LogInfo, "handleRestartStateMachineError") << "service restart state machine error";
    m_active = false;
    // The failed attempt leaves the machine in its Restart state; stopping it
    // lets the next attempt start from Idle.
    m_stateMachine->stop();
    // The flag is already cleared at this point, so a listener that asks isActive gets false.
    emit serviceRestartCanceled();
}

void ServiceStateController::handleRestartStateMachineStarted()
{
    // Qt takes delayed events only while the machine is running, which is why this is posted on
    // started and not right after start(). The machine owns the event, and only this event leads
    // out of Idle.
    const int id = m_stateMachine->postDelayedEvent(new PvpnRestartStateChangeEvent(kRestartEventBegin),
                                                    static_cast<int>(m_options.initialDelay.count()));
    OM::Log(OM::LogDebug, "handleRestartStateMachineStarted") << "Posted init delay event, res:" << id;
}

void ServiceStateController::buildStateMachine()
{
    // The controller owns the machine as its parent, and the machine owns the states created
    // below, so nothing here is deleted by hand.
    m_stateMachine = new QStateMachine(QState::ExclusiveStates, this);
    m_stateMachine->setAnimated(false);

    auto* idle = new QState(m_stateMachine);
    // The pid given here serves the first attempt only; later ones pass theirs through
    // setServicePid.
    auto* restart = new PvpnRestartStateInitial(*this, m_servicePid, m_stateMachine);
    m_restartState = restart;
    auto* waitForStart = new PvpnRestartStateWaitForServiceStart(*this, m_stateMachine);
    // Entering a final state at the top level makes the machine emit finished, which leads to the
    // relaunch.
    auto* final = new QFinalState(m_stateMachine);

    // This connection is the one that reports a failed start, because the Restart state sets the
    // error state on itself.
    connect(restart, &QState::errorStateChanged, this, &ServiceStateController::handleRestartStateMachineError);
    connect(waitForStart, &QState::errorStateChanged, this, &ServiceStateController::handleRestartStateMachineError);
    connect(m_stateMachine, &QState::errorStateChanged, this, &ServiceStateController::handleRestartStateMachineError);
    connect(m_stateMachine, &QStateMachine::finished, this, &ServiceStateController::handleRestartStateMachineCompletion);
    connect(m_stateMachine, &QStateMachine::started, this, &ServiceStateController::handleRestartStateMachineStarted);

    auto addTransition = [](QState* from, QAbstractState* to, const char* name, int type) {
        // Giving the source state as parent is what adds the transition to it; the machine then
        // tests it only while that state is active.
        auto* transition = new PvpnRestartStateTransition(QString::fromLatin1(name), type, from);
        transition->setTargetState(to);
    };
    addTransition(idle, restart, "FromIdleToRestartTrans", kRestartEventBegin);
    addTransition(restart, waitForStart, "FromStoppedToWaitForStartTrans", kRestartEventServiceStarted);
    // An engine that ran already needs no wait, so this transition goes past the waiting state.
    addTransition(restart, final, "FromInitToFinalTrans", kRestartEventNothingToDo);
    addTransition(waitForStart, final, "FromStartedToFinalTrans", kRestartEventWaitDone);
    // Qt does not start a machine without an initial state. Idle holds each attempt until the
    // initial delay has passed.
    m_stateMachine->setInitialState(idle);
}
