// IVELVpnStatusMonitorObserver: what the route monitor tells the agent.
//
// The monitor calls these from its own thread while it holds its routing
// lock, so an implementation must only queue work for the scheduler thread
// and never wait for it: that thread may itself be waiting for the routing
// lock in a route check.
#pragma once

#include <cstdint>

class IVELVpnStatusMonitorObserver {
public:
    virtual ~IVELVpnStatusMonitorObserver() = default;

    // Whether traffic goes to the tunnel.
    virtual void routingModified(bool trafficToTunnel) = 0;
    // An IPv4 route through a gateway appeared or went away; `gateway` is
    // the gateway's address in host byte order, `scoped` whether the route
    // belongs to an interface-bound table rather than the main one.
    virtual void gatewayAdded(uint64_t gateway, bool scoped) = 0;
    virtual void gatewayRemoved(uint64_t gateway, bool scoped) = 0;
    // Some other route changed: the routes must be checked again.
    virtual void checkRoutesAsync() = 0;
};
