// PvpnAgent: the VPN state machine. setVpnState is the one writer of the
// state and runs the fixed side effects of each state, in order.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "engine/core/VELAgentPrivate.h"

void PvpnAgent::setVpnState(VELVpnState state)
{
    const VELVpnState oldState = mVpnState.exchange(state);
    mCollaborators.provisioning->vpnStateChanged();
    if (state != oldState) {
        mEvents.sendVpnStatusChanged(vpnStateWireValue(state), mSites.currentSite().id);
        d->updateVpnStateInSettings(state);
    }
    if (state == kVpnStateConnected || state == kVpnStateConnecting)
        d->startTaveloConnectedCheckTimer();
    switch (state) {
    case kVpnStateConnecting:
        handleVpnStartedConnecting(oldState);
        return;
    case kVpnStateConnected:
        handleSuccessfulVpnConnect();
        return;
    case kVpnStateOff:
        handleVpnOff();
        break;
    case kVpnStateError:
        OMLOG(OM::LogInfo) << "VpnError";
        break;
    default:
        break;
    }
    restoreDnsSettings();
    OMLOG(OM::LogDebug) << "Finished";
}

void PvpnAgent::handleVpnStartedConnecting(VELVpnState oldState)
{
    OM::Log(OM::LogInfo, "setVpnState") << "VpnConnecting";
    const bool reconnect = oldState == kVpnStateConnected;
    OMLOG(OM::LogInfo) << "is reconnect:" << (reconnect ? "yes" : "no");
    if (d->mConnectStartTime == 0) {
        d->mReconnecting = reconnect;
        d->mConnectStartTime = mScheduler->now();
    }
    d->mStatistics->startConnectivityCheckTimer();
    mCollaborators.statusMonitor->stopMonitoring();
    mNetworkChecks.cancelRoutingCheck();
    stopDelayedConnecting();
    mHealthCheckState = 0;
    mScheduler->cancelTasks("healthcheck", 1);
    if (oldState == kVpnStateConnected) {
        restoreDnsSettings();
    } else if (oldState == kVpnStateOff) {
        d->setIsCaptivePortalCheckDone(false, false);
        mCollaborators.killswitch->setInitialBlocking(true);
    }
    // The first connect of an engine that found the helper's block still on
    // (its earlier run's, which ended while the VPN was wanted) leaves that
    // block as it is until the gateway is known: a block of this run
    // without a gateway would let every user's names out meanwhile.
    if (oldState == kVpnStateNotStarted && !mCollaborators.killswitch->hasAllowedAddresses()
        && mCollaborators.killswitch->isBlocking()) {
        OMLOG(OM::LogInfo) << "Keep the block in place until the gateway is known";
        return;
    }
    mCollaborators.killswitch->startBlockingIfNeeded(currentVpnProtocol().isDnsBypassAllowed());
}

void PvpnAgent::handleSuccessfulVpnConnect()
{
    OM::Log(OM::LogInfo, "setVpnState") << "VpnConnected";
    d->setIsCaptivePortalCheckDone(false, false);
    d->mCaptivePortalReason = false;
    d->mConsecutiveError113Count = 0;
    d->mConnectStartTime = 0;
    d->mStatistics->stopConnectivityCheckTimer();
    d->mReconnecting = false;
    bool expected = true;
    if (d->mCheckHealthAfterConnect.compare_exchange_strong(expected, false)) {
        OMLOG(OM::LogInfo) << "Check connection health";
        doConnectionHealthCheckAsync(5000);
    }
    mNetworkChecks.cancelRoutingCheck();
    stopDelayedConnecting();
    mCollaborators.killswitch->removeBlockIfNotNeeded();
    if (mCollaborators.killswitch->setLoweredProtectionEnabled(false))
        notifyCurrentServiceStatus();
    resetAutoRetries();
    changeDnsSettings();
    mCollaborators.statusMonitor->startMonitoring();
    OMLOG(OM::LogInfo) << "vpnConnected";
    // A configuration upload that is due, or that the backend never
    // confirmed, goes out now that the tunnel carries it.
    if (isVpnConnected())
        mCollaborators.provisioning->updateServerConfigIfNeeded();
}

void PvpnAgent::handleVpnOff()
{
    OM::Log(OM::LogInfo, "setVpnState") << "VpnOff";
    mTraffic.restartBaseline();
    mCollaborators.statusMonitor->stopMonitoring();
    mNetworkChecks.cancelRoutingCheck();
    stopDelayedConnecting();
    mHealthCheckState = 0;
    mScheduler->cancelTasks("healthcheck", 1);
    // A check still running would report a portal (or a blocked
    // connection) for a VPN that is no longer wanted.
    d->stopCaptivePortalCheck();
    d->setIsCaptivePortalCheckDone(false, false);
    mCollaborators.killswitch->removeBlockIfNotNeeded();
    if (mCollaborators.killswitch->setLoweredProtectionEnabled(false))
        notifyCurrentServiceStatus();
}

void PvpnAgent::restoreDnsSettings()
{
    if (currentVpnProtocol().isDnsRestoreNeeded())
        mCollaborators.dnsHelper->restoreDnsSettings();
}

void PvpnAgent::changeDnsSettings()
{
    if (mShuttingDown) {
        OMLOG(OM::LogInfo) << "Shutting down";
        return;
    }
    if (!currentVpnProtocol().isDnsRestoreNeeded())
        return;
    OMLOG(OM::LogInfo) << "change DNS";
    mCollaborators.helperTool->setupNetwork(true);
    OMLOG(OM::LogDebug) << "done";
}

bool PvpnAgent::doConnectionHealthCheckAsync(int delayMs)
{
    OMLOG(OM::LogInfo) << "check connection health, delay:" << delayMs;
    if (mHealthCheckState == 2) {
        OM::Log(OM::LogInfo, "startDelayedConnectionHealthCheck") << "Checking already";
        return false;
    }
    if (mHealthCheckState == 1) {
        OMLOG(OM::LogInfo) << "Delayed health check already requested";
        return false;
    }
    mHealthCheckState = 1;
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("healthcheck", [this] { checkConnectionHealth(); }, this), delayMs);
    return true;
}

void PvpnAgent::checkConnectionHealth()
{
    if (mShuttingDown)
        return;
    if (mHealthCheckState == 2) {
        OMLOG(OM::LogInfo) << "Already checking connection health";
        return;
    }
    OMLOG(OM::LogInfo) << "checkConnectionHealth";
    mHealthCheckState = 2;
    mCollaborators.provisioning->sendConnectionHealthCheckRequest();
}

std::vector<VELIpAddressInfo> PvpnAgent::getCurrentIpAddresses()
{
    return mCollaborators.addresses->getCurrentIpAddresses();
}

void PvpnAgent::updateCurrentIpAddresses()
{
    OMLOG(OM::LogDebug) << "updateCurrentIpAddresses";
    d->updateAddressList(getCurrentIpAddresses(), false);
}
