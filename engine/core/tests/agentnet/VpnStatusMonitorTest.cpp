// The status monitor's decisions on route changes, with the agent (on a
// hand-driven scheduler) as its state provider and a recording observer.
#include "engine/core/VELVpnStatusMonitor.h"

#include "engine/core/IVELVpnStatusMonitorObserver.h"
#include "engine/core/tests/agent/AgentFixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace agenttest;

namespace {

class RecordingObserver : public IVELVpnStatusMonitorObserver {
public:
    void routingModified(bool ok) override { calls.push_back(std::string("routing:") + (ok ? "1" : "0")); }
    void gatewayAdded(uint64_t gateway, bool scoped) override
    {
        calls.push_back("added:" + std::to_string(gateway) + (scoped ? ":scoped" : ""));
    }
    void gatewayRemoved(uint64_t gateway, bool scoped) override
    {
        calls.push_back("removed:" + std::to_string(gateway) + (scoped ? ":scoped" : ""));
    }
    void checkRoutesAsync() override { calls.push_back("checkroutes"); }
    std::vector<std::string> calls;
};

// Knows the tunnel's server and private address, as a connected OpenVPN
// protocol does.
class AddressedProtocol : public FakeProtocol {
public:
    using FakeProtocol::FakeProtocol;
    bool getVpnAddressDetails(std::string& publicAddress, std::string& privateAddress) override
    {
        publicAddress = "203.0.113.9";
        privateAddress = "10.8.0.6";
        return true;
    }
};

class AddressedFactory : public FakeProtocolFactory {
public:
    using FakeProtocolFactory::FakeProtocolFactory;
    std::shared_ptr<IVELVpnProtocolBase> createProtocol(int type, IVELServiceStateProvider& state,
                                                        IVELServiceStateControl& control) override
    {
        auto protocol = std::make_shared<AddressedProtocol>(type, state, control, journalRef);
        made[type] = protocol;
        return protocol;
    }
    std::shared_ptr<Journal> journalRef;
};

class VpnStatusMonitorTest : public AgentFixture {
public:
    void SetUp() override
    {
        AgentFixture::SetUp();
        auto addressed = std::make_shared<AddressedFactory>(journal);
        addressed->journalRef = journal;
        factory = addressed;
    }
    void connect()
    {
        startAgent();
        agent->uiConnectVpn("de1");
        ASSERT_TRUE(udp().reportTunnelUp());
    }
};

RouteMonitor::Change route(bool added, const std::string& dst, const std::string& gw, int family = AF_INET)
{
    RouteMonitor::Change c;
    c.added = added;
    c.family = family;
    c.destination = dst;
    c.gateway = gw;
    c.interfaceIndex = 7;
    c.table = 254;
    return c;
}

} // namespace

TEST_F(VpnStatusMonitorTest, RouteChangesWhileConnectedGiveOneObserverCallOrNone)
{
    connect();
    VELVpnStatusMonitor monitor(*settings, [] { return std::string("tun0"); });
    RecordingObserver observer;
    monitor.attach(&observer, agent.get());
    monitor.refreshTunnelAddresses(); // what startMonitoring does on connect

    auto own = route(true, "", "192.168.1.1");
    own.ownProcess = true;
    auto scoped = route(true, "", "192.168.1.1");
    scoped.table = 100;
    struct Row {
        const char* name;
        RouteMonitor::Change change;
        std::vector<std::string> expected;
    } rows[] = {
        {"new default gateway", route(true, "", "192.168.1.1"), {"added:3232235777"}},
        {"removed gateway", route(false, "", "192.168.1.1"), {"removed:3232235777"}},
        {"gateway in a side table", scoped, {"added:3232235777:scoped"}},
        {"made by this process", own, {}},
        {"host route without gateway", route(true, "192.168.1.50", ""), {"checkroutes"}},
        {"IPv6 gateway", route(true, "", "fe80::1", AF_INET6), {"checkroutes"}},
        {"route to the VPN server", route(true, "203.0.113.9", "192.168.1.1"), {}},
        {"gateway in the tunnel's range", route(true, "", "10.8.0.1"), {}},
        {"same first octet only", route(true, "", "10.9.0.1"), {"added:168361985"}},
    };
    for (const auto& row : rows) {
        observer.calls.clear();
        monitor.handleRouteChange(row.change);
        EXPECT_EQ(observer.calls, row.expected) << row.name;
    }

    // Not connected (connecting again): nothing is reported.
    agent->setVpnState(PvpnAgent::kVpnStateConnecting);
    observer.calls.clear();
    monitor.handleRouteChange(route(true, "", "192.168.1.1"));
    EXPECT_TRUE(observer.calls.empty());

    // Detached: the old observer hears nothing more.
    ASSERT_TRUE(udp().reportTunnelUp());
    monitor.attach(nullptr, nullptr);
    monitor.handleRouteChange(route(true, "", "192.168.1.1"));
    EXPECT_TRUE(observer.calls.empty());
}

TEST_F(VpnStatusMonitorTest, RouteCheckFailsClosedAndEmptyDestinationSwitchesItOff)
{
    // An unanswerable check is "not routed to the tunnel".
    EXPECT_FALSE(VELVpnStatusMonitor::isRouteToInterface("not-an-address", "tun0", false));
    EXPECT_FALSE(VELVpnStatusMonitor::isRouteToInterface("2001:db8::1", "tun0", false));
    EXPECT_TRUE(VELVpnStatusMonitor::isRouteToInterface("", "tun0", false));
    // Loopback is answered by the kernel with "lo".
    EXPECT_TRUE(VELVpnStatusMonitor::isRouteToInterface("127.0.0.1", "lo", false));
    EXPECT_FALSE(VELVpnStatusMonitor::isRouteToInterface("127.0.0.1", "tun0", false));
}

// After a tunnel came up without a default route the helper knows no
// interface name: the routes are watched all the same (a default route that
// comes back must be seen), the routing check cannot judge and asks for the
// name again, and once the name is known the check uses it and stops asking.
TEST_F(VpnStatusMonitorTest, WithoutAnInterfaceNameRoutesAreWatchedAndTheNameAskedForAgain)
{
    int asked = 0;
    std::string known;
    VELVpnStatusMonitor monitor(*settings, [&] {
        ++asked;
        return known;
    });
    settings->setStringValue("RouteCheckDestinationIPv4", "127.0.0.2");
    settings->setStringValue("RouteCheckDestinationIPv6", "");
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.isMonitoring()) << "the route monitor runs without the name";
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(monitor.isVpnRoutingCorrect()) << "nothing to judge by";
    EXPECT_EQ(asked, 2) << "the check asks again";

    known = "lo";
    EXPECT_TRUE(monitor.isVpnRoutingCorrect());
    EXPECT_EQ(monitor.interfaceName(), "lo");
    EXPECT_EQ(asked, 3);
    known = "tun9";
    EXPECT_TRUE(monitor.isVpnRoutingCorrect()) << "the name learnt is kept";
    monitor.startMonitoring();
    EXPECT_EQ(asked, 3) << "already monitoring with a name";
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_TRUE(monitor.isVpnRoutingCorrect());
    EXPECT_EQ(asked, 3) << "not asked while idle";
    monitor.stopMonitoring();
}

TEST_F(VpnStatusMonitorTest, RoutingCorrectFollowsTheConfiguredDestinations)
{
    VELVpnStatusMonitor monitor(*settings, [] { return std::string("lo"); });
    monitor.startMonitoring();
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.isMonitoring());
    EXPECT_EQ(monitor.interfaceName(), "lo");
    struct Row {
        const char* name;
        std::string v4;
        std::string v6;
        bool expected;
    } rows[] = {
        {"both through the interface", "127.0.0.2", "::1", true},
        {"IPv6 check off", "127.0.0.2", "", true},
        {"both off", "", "", true},
        {"IPv4 destination unroutable text", "300.1.1.1", "", false},
    };
    for (const auto& row : rows) {
        settings->setStringValue("RouteCheckDestinationIPv4", row.v4);
        settings->setStringValue("RouteCheckDestinationIPv6", row.v6);
        EXPECT_EQ(monitor.isVpnRoutingCorrect(), row.expected) << row.name;
    }
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isMonitoring());
}

// The route monitor's thread decides on changes while the scheduler thread
// adds, removes and switches protocols and reconnects: the monitor thread
// reads only the addresses copied on connect, never the agent's protocols
// (run under ThreadSanitizer by scripts/test).
TEST_F(VpnStatusMonitorTest, RouteChangesWhileProtocolsAreSwitchedAndRemoved)
{
    // The agent's connects refresh the copied addresses; the route changes
    // come from the test's thread alone, none from the host's tables.
    settings->setBoolValue("OverrideIsIpSecSupported", true);
    auto monitor = std::make_shared<VELVpnStatusMonitor>(*settings, [] { return std::string(); },
                                                         VELVpnStatusMonitor::RouteSource::None);
    RecordingObserver observer;
    auto c = collaborators();
    c.statusMonitor = monitor;
    agent = std::make_unique<PvpnAgent>(scheduler, c);
    monitor->attach(&observer, agent.get());
    ASSERT_TRUE(agent->start());
    agent->uiConnectVpn("de1");
    ASSERT_TRUE(udp().reportTunnelUp());

    // The route thread's debug lines would swamp the run.
    struct QuietLog {
        const int saved = OM::Log::level();
        QuietLog() { OM::Log::setLevel(OM::LogWarning); }
        ~QuietLog() { OM::Log::setLevel(saved); }
    } quiet;

    // Only the route monitor's thread touches `observer` until it is joined.
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::thread routeThread;
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, routeThread};
    routeThread = std::thread([&] {
        const RouteMonitor::Change changes[] = {
            route(true, "203.0.113.9", "192.168.1.1"), // to the VPN server: never reported
            route(true, "", "10.8.0.1"),               // the tunnel's range: never reported
            route(true, "", "192.168.1.1"),            // a new gateway: reported while connected
        };
        for (size_t i = 0; !stop; ++i) {
            monitor->handleRouteChange(changes[i % 3]);
            ++handled;
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rounds = 0;
    for (; rounds < 20 || (handled < 3000 && std::chrono::steady_clock::now() < deadline); ++rounds) {
        SCOPED_TRACE(rounds);
        // While connected: protocols other than the current one come and go.
        for (int i = 0; i < 40; ++i) {
            provisioning->ipsecDisabled = i % 2 == 1; // added, removed, ..., removed
            agent->updateAvailableVpnProtocols();
        }
        provisioning->tcpDisabled = false;
        agent->updateAvailableVpnProtocols(); // a new TCP protocol object
        agent->uiSetVpnProtocol(IVELVpnProtocolBase::kTypeOpenVpnTcp);
        ASSERT_TRUE(factory->made.at(IVELVpnProtocolBase::kTypeOpenVpnTcp)->reportTunnelUp());
        provisioning->tcpDisabled = true;
        agent->updateAvailableVpnProtocols(); // the current protocol goes away: back to UDP
        ASSERT_EQ(agent->protocolTypes(), std::vector<int>{IVELVpnProtocolBase::kTypeOpenVpnUdp});
        ASSERT_TRUE(udp().reportTunnelUp());
        advance(0);
    }
    // Connected now: let the thread pass through all three changes once more.
    const int seen = handled;
    while (handled < seen + 4 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10))
        std::this_thread::yield();
    stop = true;
    routeThread.join();

    EXPECT_GE(handled.load(), 3000) << "the route thread ran alongside " << rounds << " rounds";
    size_t added = 0;
    for (const auto& call : observer.calls) {
        EXPECT_EQ(call, "added:3232235777") << "the server and tunnel routes are always recognised";
        added += call == "added:3232235777";
    }
    EXPECT_GT(added, 0u);
    monitor->attach(nullptr, nullptr);
}
