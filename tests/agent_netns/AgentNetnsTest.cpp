// The agent, its status monitor, the host address source and the network
// interface observer against the kernel of a namespace the test creates:
// address changes reach the agent once each through the main loop, and a
// default route moved off the tunnel is reported as error 128 after the
// protocol's delay (while having no IPv6 route at all is not).
#include "engine/core/VELHostAddressSource.h"
#include "engine/core/VELVpnStatusMonitor.h"
#include "engine/core/tests/agent/AgentNetworkFixture.h"
#include "engine/uiipc/network/VELNetworkInterfaceObserver.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

using namespace agenttest;

namespace {

// The engine's main thread: runs posted work in order.
class MainLoop {
public:
    MainLoop() : m_thread([this] { run(); }) {}
    ~MainLoop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_cv.notify_all();
    }
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || !m_work.empty(); });
            if (m_work.empty())
                return;
            auto work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    std::thread m_thread;
};

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    return testsupport::waitUntil(pred, limit);
}

class AgentNetnsTest : public AgentNetworkFixture {
public:
    void SetUp() override
    {
        if (!testsupport::NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        AgentNetworkFixture::SetUp();
        ns = std::make_unique<testsupport::NetNamespace>();
        ASSERT_TRUE(ns->ok());
        inside = std::make_unique<testsupport::NetNamespace::Enter>(*ns);
        ASSERT_TRUE(inside->ok());
    }
    void TearDown() override
    {
        if (statusMonitor) {
            statusMonitor->stopMonitoring();
            statusMonitor->attach(nullptr, nullptr);
        }
        agent.reset();
        hostAddresses.reset();
        inside.reset();
        ns.reset();
        if (testsupport::NetNamespace::haveRoot())
            AgentNetworkFixture::TearDown();
    }
    bool ip(const std::vector<std::string>& args)
    {
        std::string err;
        const bool ok = ns->ip(args, &err);
        EXPECT_TRUE(ok) << "ip failed: " << err;
        return ok;
    }
    // The agent with the host's real addresses, attached as the engine
    // attaches them (and, when given, the real status monitor), connected
    // through the fake protocol, whose tunnel is `tunnelName`.
    void connectWithHost(std::shared_ptr<VELVpnStatusMonitor> realMonitor = nullptr,
                         const std::string& tunnelName = std::string(),
                         std::function<std::string()> helperTunnel = {})
    {
        auto c = collaborators();
        c.dnsHelper = dns;
        hostAddresses = std::make_shared<VELHostAddressSource>(std::move(helperTunnel));
        c.addresses = hostAddresses;
        c.statusMonitor = realMonitor ? std::static_pointer_cast<IVELVpnStatusMonitor>(realMonitor) : monitor;
        c.captivePortal = captive;
        statusMonitor = realMonitor;
        agent = std::make_unique<PvpnAgent>(scheduler, c);
        if (realMonitor)
            realMonitor->attach(agent.get(), agent.get());
        hostAddresses->attach(agent.get());
        ASSERT_TRUE(agent->start());
        net().tunnelName = tunnelName;
        agent->uiConnectVpn("de1");
        ASSERT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnecting) << "the namespace's address is usable";
        ASSERT_TRUE(net().reportTunnelUp());
        journal->clear();
        events->sent.clear();
    }

    std::unique_ptr<testsupport::NetNamespace> ns;
    std::unique_ptr<testsupport::NetNamespace::Enter> inside;
    std::shared_ptr<VELVpnStatusMonitor> statusMonitor;
    std::shared_ptr<VELHostAddressSource> hostAddresses;
};

} // namespace

TEST_F(AgentNetnsTest, AddressAddedAndRemovedGiveOneNotificationEachAndTheReconnectDecision)
{
    ASSERT_TRUE(ns->addLink("ometh0"));
    ASSERT_TRUE(ip({"addr", "add", "10.20.0.2/24", "dev", "ometh0"}));
    ASSERT_TRUE(ip({"route", "add", "default", "via", "10.20.0.1"}));
    connectWithHost();

    MainLoop mainLoop;
    VELNetworkInterfaceObserver::setMainQueue(
        {[&] { return mainLoop.isCurrent(); }, [&](std::function<void()> work) { mainLoop.post(std::move(work)); }});
    std::atomic<int> notices{0};
    std::atomic<int> offMainLoop{0};
    VELNetworkInterfaceObserver observer;
    observer.start([&](const VELNetworkInterfaceObserver::ChangeArgs&) {
        offMainLoop += mainLoop.isCurrent() ? 0 : 1;
        ++notices;
        agent->networkChecks().networkInterfacesChanged();
    });
    ASSERT_TRUE(observer.isListening());

    struct Step {
        const char* name;
        std::vector<std::string> ipArgs;
        std::vector<std::string> decision;
    } steps[] = {
        {"address added", {"addr", "add", "10.30.0.5/24", "dev", "ometh0"}, {"proto1:ipchanged", "dns:setup"}},
        {"address removed", {"addr", "del", "10.30.0.5/24", "dev", "ometh0"}, {"dns:setup"}},
    };
    int expectedNotices = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        journal->clear();
        ASSERT_TRUE(ip(step.ipArgs));
        ++expectedNotices;
        ASSERT_TRUE(waitFor([&] { return notices.load() >= expectedNotices; }));
        ASSERT_TRUE(waitFor([&] { return scheduler->hasTask("checkipinterfacechange"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a second notice would show up now
        EXPECT_EQ(notices.load(), expectedNotices);
        advance(2999);
        EXPECT_EQ(journal->count("proto1:ipchanged"), 0u);
        advance(1);
        std::vector<std::string> observed;
        for (const auto& e : journal->entries())
            if (e.rfind("proto1:", 0) == 0 || e.rfind("dns:", 0) == 0)
                observed.push_back(e);
        EXPECT_EQ(observed, step.decision);
    }
    EXPECT_EQ(offMainLoop.load(), 0) << "every notice runs on the main loop";
    observer.stop();
    VELNetworkInterfaceObserver::setMainQueue({});
}

TEST_F(AgentNetnsTest, DefaultRouteMovedOffTheTunnelIsReportedAs128AfterTheDelay)
{
    ASSERT_TRUE(ns->addLink("omtun0"));
    ASSERT_TRUE(ns->addLink("omwan0"));
    ASSERT_TRUE(ip({"addr", "add", "10.8.0.6/24", "dev", "omtun0"}));
    ASSERT_TRUE(ip({"addr", "add", "192.168.50.2/24", "dev", "omwan0"}));
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "omtun0"}));
    // Default check destinations; the namespace has no IPv6 route at all,
    // like a host or tunnel without IPv6: nothing can leak over IPv6.
    auto realMonitor = std::make_shared<VELVpnStatusMonitor>(*settings, [] { return std::string("omtun0"); });
    connectWithHost(realMonitor);
    ASSERT_TRUE(realMonitor->isMonitoring());
    ASSERT_TRUE(realMonitor->isVpnRoutingCorrect());
    agent->checkRoutesAsync();
    advance(0);
    EXPECT_FALSE(scheduler->hasTask("routingcheck"));
    advance(25000);
    EXPECT_TRUE(errors().empty()) << "no IPv6 route is no routing problem";

    ASSERT_TRUE(ip({"route", "replace", "default", "via", "192.168.50.1", "dev", "omwan0"}));
    ASSERT_TRUE(waitFor([&] { return scheduler->hasTask("checkroutes"); })) << "the monitor saw the new gateway";
    EXPECT_FALSE(realMonitor->isVpnRoutingCorrect());
    advance(0);
    ASSERT_TRUE(scheduler->hasTask("routingcheck"));
    advance(24999); // the fake protocol's detection delay is 25 s
    EXPECT_TRUE(errors().empty());
    advance(1);
    EXPECT_EQ(errors(), std::vector<int>{PvpnAgent::kErrorRoutingLost});
    EXPECT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnected);

    // Put back through the tunnel: a later check finds nothing to report.
    ASSERT_TRUE(ip({"route", "replace", "default", "dev", "omtun0"}));
    EXPECT_TRUE(realMonitor->isVpnRoutingCorrect());
}

// Once a protocol's tunnel is up, its own address is no host address: it is
// not listed, and its arrival is no reason to reconnect, whether the protocol
// names the tunnel or (as OpenVPN's cannot) the helper that runs it does. An
// address on any other link still is.
TEST_F(AgentNetnsTest, TheTunnelsOwnAddressIsNotListedAndNoNewHostAddress)
{
    ASSERT_TRUE(ns->addLink("omwan0"));
    ASSERT_TRUE(ns->addLink("omtun0"));
    ASSERT_TRUE(ip({"addr", "add", "192.168.50.2/24", "dev", "omwan0"}));
    ASSERT_TRUE(ip({"route", "add", "default", "via", "192.168.50.1"}));

    struct Row {
        const char* name;
        const char* link;
        const char* address;
        bool listed;
        std::vector<std::string> decision;
        const char* protocolNames; // the tunnel the protocol names
        const char* helperNames;   // the tunnel the helper names
    };
    const std::vector<Row> rows = {
        {"the tunnel's own link", "omtun0", "10.8.0.6", false, {"dns:setup"}, "omtun0", ""},
        {"the tunnel's own link, named by the helper", "omtun0", "10.8.0.6", false, {"dns:setup"}, "", "omtun0"},
        {"another link", "omwan0", "192.168.60.9", true, {"proto1:ipchanged", "dns:setup"}, "omtun0", ""},
        {"another link, the helper naming the tunnel", "omwan0", "192.168.60.9", true,
         {"proto1:ipchanged", "dns:setup"}, "", "omtun0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The agent watches the source itself, as it does in the engine.
        const std::string helperNames = row.helperNames;
        connectWithHost(nullptr, row.protocolNames, [helperNames] { return helperNames; });

        ASSERT_FALSE(scheduler->hasTask("checkipinterfacechange"));
        const std::string prefix = std::string(row.address) + "/24";
        ASSERT_TRUE(ip({"addr", "add", prefix, "dev", row.link}));
        ASSERT_TRUE(waitFor([&] { return scheduler->hasTask("checkipinterfacechange"); }))
            << "the watcher saw the change";
        const auto listed = hostAddresses->getCurrentIpAddresses();
        const bool found = std::any_of(listed.begin(), listed.end(),
                                       [&](const VELIpAddressInfo& a) { return a.address == row.address; });
        EXPECT_EQ(found, row.listed);

        advance(3000);
        std::vector<std::string> observed;
        for (const auto& e : journal->entries())
            if (e.rfind("proto1:", 0) == 0 || e.rfind("dns:", 0) == 0)
                observed.push_back(e);
        EXPECT_EQ(observed, row.decision);
        EXPECT_EQ(agent->vpnState(), PvpnAgent::kVpnStateConnected);

        hostAddresses->stopWatching();
        agent.reset();
        hostAddresses.reset();
        ASSERT_TRUE(ip({"addr", "del", prefix, "dev", row.link}));
    }
}
