// IVELServiceStateControl: the agent operations that change VPN state,
// called by the protocol objects on the scheduler thread.
#pragma once

#include "engine/protocols/VELVpnState.h"

#include <cstdint>
#include <memory>

namespace VEL {
class TaskScheduler;
}
class IVELKillswitchHandler;
struct VELProtocolStatus;

class IVELServiceStateControl {
public:
    virtual ~IVELServiceStateControl() = default;

    // The only writer of the VPN state.
    virtual void setVpnState(VELVpnState state) = 0;
    virtual bool startVpn() = 0;
    // After a failure with a PvpnError code: retry now, later, or give up.
    virtual bool tryVpnReconnect(int errorCode) = 0;
    virtual bool checkCaptivePortalIfNeeded(int reportFlag) = 0;
    virtual void changeDnsSettings() = 0;
    virtual void restoreDnsSettings() = 0;
    virtual IVELKillswitchHandler& killswitchHandler() = 0;
    virtual int healthCheckState() const = 0;
    virtual bool doConnectionHealthCheckAsync(int delayMs) = 0;
    // The tunnel's running byte counters.
    virtual void updateTrafficCount(int64_t bytesReceived, int64_t bytesSent) = 0;
    virtual void exitService() = 0;
    virtual void updateCurrentIpAddresses() = 0;
    virtual std::shared_ptr<VEL::TaskScheduler> scheduler() = 0;
    virtual void updateProtocolStatus(const VELProtocolStatus& status) = 0;
};
