// VELAgentNetworkChecks: the agent's reactions to the host's network changing
// under the VPN, and its checks of the tunnel's routes.
//
// Contract:
// - An address change while connecting or connected queues one address
//   check (a burst of changes moves it on); while off it queues one DNS
//   restore, retried once after a failure.
// - The address check retries a delayed connect at once when new addresses
//   came, tells a connected protocol about them and sets up DNS again; only
//   link-local addresses count as none.
// - A wrong route is reported to the clients as PvpnErrorRoutingWrong only
//   when it outlasts the protocol's detection delay, the host is awake and
//   the protocol does not repair it itself.
// - Gateway changes reach the connected protocol after a short delay when
//   OpenVPN peer ids are on; otherwise a new gateway only has the routes
//   checked again.
// The route monitor's entry points (routingModified, gatewayAdded,
// gatewayRemoved, checkRoutesAsync) and networkInterfacesChanged may run on
// other threads: they only read the atomic state and queue tasks. All the
// rest runs on the scheduler thread. Owned by the agent; the tasks it queued
// are cancelled when it goes, and those queued before a newer agent replaced
// its agent do nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace VEL {
class TaskScheduler;
}
class IVELAgentHost;
class IVELDnsHelper;
class IVELServiceStateControl;
class IVELServiceStateProvider;
class IVELVpnStatusMonitor;
class SettingsManager;
class VELAgentPrivate;

class VELAgentNetworkChecks {
public:
    // `companion` holds the last known address list and the connectivity
    // statistics' address hooks.
    VELAgentNetworkChecks(SettingsManager& settings, std::shared_ptr<VEL::TaskScheduler> scheduler,
                          IVELVpnStatusMonitor& statusMonitor, IVELDnsHelper& dnsHelper, VELAgentPrivate& companion,
                          IVELServiceStateProvider& state, IVELServiceStateControl& control, IVELAgentHost& host);
    ~VELAgentNetworkChecks();
    VELAgentNetworkChecks(const VELAgentNetworkChecks&) = delete;
    VELAgentNetworkChecks& operator=(const VELAgentNetworkChecks&) = delete;

    // The network-interface observer's change handler: an address check
    // while connecting or connected, a DNS restore while off.
    void networkInterfacesChanged();
    void checkIpInterfaceChangeAfterDelay();
    void restoreDnsSettingsAtOffStateAfterDelay();
    void doRestoreDnsSettingsAtOffState(bool retry);

    // The route monitor's reports.
    void routingModified(bool trafficToTunnel);
    void gatewayAdded(uint64_t gateway, bool scoped);
    void gatewayRemoved(uint64_t gateway, bool scoped);
    void checkRoutesAsync();
    // Drops a pending routing verdict (the state changed, or the host sleeps).
    void cancelRoutingCheck();

private:
    void checkIpInterfaceChanges();
    void checkRoutes();
    void checkRoutingProblem(bool routeOk);
    void completeRoutingCheck();
    void handleAddedGateway(unsigned long gateway);
    void handleRemovedGateway();

    SettingsManager& mSettings;
    const std::shared_ptr<VEL::TaskScheduler> mScheduler;
    IVELVpnStatusMonitor& mStatusMonitor;
    IVELDnsHelper& mDnsHelper;
    VELAgentPrivate& mCompanion;
    IVELServiceStateProvider& mState;
    IVELServiceStateControl& mControl;
    IVELAgentHost& mHost;
};
