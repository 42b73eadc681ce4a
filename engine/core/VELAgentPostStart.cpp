// VELAgentPrivate: the set-up that finishes on a client's first request, the
// daily background update, the connected-check timer and the statistics
// steps of user and automatic connects.
//
// The one-shot marks (automatic start checked, background work started,
// update callback registered) are set once and never cleared, so each of
// those runs at most once per agent; the provisioning set-up itself is
// repeated on every call until it succeeds.
#include "engine/core/VELAgentPrivate.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELTimer.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/VELDeviceInfoProvider.h"
#include "ipc/VELIpcEventMessages.h"

bool VELAgentPrivate::handlePostStart(const VELClientInitializationParams& params)
{
    OMLOG(OM::LogInfo) << "handlePostStart";
    if (!mAgent)
        return false;
    IVELAgentProvisioning& provisioning = mAgent->provisioningClient();
    int error = 0;
    if (provisioning.isReady()) {
        OM::Log(OM::LogDebug, "configureProvisioningManager") << "Provisioning manager ready, update";
        error = provisioning.updateSetup(params);
    } else {
        OM::Log(OM::LogInfo, "configureProvisioningManager") << "Provisioning manager not ready, try to finalize setup";
        error = provisioning.finalizeSetup(params);
    }

    if (error != 0) {
        OMLOG(OM::LogWarning) << "Provisioning setup failed, err:" << error;
        VELIpcMessageErrorInfo info;
        info.mError = error;
        info.mHasSiteList = VELTriStateFalse;
        mAgent->notifyError(info);
    } else {
        if (!mAutostartChecked && mIsInHouseClient) {
            OMLOG(OM::LogInfo) << "Check VPN autostart";
            mAutostartChecked = true;
            mAgent->autoStartVpnIfNeeded();
        }
        if (!mBackgroundTasksStarted) {
            OMLOG(OM::LogInfo) << "Start background tasks";
            mBackgroundTasksStarted = true;
            initPeriodicBackgroundUpdate();
            startTaveloConnectedCheckTimer();
            if (!mNetworkObserverStarted) {
                OMLOG(OM::LogInfo) << "Start network interface observer";
                mNetworkObserverStarted = true;
                // The handler runs on the main thread: it only reads the
                // atomic state and queues tasks.
                PvpnAgent* agent = mAgent;
                if (!mAgent->addressSource().startWatching([agent] {
                        if (PvpnAgent::currentAgent() == agent)
                            agent->networkChecks().networkInterfacesChanged();
                    }))
                    OMLOG(OM::LogWarning) << "Failed to listen for network interface changes";
            }
        }
    }

    if (!mUpdateCallbackRegistered) {
        mUpdateCallbackRegistered = true;
        // Runs on the service's main loop: it only posts the exit.
        PvpnAgent* agent = mAgent;
        mAgent->helperToolClient().setAboutToInstallUpdateCallback([agent] {
            OM::Log(OM::LogInfo, "handlePostStart") << "Update started, closing down";
            if (PvpnAgent::currentAgent() == agent)
                agent->mainThreadRequestServiceExit();
        });
    }
    return error == 0;
}

void VELAgentPrivate::initPeriodicBackgroundUpdate()
{
    OMLOG(OM::LogDebug) << "initialize periodic background update";
    if (!mAgent)
        return;
    mAgent->scheduler()->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("backgroundupdate", [this] { doPeriodicBackgroundUpdate(); }, this,
                                              true),
        kBackgroundUpdateIntervalMs);
}

void VELAgentPrivate::doPeriodicBackgroundUpdate()
{
    OMLOG(OM::LogDebug) << "Doing periodic background update";
    if (!mAgent->isShuttingDown()) {
        mAgent->requestClientStatusFromBackend(true);
        mStatistics->reportAndReset();
        mAgent->checkCertRenewal();
        VELDeviceInfoProvider::instance().setStatusBytes(1, 1, 1);
    }
    // Re-armed even while shutting down: the agent's destructor cancels it.
    initPeriodicBackgroundUpdate();
}

void VELAgentPrivate::startTaveloConnectedCheckTimer()
{
    if (!mConnectedCheckTimer || mConnectedCheckTimer->isRunning())
        return;
    OMLOG(OM::LogDebug) << "starting connected check timer";
    PvpnAgent* agent = mAgent;
    std::shared_ptr<VEL::TaskScheduler> scheduler = mAgent->scheduler();
    // The tick runs on the timer's thread; the check itself is a scheduler
    // task, and a still queued one absorbs further ticks.
    mConnectedCheckTimer->setRepeatingCallback(
        [agent, scheduler](void*) {
            scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>(
                                    "connectedcheck",
                                    [agent] {
                                        if (PvpnAgent::currentAgent() == agent)
                                            agent->timerChecksWhileConnected();
                                    },
                                    agent),
                                0);
            return true;
        },
        this, kConnectedCheckPeriodMs);
}

void VELAgentPrivate::stopTaveloConnectedCheckTimer()
{
    if (!mConnectedCheckTimer || !mConnectedCheckTimer->isRunning())
        return;
    OM::Log(OM::LogDebug, "stopTaveloConnectedCheckTimer") << "stopping connected check timer";
    mConnectedCheckTimer->stop();
}

bool VELAgentPrivate::isConnectedCheckTimerRunning() const
{
    return mConnectedCheckTimer && mConnectedCheckTimer->isRunning();
}

void VELAgentPrivate::handleUiDisconnectVpn()
{
    OMLOG(OM::LogDebug) << "handleUiDisconnectVpn";
    if (mStatistics) {
        // A connect the user gives up after the limit still counts.
        mStatistics->handleVpnConnectivityStatisticsCheck();
        mStatistics->stopConnectivityCheckTimer();
    }
    setIsSleepState(false);
    mCheckHealthAfterConnect = false;
}

void VELAgentPrivate::handleUiConnectVpn()
{
    OMLOG(OM::LogDebug) << "handleUiConnectVpn";
    if (mStatistics) {
        mStatistics->mAutoConnecting = false;
        mStatistics->mIssueRecorded = false;
    }
}

void VELAgentPrivate::handleAutoConnectVpn()
{
    OMLOG(OM::LogDebug) << "handleAutoConnectVpn";
    if (mStatistics) {
        mStatistics->mAutoConnecting = true;
        mStatistics->mIssueRecorded = false;
    }
    mCheckHealthAfterConnect = false;
}
