// ServiceStateFake: the agent's state queries as the provisioning tests need
// them. Tests set the flags; the one query provisioning never makes (the
// protocol object) throws, so a use of it shows up at once.
#pragma once

#include "engine/protocols/IVELServiceStateProvider.h"

#include <atomic>
#include <stdexcept>

struct ServiceStateFake : IVELServiceStateProvider {
    std::atomic<bool> vpnConnected{false};
    std::atomic<bool> vpnConnecting{false};
    std::atomic<bool> shuttingDown{false};

    bool isVpnNotStarted() const override { return !vpnConnected && !vpnConnecting; }
    bool isVpnConnected() const override { return vpnConnected; }
    bool isVpnConnecting() const override { return vpnConnecting; }
    bool isVpnConnectingOrConnected() const override { return isVpnConnecting() || isVpnConnected(); }
    bool isVpnOff() const override { return false; }
    bool isShuttingDown() const override { return shuttingDown; }
    bool isManuallyTurnedOff() const override { return false; }
    bool isAgentFlagSet() const override { return true; }
    IVELVpnProtocolBase& currentVpnProtocol() override
    {
        throw std::logic_error("provisioning does not use the protocol object");
    }
    bool isVpnOperationsAllowed(const IVELVpnProtocolBase&) override { return false; }
    bool isDelayedConnecting() const override { return false; }
    bool isInSleepState() const override { return false; }
    int64_t timeSinceResumeMs() const override { return -1; }
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override { return {}; }
};
