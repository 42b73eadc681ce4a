// The engine agent as the IKEv2 protocol sees it: its state queries answered
// from plain fields, and every state change, reconnect, traffic report and
// protocol-status report recorded. The scheduler runs on a hand-driven
// clock; the test runs its due tasks on its own thread, which plays the
// engine's scheduler thread.
#pragma once

#include "common/TaskScheduler.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"

#include <memory>
#include <utility>
#include <vector>

namespace ikev2test {

// Stands in for the engine in a test: queries return what the test has set, and control calls are
// either recorded in vectors or ignored. The one control call that feeds into later answers is
// setVpnState, which changes the same state field the connection-state queries read. Work posted
// to the scheduler waits until the test calls runDue or advanceMs, so nothing timed happens by
// itself. The killswitch handed out is a do-nothing object that reports it is not blocking.
class InertKillswitch : public IVELKillswitchHandler {
public:
    void startBlockingIfNeeded(bool) override {}
    void removeBlockIfNotNeeded() override {}
    void handleConnectedStateBlocking(bool) override {}
    bool setLoweredProtectionEnabled(bool) override { return false; }
    bool isLoweredProtectionEnabled() const override { return false; }
    void setInitialBlocking(bool) override {}
    bool hasAllowedAddresses() const override { return true; }
    bool isBlocking() const override { return false; }
};

// One object implements both interfaces, so a test can pass it as provider and as control and both
// sides share one state. The fields have no lock, so the protocol's calls and the test's reads
// belong on one thread.
class FakeAgent : public IVELServiceStateProvider, public IVELServiceStateControl {
public:
    // The agent's answers.
    VELVpnState state = VELVpnState::VpnNotStarted;
    bool operationsAllowed = true;
    bool manuallyTurnedOff = false;

    // What the protocol did to the agent.
    std::vector<VELVpnState> states;
    std::vector<int> reconnects;  // error codes of tryVpnReconnect
    std::vector<std::pair<int64_t, int64_t>> traffic;  // (received, sent)
    std::vector<VELProtocolStatus> protocolStatuses;

    // Declared before tasks because members are initialised in declaration order and the scheduler
    // is built from this clock.
    std::shared_ptr<VELTest::ManualSchedulerClock> clock = std::make_shared<VELTest::ManualSchedulerClock>();
    std::shared_ptr<VEL::TaskScheduler> tasks = std::make_shared<VEL::TaskScheduler>(clock);

    // Runs what is due now, as the scheduler thread would.
    void runDue() { tasks->runDueTasksNow(false); }
    void advanceMs(int64_t ms)
    {
        // The clock moves first so that tasks falling due within this step run in the same call.
        clock->advanceMs(ms);
        runDue();
    }
    // Empties the records only: state, the two permission flags, the clock and queued tasks carry
    // over to the next step of a test.
    void clearRecords()
    {
        states.clear();
        reconnects.clear();
        traffic.clear();
        protocolStatuses.clear();
    }

    // IVELServiceStateProvider
    bool isVpnNotStarted() const override { return state == VELVpnState::VpnNotStarted; }
    bool isVpnConnected() const override { return state == VELVpnState::VpnConnected; }
    bool isVpnConnecting() const override { return state == VELVpnState::VpnConnecting; }
    bool isVpnConnectingOrConnected() const override { return isVpnConnecting() || isVpnConnected(); }
    bool isVpnOff() const override { return state == VELVpnState::VpnOff; }
    bool isShuttingDown() const override { return false; }
    bool isManuallyTurnedOff() const override { return manuallyTurnedOff; }
    bool isAgentFlagSet() const override { return false; }
    // current starts null and is dereferenced here, so a test has to set it before anything asks
    // for the protocol.
    IVELVpnProtocolBase& currentVpnProtocol() override { return *current; }
    bool isVpnOperationsAllowed(const IVELVpnProtocolBase&) override { return operationsAllowed; }
    bool isDelayedConnecting() const override { return false; }
    bool isInSleepState() const override { return false; }
    int64_t timeSinceResumeMs() const override { return -1; }
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override { return {}; }

    // IVELServiceStateControl
    void setVpnState(VELVpnState s) override
    {
        // Later queries see the new state at once. A call that sets the state already held is
        // recorded too, so a redundant change shows up as an additional entry.
        state = s;
        states.push_back(s);
    }
    bool startVpn() override { return true; }
    bool tryVpnReconnect(int errorCode) override
    {
        // Accepts the reconnect without performing it; state stays as it was.
        reconnects.push_back(errorCode);
        return true;
    }
    bool checkCaptivePortalIfNeeded(int) override { return false; }
    void changeDnsSettings() override {}
    void restoreDnsSettings() override {}
    IVELKillswitchHandler& killswitchHandler() override { return killswitch; }
    int healthCheckState() const override { return 0; }
    bool doConnectionHealthCheckAsync(int) override { return false; }
    void updateTrafficCount(int64_t bytesReceived, int64_t bytesSent) override
    {
        traffic.emplace_back(bytesReceived, bytesSent);
    }
    void exitService() override {}
    void updateCurrentIpAddresses() override {}
    std::shared_ptr<VEL::TaskScheduler> scheduler() override { return tasks; }
    void updateProtocolStatus(const VELProtocolStatus& status) override { protocolStatuses.push_back(status); }

    IVELVpnProtocolBase* current = nullptr;
    InertKillswitch killswitch;
};

} // namespace ikev2test
