// IVELVpnStatusMonitor: the route monitor that runs while connected.
#pragma once

class IVELVpnStatusMonitor {
public:
    virtual ~IVELVpnStatusMonitor() = default;
    // Does nothing while it already monitors.
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    // Route checks of the agent: false when traffic to a configured check
    // destination does not leave through the tunnel (or cannot be shown to).
    virtual bool isVpnRoutingCorrect() = 0;
};
