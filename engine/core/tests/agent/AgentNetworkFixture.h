// The agent fixture with protocols and neighbours that also record the
// network side: address changes, gateway and sleep calls, route loss, DNS
// restores that can fail, and captive-portal checks the test completes.
#pragma once

#include "engine/core/tests/agent/AgentFixture.h"

namespace agenttest {

// The overrides change nothing in the protocol: they write an entry prefixed with "proto" and the
// type number, for example "proto1:ipchanged" for type 1. Tests can therefore select one
// protocol's entries by prefix.
class NetProtocol : public FakeProtocol {
public:
    // The base class is initialized first and gets a copy of the pointer, so moving the parameter
    // into m_log afterwards is fine.
    NetProtocol(int type, IVELServiceStateProvider& state, IVELServiceStateControl& control,
                std::shared_ptr<Journal> journal)
        : FakeProtocol(type, state, control, journal), m_log(std::move(journal)), m_name("proto" + std::to_string(type))
    {
    }
    void handleIpAddressChanged() override { m_log->add(m_name + ":ipchanged"); }
    // The call is recorded whatever the answer, so a test can tell "asked but not handled" from
    // "not asked".
    bool handleRouteLost() override
    {
        m_log->add(m_name + ":routelost");
        return routeLostHandled;
    }
    void handleAddedGateway(unsigned long gateway) override
    {
        m_log->add(m_name + ":gwadded " + std::to_string(gateway));
    }
    void handleRemovedGateway() override { m_log->add(m_name + ":gwremoved"); }
    void handleSleepStateChange(bool sleeping) override { m_log->add(m_name + ":sleep=" + (sleeping ? "1" : "0")); }
    void handleConnectedStatePeriodicOperations() override { m_log->add(m_name + ":periodic"); }
    void handleTelemetryListenerUpdated() override { m_log->add(m_name + ":telemetry"); }
    std::string getInterfaceIdentifier() override { return tunnelName; }

    bool routeLostHandled = false;
    std::string tunnelName; // the tunnel's own interface, "" for none

private:
    std::shared_ptr<Journal> m_log;
    const std::string m_name;
};

class NetProtocolFactory : public FakeProtocolFactory {
public:
    explicit NetProtocolFactory(std::shared_ptr<Journal> journal) : FakeProtocolFactory(journal), m_log(journal) {}
    std::shared_ptr<IVELVpnProtocolBase> createProtocol(int type, IVELServiceStateProvider& state,
                                                        IVELServiceStateControl& control) override
    {
        auto protocol = std::make_shared<NetProtocol>(type, state, control, m_log);
        // The map shares ownership with the agent, so a test can reach the protocol through net().
        // Creating the same type again replaces the entry, and the map then refers to the newest
        // one.
        made[type] = protocol;
        return protocol;
    }

private:
    std::shared_ptr<Journal> m_log;
};

// Each restore attempt is recorded before the result is returned, so failed attempts count too. A
// test may flip succeed between attempts.
class ScriptedDnsHelper : public IVELDnsHelper {
public:
    explicit ScriptedDnsHelper(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    bool restoreDnsSettings() override
    {
        m_journal->add("dns:restore");
        return succeed;
    }
    bool succeed = true;

private:
    std::shared_ptr<Journal> m_journal;
};

// Nothing completes by itself: the check stays open until the test calls complete(). Without an
// observer complete() has no effect, which suits a check that only has to look as if it were
// running.
class FakeCaptiveDetection : public IVELCaptivePortalDetection {
public:
    explicit FakeCaptiveDetection(bool startResult, IVELCaptivePortalDetectionObserver* observer = nullptr)
        : m_startResult(startResult), m_observer(observer)
    {
    }
    bool checkIfConnectedToCaptivePortalAsync() override { return m_startResult; }
    void complete(bool isCaptivePortal, bool netProblem)
    {
        if (m_observer)
            m_observer->onCaptivePortalCheckCompleted(isCaptivePortal, netProblem);
    }

private:
    const bool m_startResult;
    // Not owned; the observer has to outlive any call to complete().
    IVELCaptivePortalDetectionObserver* const m_observer;
};

// sessionResult and startResult make either stage fail, while the counters show how often each
// stage was reached. Only a weak reference to the last check is kept, so the factory does not
// prolong its life and a test can notice that the agent let go of it.
class FakeCaptiveFactory : public IVELCaptivePortalDetectionFactory {
public:
    bool initializeHttpSession() override
    {
        ++sessionInits;
        return sessionResult;
    }
    std::shared_ptr<IVELCaptivePortalDetection> create(std::shared_ptr<VEL::TaskScheduler>,
                                                       IVELCaptivePortalDetectionObserver& observer) override
    {
        ++created;
        lastObserver = &observer;
        auto check = std::make_shared<FakeCaptiveDetection>(startResult, &observer);
        lastCheck = check;
        return check;
    }
    // The last check finishes with that result, as a real one would: only
    // while someone still holds it. False when it was released.
    bool completeLastCheck(bool isCaptivePortal, bool netProblem)
    {
        // The local shared_ptr keeps the check alive during the callback, in which the observer
        // may drop its own reference.
        auto check = lastCheck.lock();
        if (!check)
            return false;
        check->complete(isCaptivePortal, netProblem);
        return true;
    }
    bool sessionResult = true;
    bool startResult = true;
    int sessionInits = 0;
    int created = 0;
    IVELCaptivePortalDetectionObserver* lastObserver = nullptr;
    std::weak_ptr<FakeCaptiveDetection> lastCheck;
};

// Use startNetAgent or connectNetAgent here instead of startAgent, because only they pass on the
// scripted DNS helper, the kept status monitor and the captive-portal factory.
class AgentNetworkFixture : public AgentFixture {
public:
    void SetUp() override
    {
        AgentFixture::SetUp();
        // Replaces the base fixture's factory before an agent exists; collaborators() hands out
        // whatever factory is set when it is called.
        factory = std::make_shared<NetProtocolFactory>(journal);
        dns = std::make_shared<ScriptedDnsHelper>(journal);
        monitor = std::make_shared<FakeStatusMonitor>(journal);
        captive = std::make_shared<FakeCaptiveFactory>();
    }
    void startNetAgent()
    {
        auto c = collaborators();
        c.dnsHelper = dns;
        c.statusMonitor = monitor;
        c.captivePortal = captive;
        // The new agent is constructed before the assignment destroys the old one. Tests that loop
        // over rows reset the agent first, so that two do not exist at once.
        agent = std::make_unique<PvpnAgent>(scheduler, c);
        ASSERT_TRUE(agent->start());
        journal->clear();
        events->sent.clear();
    }
    // Leaves the agent connected to "de1" with an empty journal and no recorded events, so what a
    // test reads afterwards comes from its own steps.
    void connectNetAgent()
    {
        startNetAgent();
        agent->uiConnectVpn("de1");
        ASSERT_TRUE(net().reportTunnelUp());
        journal->clear();
        events->sent.clear();
    }
    // The cast holds because SetUp installs NetProtocolFactory, which creates nothing but
    // NetProtocol objects. A test that swaps in another factory must not call this.
    NetProtocol& net() { return static_cast<NetProtocol&>(udp()); }
    std::vector<int> errors()
    {
        std::vector<int> codes;
        for (const auto& payload : events->events("error"))
            codes.push_back(payload.at("error").get<int>());
        return codes;
    }

    std::shared_ptr<ScriptedDnsHelper> dns;
    std::shared_ptr<FakeStatusMonitor> monitor;
    std::shared_ptr<FakeCaptiveFactory> captive;
};

} // namespace agenttest
