// The status monitor's decisions on route changes, with the agent (on a
// hand-driven scheduler) as its state provider and a recording observer.
#include "engine/core/VELVpnStatusMonitor.h"

#include "engine/core/IVELVpnStatusMonitorObserver.h"
#include "engine/core/tests/agent/AgentFixture.h"

#include <sys/socket.h>
#include <unistd.h>

using namespace agenttest;

namespace {

class RecordingObserver : public IVELVpnStatusMonitorObserver {
public:
    void routingModified(bool ok) override { calls.push_back(std::string("routing:") + (ok ? "1" : "0")); }
    void gatewayAdded(uint64_t index, bool scoped) override
    {
        calls.push_back("added:" + std::to_string(index) + (scoped ? ":scoped" : ""));
    }
    void gatewayRemoved(uint64_t index, bool scoped) override
    {
        calls.push_back("removed:" + std::to_string(index) + (scoped ? ":scoped" : ""));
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

    auto own = route(true, "", "192.168.1.1");
    own.ownProcess = true;
    auto scoped = route(true, "", "192.168.1.1");
    scoped.table = 100;
    struct Row {
        const char* name;
        RouteMonitor::Change change;
        std::vector<std::string> expected;
    } rows[] = {
        {"new default gateway", route(true, "", "192.168.1.1"), {"added:7"}},
        {"removed gateway", route(false, "", "192.168.1.1"), {"removed:7"}},
        {"gateway in a side table", scoped, {"added:7:scoped"}},
        {"made by this process", own, {}},
        {"host route without gateway", route(true, "192.168.1.50", ""), {"checkroutes"}},
        {"IPv6 gateway", route(true, "", "fe80::1", AF_INET6), {"checkroutes"}},
        {"route to the VPN server", route(true, "203.0.113.9", "192.168.1.1"), {}},
        {"gateway in the tunnel's range", route(true, "", "10.8.0.1"), {}},
        {"same first octet only", route(true, "", "10.9.0.1"), {"added:7"}},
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

TEST_F(VpnStatusMonitorTest, NoInterfaceNameLeavesMonitorIdleAndRoutingUnchecked)
{
    int asked = 0;
    VELVpnStatusMonitor monitor(*settings, [&] {
        ++asked;
        return std::string();
    });
    monitor.startMonitoring();
    monitor.startMonitoring();
    EXPECT_EQ(asked, 2) << "each start asks again while no name is known";
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_TRUE(monitor.isVpnRoutingCorrect());
    monitor.stopMonitoring();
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
