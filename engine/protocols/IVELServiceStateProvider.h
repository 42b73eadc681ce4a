// IVELServiceStateProvider: the VPN state queries of the agent.
//
// Protocol objects, the kill switch and the route monitor read the agent's
// state through this interface. The state itself is atomic, so the queries
// are safe from any thread; everything else they reveal is scheduler-thread
// state.
#pragma once

#include "engine/protocols/VELIpAddressInfo.h"

#include <cstdint>
#include <vector>

class IVELVpnProtocolBase;

class IVELServiceStateProvider {
public:
    virtual ~IVELServiceStateProvider() = default;

    virtual bool isVpnNotStarted() const = 0;
    virtual bool isVpnConnected() const = 0;
    virtual bool isVpnConnecting() const = 0;
    virtual bool isVpnConnectingOrConnected() const = 0;
    virtual bool isVpnOff() const = 0;
    virtual bool isShuttingDown() const = 0;
    virtual bool isManuallyTurnedOff() const = 0;
    virtual bool isAgentFlagSet() const = 0;
    // Never null: falls back to OpenVPN over UDP.
    virtual IVELVpnProtocolBase& currentVpnProtocol() = 0;
    // Only the current protocol may change the VPN state.
    virtual bool isVpnOperationsAllowed(const IVELVpnProtocolBase& requester) = 0;
    virtual bool isDelayedConnecting() const = 0;
    virtual bool isInSleepState() const = 0;
    // Milliseconds since the last wake-up, -1 when there was none.
    virtual int64_t timeSinceResumeMs() const = 0;
    virtual std::vector<VELIpAddressInfo> getCurrentIpAddresses() = 0;
};
