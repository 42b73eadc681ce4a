// VELAgentNetworkChecks: reactions to the host's network changing under the VPN —
// addresses that come and go, DNS restore while off, routes rewritten,
// gateways added and removed. Each event only queues a named task; the
// decision runs later on the scheduler thread.
#include "engine/core/VELAgentNetworkChecks.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELStringUtil.h"
#include "engine/core/IVELAgentHost.h"
#include "engine/core/IVELVpnStatusMonitor.h"
#include "engine/core/VELAgentPrivate.h"
#include "engine/protocols/IVELDnsHelper.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/provisioning/PvpnError.h"

#include <algorithm>

namespace {
// Counted from the latest change, because the pending check is replaced: changes at 0 and 2000 ms
// give one check at 5000 ms.
constexpr int64_t kIpInterfaceCheckDelayMs = 3000;
constexpr int64_t kRestoreDnsDelayMs = 1000;
constexpr int64_t kRestoreDnsRetryDelayMs = 1000;
constexpr int64_t kGatewayAddedDelayMs = 1000;
// A removed gateway often comes back at once (DHCP renewal, roaming between
// access points), so its handling waits longer than an added one's.
constexpr int64_t kGatewayRemovedDelayMs = 4000;
// Counts from the address check that found the new address, so it comes on top of that check's own
// 3000 ms delay.
constexpr int64_t kRetryAfterNewAddressMs = 500;

} // namespace

// Apart from the shared scheduler, the collaborators are held by reference and must outlive this
// object.
VELAgentNetworkChecks::VELAgentNetworkChecks(SettingsManager& settings, std::shared_ptr<VEL::TaskScheduler> scheduler,
                                             IVELVpnStatusMonitor& statusMonitor, IVELDnsHelper& dnsHelper,
                                             VELAgentPrivate& companion, IVELServiceStateProvider& state,
                                             IVELServiceStateControl& control, IVELAgentHost& host)
    : mSettings(settings), mScheduler(std::move(scheduler)), mStatusMonitor(statusMonitor), mDnsHelper(dnsHelper),
      mCompanion(companion), mState(state), mControl(control), mHost(host)
{
}

// The queued tasks capture this object as a raw pointer, so they have to be cancelled before it
// goes. They are found by the owner passed as the last argument of each task.
VELAgentNetworkChecks::~VELAgentNetworkChecks()
{
    mScheduler->cancelTasksOfOwner(this);
}

// A state that is neither connecting, connected nor off queues nothing. The queued tasks check the
// state again, since it can change during their delay.
void VELAgentNetworkChecks::networkInterfacesChanged()
{
    if (mState.isVpnConnectingOrConnected())
        checkIpInterfaceChangeAfterDelay();
    else if (mState.isVpnOff())
        restoreDnsSettingsAtOffStateAfterDelay();
}

void VELAgentNetworkChecks::checkIpInterfaceChangeAfterDelay()
{
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("checkipinterfacechange", [this] { checkIpInterfaceChanges(); }, this),
        kIpInterfaceCheckDelayMs);
}

void VELAgentNetworkChecks::restoreDnsSettingsAtOffStateAfterDelay()
{
    VELAgentNetworkChecks* self = this;
    mScheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
                                      "restoredns",
                                      [self] {
                                          // A newer agent owns the host's DNS now; this one's
                                          // queued restore must not act for it.
                                          if (self->mHost.isCurrentAgent())
                                              self->doRestoreDnsSettingsAtOffState(true);
                                      },
                                      this),
                                  kRestoreDnsDelayMs);
}

// Gets here from the delayed task with retry true, and a second time with false if the restore
// failed. The false pass only logs a failure, which is what limits the attempts to two per queued
// event.
void VELAgentNetworkChecks::doRestoreDnsSettingsAtOffState(bool retry)
{
    if (!mState.isVpnOff() || mState.isShuttingDown())
        return;
    OMLOG(OM::LogDebug) << "doRestoreDnsSettingsAtOffState";
    // Either half ends the work: no restore is needed, or the restore succeeded. The helper is
    // called only if the protocol says a restore is needed.
    if (!mState.currentVpnProtocol().isDnsRestoreNeeded() || mDnsHelper.restoreDnsSettings())
        return;
    if (!retry) {
        OMLOG(OM::LogWarning) << "Restore DNS settings failed";
        return;
    }
    OMLOG(OM::LogInfo) << "Restore DNS settings failed, retry once after small delay";
    VELAgentNetworkChecks* self = this;
    mScheduler->postTask(std::make_unique<VEL::FuncTask>(
                             [self] {
                                 if (self->mHost.isCurrentAgent())
                                     self->doRestoreDnsSettingsAtOffState(false);
                             },
                             this),
                         kRestoreDnsRetryDelayMs);
}

// Compares the host's present addresses with the list remembered in the companion, then acts by
// VPN state. An empty list reports the loss through the hook and still goes on to the state
// handling below, with hasNew false.
void VELAgentNetworkChecks::checkIpInterfaceChanges()
{
    if (!mState.isVpnConnectingOrConnected() || mState.isShuttingDown()) {
        OMLOG(OM::LogInfo) << "Check ignored";
        return;
    }
    const std::vector<VELIpAddressInfo> current = mState.getCurrentIpAddresses();
    bool hasNew = false;
    if (current.empty()) {
        OMLOG(OM::LogInfo) << "No interfaces available";
        if (mCompanion.mHandleNoIpAddresses)
            mCompanion.mHandleNoIpAddresses();
    } else {
        bool allLinkLocal = true;
        for (const auto& address : current) {
            // Only the address itself is compared. With A and B remembered and A and C present, C
            // sets hasNew, while the loss of B alone would not.
            const bool known = std::any_of(mCompanion.mAddresses.begin(), mCompanion.mAddresses.end(),
                                           [&](const VELIpAddressInfo& old) { return old.address == address.address; });
            if (!known) {
                OM::Log(OM::LogInfo, "hasNewIpAddresses") << "New IP:" << address.address;
                hasNew = true;
            }
            allLinkLocal = allLinkLocal && address.isLinkLocal();
        }
        // Returns before the remembered list is updated. If the host falls back to link-local for
        // a while and then gets its old address again, that address still counts as known.
        if (allLinkLocal) {
            OMLOG(OM::LogInfo) << "Only link local addresses, ignore";
            return;
        }
        if (mCompanion.mHandleHasIpAddresses)
            mCompanion.mHandleHasIpAddresses();
    }

    if (mState.isVpnConnecting()) {
        OMLOG(OM::LogInfo) << "Has new addresses:" << yesNo(hasNew)
                           << ", delay connecting requested:" << yesNo(mState.isDelayedConnecting());
        // Without a delayed connect there is nothing to bring forward, so a new address leaves a
        // running connection attempt alone. This branch doesn't update the remembered list either.
        if (hasNew && mState.isDelayedConnecting()) {
            OMLOG(OM::LogInfo) << "Retry connecting via timer";
            mControl.restoreDnsSettings();
            mHost.restartDelayedConnecting(kRetryAfterNewAddressMs);
        }
    } else if (mState.isVpnConnected()) {
        // Must stay after the comparison above: once the list is updated, the new addresses would
        // all look known and hasNew could not be worked out.
        mCompanion.updateAddressList(current, false);
        if (hasNew) {
            if (mState.isShuttingDown() || mState.isManuallyTurnedOff())
                mHost.disconnectVpn();
            else
                mState.currentVpnProtocol().handleIpAddressChanged();
        }
        // Done on a connected check even when no address is new, as an interface change alone can
        // call for the DNS set-up to be applied again.
        mControl.changeDnsSettings();
    }
    OMLOG(OM::LogDebug) << "Finished";
}

// Posted without replacing, unlike the delayed checks: a check still in the queue absorbs further
// requests, so a burst of route events costs one check.
void VELAgentNetworkChecks::checkRoutesAsync()
{
    mScheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("checkroutes", [this] { checkRoutes(); }, this));
}

// Reports only a wrong route. A correct one doesn't cancel a pending verdict, which is harmless
// because completeRoutingCheck looks at the routes again itself.
void VELAgentNetworkChecks::checkRoutes()
{
    OMLOG(OM::LogInfo) << "checkRoutes";
    if (!mStatusMonitor.isVpnRoutingCorrect())
        routingModified(false);
}

void VELAgentNetworkChecks::routingModified(bool trafficToTunnel)
{
    OMLOG(OM::LogInfo) << "Traffic going to tunnel:" << yesNo(trafficToTunnel);
    checkRoutingProblem(trafficToTunnel);
}

// Starts or drops the delayed verdict. A good route or a sleeping host cancels it; a wrong route
// starts the protocol's delay afresh, so with a 5000 ms delay, reports at 0 and 3000 ms give a
// verdict at 8000 ms.
void VELAgentNetworkChecks::checkRoutingProblem(bool routeOk)
{
    OMLOG(OM::LogInfo) << "route ok:" << yesNo(routeOk);
    if (routeOk || mState.isInSleepState()) {
        cancelRoutingCheck();
        return;
    }
    const int delay = mState.currentVpnProtocol().routingProblemDetectionDelayInMsecs();
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("routingcheck", [this] { completeRoutingCheck(); }, this), delay);
}

void VELAgentNetworkChecks::cancelRoutingCheck()
{
    mScheduler->cancelTasks("routingcheck", 1);
}

// Decides on the state at the end of the delay, not on the report that started it. The order
// matters: the protocol is asked to handle the loss only while connected, awake and still
// misrouted, and the user hears of it only if handleRouteLost returns false.
void VELAgentNetworkChecks::completeRoutingCheck()
{
    OMLOG(OM::LogInfo) << "completeRoutingCheck";
    if (!mState.isVpnConnected() || mStatusMonitor.isVpnRoutingCorrect())
        return;
    if (mState.isInSleepState()) {
        OMLOG(OM::LogInfo) << "VPN routing still not correct but in sleep state, ignore";
        return;
    }
    if (mState.currentVpnProtocol().handleRouteLost())
        return;
    OMLOG(OM::LogInfo) << "VPN routing still not correct, notify error to user";
    mHost.notifyError(PvpnErrorRoutingWrong);
}

// The gateway value is used only when peer ids are enabled; otherwise the event just triggers a
// route check.
void VELAgentNetworkChecks::gatewayAdded(uint64_t gateway, bool)
{
    OMLOG(OM::LogInfo) << "gatewayAdded";
    if (!mSettings.isOpenVpnPeerIdEnabled()) {
        checkRoutesAsync();
        return;
    }
    const unsigned long address = static_cast<unsigned long>(gateway);
    // Shares its task name with gatewayRemoved, so the later event wins. A removal at 0 ms would
    // run at 4000 ms, but a gateway added at 1000 ms replaces it and runs at 2000 ms, and the
    // protocol hears only of the addition.
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("gatewaychange", [this, address] { handleAddedGateway(address); }, this),
        kGatewayAddedDelayMs);
}

void VELAgentNetworkChecks::gatewayRemoved(uint64_t, bool)
{
    OMLOG(OM::LogInfo) << "gatewayRemoved";
    if (!mSettings.isOpenVpnPeerIdEnabled())
        return;
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>("gatewaychange", [this] { handleRemovedGateway(); }, this),
        kGatewayRemovedDelayMs);
}

// The connection may have ended while the task waited, so the state is checked here and not when
// the event arrives.
void VELAgentNetworkChecks::handleAddedGateway(unsigned long gateway)
{
    if (mState.isShuttingDown() || !mState.isVpnConnected()) {
        OMLOG(OM::LogInfo) << "ignored gateway added";
        return;
    }
    OMLOG(OM::LogInfo) << "gateway added";
    mState.currentVpnProtocol().handleAddedGateway(gateway);
}

// Runs only if no gateway was added during the wait, as that would have replaced this task. The
// protocol isn't told which gateway went.
void VELAgentNetworkChecks::handleRemovedGateway()
{
    if (mState.isShuttingDown() || !mState.isVpnConnected()) {
        OMLOG(OM::LogInfo) << "ignored gateway removed";
        return;
    }
    OMLOG(OM::LogInfo) << "gateway removed";
    mState.currentVpnProtocol().handleRemovedGateway();
}
