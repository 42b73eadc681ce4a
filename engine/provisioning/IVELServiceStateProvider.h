// IVELServiceStateProvider: the VPN state queries the engine agent answers for
// its services.
#pragma once

class IVELServiceStateProvider {
public:
    virtual ~IVELServiceStateProvider() = default;
    virtual bool isVpnConnected() const = 0;             // state 4005
    virtual bool isVpnConnecting() const = 0;            // state 4003
    virtual bool isVpnConnectingOrConnected() const = 0; // 4003 or 4005
    virtual bool isStopping() const = 0;
};
