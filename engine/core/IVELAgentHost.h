// IVELAgentHost: what the agent offers the request handlers it owns.
//
// Each handler (protection settings, sites and flags, trusted networks,
// update hand-over, network checks) reads the VPN state through
// IVELServiceStateProvider and changes it through IVELServiceStateControl;
// this interface adds the few further agent services they call, so that no
// handler needs PvpnAgent itself. Scheduler thread only, except where a
// method says otherwise.
#pragma once

#include <cstdint>
#include <string>

class IVELAgentHost {
public:
    virtual ~IVELAgentHost() = default;

    // Finishes or refreshes the provisioning set-up; a failure is only logged.
    virtual void ensurePostStart() = 0;
    // Pushes "current_service_status" to the clients (nothing without one).
    virtual void notifyCurrentServiceStatus() = 0;
    // Sends an "error" event with the code.
    virtual void notifyError(int errorCode) = 0;
    virtual void sendStatisticsUpdate() = 0;
    // "DefaultSite", or "NearestSite" when that is empty (may be empty too).
    virtual std::string getCurrentSiteIdOrDefault() = 0;
    // Asks the current protocol to go down and turns the state off.
    virtual void disconnectVpn() = 0;
    // Gives a pending delayed connect a fresh retry budget and lets it go
    // ahead after `delayMs`.
    virtual void restartDelayedConnecting(int64_t delayMs) = 0;
    // False once a newer agent has replaced this one: work this agent queued
    // must then not act. Any thread.
    virtual bool isCurrentAgent() const = 0;
};
