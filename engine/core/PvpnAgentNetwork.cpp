// PvpnAgent: reactions to the host's network changing under the VPN —
// addresses that come and go, DNS restore while off, routes rewritten,
// gateways added and removed. Each event only queues a named task; the
// decision runs later on the scheduler thread.
#include "engine/core/PvpnAgent.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "engine/core/VELAgentPrivate.h"

#include <algorithm>

namespace {
// Follows three kinds of change: addresses, routes and gateways. An interface event leads to an
// address comparison while the VPN is connecting or connected, and to a DNS restore while it is
// off. A suspected route loss passes through a delayed second look before the protocol, and then
// the user, hears of it. Since the VPN can change state during these delays, the queued handlers
// test the state again when they run instead of relying on what held when the event came.
constexpr int64_t kIpInterfaceCheckDelayMs = 3000;
constexpr int64_t kRestoreDnsDelayMs = 1000;
// The second and last restore attempt thus comes about two seconds after the event: 1000 ms before
// the first and 1000 ms more before this one.
constexpr int64_t kRestoreDnsRetryDelayMs = 1000;
constexpr int64_t kGatewayAddedDelayMs = 1000;
// A removed gateway often comes back at once (DHCP renewal, roaming between
// access points), so its handling waits longer than an added one's.
constexpr int64_t kGatewayRemovedDelayMs = 4000;
constexpr int64_t kRetryAfterNewAddressMs = 500;

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}
} // namespace

// States that are neither connecting, connected nor off cause no work here.
void PvpnAgent::networkInterfacesChanged()
{
    if (isVpnConnectingOrConnected())
        checkIpInterfaceChangeAfterDelay();
    else if (isVpnOff())
        restoreDnsSettingsAtOffStateAfterDelay();
}

// The event carries no addresses; the list is read when the task runs. An address that vanishes
// and returns within the three seconds therefore shows up as no change.
void PvpnAgent::checkIpInterfaceChangeAfterDelay()
{
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("checkipinterfacechange", [this] { checkIpInterfaceChanges(); }, this),
        kIpInterfaceCheckDelayMs);
}

void PvpnAgent::restoreDnsSettingsAtOffStateAfterDelay()
{
    PvpnAgent* self = this;
    mScheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
                                      "restoredns",
                                      [self] {
                                          // A task that outlived its agent must not touch the next one.
                                          if (PvpnAgent::currentAgent() == self)
                                              self->doRestoreDnsSettingsAtOffState(true);
                                      },
                                      this),
                                  kRestoreDnsDelayMs);
}

// The argument tells whether one more attempt is allowed. The first task passes true and the retry
// passes false, which ends the chain.
void PvpnAgent::doRestoreDnsSettingsAtOffState(bool retry)
{
    // The VPN may have been started during the delay, and its DNS settings must not be undone
    // then.
    if (!isVpnOff() || mShuttingDown)
        return;
    OMLOG(OM::LogDebug) << "doRestoreDnsSettingsAtOffState";
    // The order matters: the helper is called only for a protocol that uses it. Without such a
    // protocol, or after a successful restore, there is nothing to retry.
    if (!currentVpnProtocol().usesDnsHelper() || mCollaborators.dnsHelper->restoreDnsSettings())
        return;
    if (!retry) {
        OMLOG(OM::LogWarning) << "Restore DNS settings failed";
        return;
    }
    OMLOG(OM::LogInfo) << "Restore DNS settings failed, retry once after small delay";
    PvpnAgent* self = this;
    mScheduler->postTask(std::make_unique<VEL::FuncTask>(
                             [self] {
                                 if (PvpnAgent::currentAgent() == self)
                                     self->doRestoreDnsSettingsAtOffState(false);
                             },
                             this),
                         kRestoreDnsRetryDelayMs);
}

// Compares the current addresses with the remembered ones and reacts by VPN state. An empty list
// does not end the method: while connected, the address list and DNS are still updated below.
void PvpnAgent::checkIpInterfaceChanges()
{
    if (!isVpnConnectingOrConnected() || mShuttingDown) {
        OMLOG(OM::LogInfo) << "Check ignored";
        return;
    }
    const std::vector<VELIpAddressInfo> current = getCurrentIpAddresses();
    bool hasNew = false;
    if (current.empty()) {
        OMLOG(OM::LogInfo) << "No interfaces available";
        if (d->mHandleNoIpAddresses)
            d->mHandleNoIpAddresses();
    } else {
        bool allLinkLocal = true;
        for (const auto& address : current) {
            const bool known = std::any_of(d->mAddresses.begin(), d->mAddresses.end(),
                                           [&](const VELIpAddressInfo& old) { return old.address == address.address; });
            if (!known) {
                OM::Log(OM::LogInfo, "hasNewIpAddresses") << "New IP:" << address.address;
                hasNew = true;
            }
            allLinkLocal = allLinkLocal && address.isLinkLocal();
        }
        if (allLinkLocal) {
            OMLOG(OM::LogInfo) << "Only link local addresses, ignore";
            return;
        }
        if (d->mHandleHasIpAddresses)
            d->mHandleHasIpAddresses();
    }

    if (isVpnConnecting()) {
        OMLOG(OM::LogInfo) << "Has new addresses:" << yesNo(hasNew)
                           << ", delay connecting requested:" << yesNo(mDelayedConnectingPending.load());
        // Both conditions are needed: a new address shortens the wait of a postponed connect, but
        // an attempt already under way is left alone.
        if (hasNew && mDelayedConnectingPending) {
            OMLOG(OM::LogInfo) << "Retry connecting via timer";
            restoreDnsSettings();
            resetAutoRetries();
            startDelayedConnectingTimer(kRetryAfterNewAddressMs);
        }
    } else if (isVpnConnected()) {
        d->updateAddressList(current, false);
        if (hasNew) {
            // A new address must not make the protocol recover a connection that is meant to end.
            if (mShuttingDown || mManuallyTurnedOff)
                disconnectVpn();
            else
                currentVpnProtocol().handleIpAddressChanged();
        }
        // Runs on each check that gets this far while connected, even when no address is new.
        changeDnsSettings();
    }
    OMLOG(OM::LogDebug) << "Finished";
}

void PvpnAgent::checkRoutesAsync()
{
    mScheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("checkroutes", [this] { checkRoutes(); }, this));
}

// Correct routes cause no action, and a routing check already queued is left to run; it looks at
// the routes again itself.
void PvpnAgent::checkRoutes()
{
    OMLOG(OM::LogInfo) << "checkRoutes";
    if (!mCollaborators.statusMonitor->isVpnRoutingCorrect())
        routingModified(false);
}

void PvpnAgent::routingModified(bool trafficToTunnel)
{
    OMLOG(OM::LogInfo) << "Traffic going to tunnel:" << yesNo(trafficToTunnel);
    checkRoutingProblem(trafficToTunnel);
}

// A single bad reading is not reported at once. It starts a wait whose length the current protocol
// chooses, and a good reading or sleep cancels that wait.
void PvpnAgent::checkRoutingProblem(bool routeOk)
{
    OMLOG(OM::LogInfo) << "route ok:" << yesNo(routeOk);
    if (routeOk || d->mSleepState) {
        mScheduler->cancelTasks("routingcheck", 1);
        return;
    }
    const int delay = currentVpnProtocol().routingProblemDetectionDelayInMsecs();
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("routingcheck", [this] { completeRoutingCheck(); }, this), delay);
}

void PvpnAgent::completeRoutingCheck()
{
    OMLOG(OM::LogInfo) << "completeRoutingCheck";
    if (!isVpnConnected() || mCollaborators.statusMonitor->isVpnRoutingCorrect())
        return;
    // Sleep may have begun after the check was queued, so the flag is tested here as well as
    // before posting.
    if (d->mSleepState) {
        OMLOG(OM::LogInfo) << "VPN routing still not correct but in sleep state, ignore";
        return;
    }
    // The protocol gets the first chance to deal with the loss; the user sees an error only when
    // it returns false.
    if (currentVpnProtocol().handleRouteLost())
        return;
    OMLOG(OM::LogInfo) << "VPN routing still not correct, notify error to user";
    notifyError(kErrorRoutingLost);
}

// With the peer id setting off, the protocol is not told about the gateway and only the routes are
// checked.
void PvpnAgent::gatewayAdded(uint64_t interfaceIndex, bool)
{
    OMLOG(OM::LogInfo) << "gatewayAdded";
    if (!mSettings.isOpenVpnPeerIdEnabled()) {
        checkRoutesAsync();
        return;
    }
    const int index = static_cast<int>(interfaceIndex);
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("gatewaychange", [this, index] { handleAddedGateway(index); }, this),
        kGatewayAddedDelayMs);
}

void PvpnAgent::gatewayRemoved(uint64_t interfaceIndex, bool)
{
    OMLOG(OM::LogInfo) << "gatewayRemoved";
    if (!mSettings.isOpenVpnPeerIdEnabled())
        return;
    const int index = static_cast<int>(interfaceIndex);
    // Uses the same task name as an added gateway, so the later event replaces the earlier. A
    // removal at 0 s would be handled at 4 s, but a gateway added at 1 s takes its place and is
    // handled at 2 s.
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("gatewaychange", [this, index] { handleRemovedGateway(index); }, this),
        kGatewayRemovedDelayMs);
}

void PvpnAgent::handleAddedGateway(int interfaceIndex)
{
    // The connection may have ended during the delay, and then the protocol has no tunnel to
    // adjust.
    if (mShuttingDown || !isVpnConnected()) {
        OMLOG(OM::LogInfo) << "ignored gateway added";
        return;
    }
    OMLOG(OM::LogInfo) << "gateway added";
    currentVpnProtocol().handleAddedGateway(interfaceIndex);
}

void PvpnAgent::handleRemovedGateway(int interfaceIndex)
{
    if (mShuttingDown || !isVpnConnected()) {
        OMLOG(OM::LogInfo) << "ignored gateway removed";
        return;
    }
    OMLOG(OM::LogInfo) << "gateway removed";
    currentVpnProtocol().handleRemovedGateway(interfaceIndex);
}
