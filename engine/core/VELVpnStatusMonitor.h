// VELVpnStatusMonitor: watches the host's routing while the tunnel is up
// and answers whether traffic still enters the tunnel.
//
// Contract:
// - startMonitoring asks for the tunnel's interface name and starts the
//   route monitor thread, at most one per monitor. The thread runs also
//   when no name is known (the helper may know none after a tunnel came up
//   without a default route): route changes are then still reported, and
//   the name is asked for again when the routes are checked (and by the
//   next startMonitoring), since only the routing check needs it.
// - On that thread each route change made by another process is turned
//   into one observer call while the VPN is connected: gatewayAdded or
//   gatewayRemoved for an IPv4 route through a gateway, checkRoutesAsync for
//   anything else (and after lost change messages). Routes to the VPN
//   server and through the tunnel's own address range are the tunnel's own
//   doing and are not reported.
// - The observer is called under the routing lock, which isVpnRoutingCorrect
//   also holds; attach(nullptr, nullptr) takes the lock too, so after it
//   returns no further call reaches the old observer.
// - isRouteToInterface fails closed: when the kernel's answer cannot be had
//   or names no interface, traffic is taken as not going to the tunnel,
//   because an unverifiable route may be leaking traffic past it. No route
//   at all for the destination (a host without IPv6) leaks nothing and
//   counts as correct. An empty destination switches the check off.
// - The current protocol lives on the scheduler thread. The tunnel's public
//   and private addresses that the route decisions need are copied from it
//   there (refreshTunnelAddresses, on every start, i.e. every entry into
//   connected); the monitor thread reads only that copy.
// - stopMonitoring is bounded, safe when idle, and must not run on the
//   monitor's own thread (so never from an observer call).
#pragma once

#include "engine/core/IVELVpnStatusMonitor.h"
#include "platform/route/RouteMonitor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class IVELServiceStateProvider;
class IVELVpnStatusMonitorObserver;
class SettingsManager;

class VELVpnStatusMonitor : public IVELVpnStatusMonitor {
public:
    // The privileged helper's answer to "which interface is the tunnel"
    // (bounded wait; empty when unknown).
    using InterfaceNameSource = std::function<std::string()>;

    // Route-check destinations used when the settings name none: public
    // hosts outside any tunnel's own networks. Only route look-ups use them;
    // no traffic is sent there.
    static constexpr const char* kDefaultDestinationIPv4 = "8.8.8.8";
    static constexpr const char* kDefaultDestinationIPv6 = "2001:4860:4860::8888";

    // Where route changes come from: the kernel's routing tables, or none
    // (a test hands handleRouteChange the changes itself).
    enum class RouteSource { Kernel, None };

    VELVpnStatusMonitor(SettingsManager& settings, InterfaceNameSource interfaceName,
                        RouteSource routeSource = RouteSource::Kernel);
    ~VELVpnStatusMonitor() override;
    VELVpnStatusMonitor(const VELVpnStatusMonitor&) = delete;
    VELVpnStatusMonitor& operator=(const VELVpnStatusMonitor&) = delete;

    void attach(IVELVpnStatusMonitorObserver* observer, IVELServiceStateProvider* stateProvider);

    void startMonitoring() override;
    void stopMonitoring() override;
    bool isVpnRoutingCorrect() override;
    static bool isRouteToInterface(const std::string& destination, const std::string& interfaceName, bool ipv6);

    bool isMonitoring() const { return mMonitoring.load(); }
    std::string interfaceName() const;

    // One change from the route monitor (its thread); public so the
    // decision can be tested with made-up changes.
    void handleRouteChange(const RouteMonitor::Change& change);
    // Copies the current protocol's addresses for handleRouteChange. Runs on
    // the scheduler thread; startMonitoring calls it.
    void refreshTunnelAddresses();

private:
    static std::recursive_mutex& routingLock();
    // Asks the helper for the tunnel's interface name and keeps it; false
    // when none is known.
    bool learnInterfaceName();

    SettingsManager& mSettings;
    const InterfaceNameSource mInterfaceNameSource;
    const RouteSource mRouteSource;
    IVELVpnStatusMonitorObserver* mObserver = nullptr;   // under the routing lock
    IVELServiceStateProvider* mStateProvider = nullptr;  // under the routing lock
    std::atomic<bool> mMonitoring{false};
    std::string mInterfaceName;                          // under the routing lock
    std::string mPublicAddress;                          // under the routing lock
    std::string mPrivateAddress;                         // under the routing lock
    std::unique_ptr<RouteMonitor> mRouteMonitor;
};
