// IVELVpnStatusMonitor: the route monitor that runs while connected.
#pragma once

class IVELVpnStatusMonitor {
public:
    virtual ~IVELVpnStatusMonitor() = default;
    // Does nothing while it already monitors.
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
};
