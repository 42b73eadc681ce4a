// The status monitor over the kernel's routing tables, in a network
// namespace of the test's own.
#include "engine/core/VELVpnStatusMonitor.h"

#include "engine/core/IVELVpnStatusMonitorObserver.h"
#include "engine/core/tests/agent/AgentFixture.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/WaitUntil.h"

#include <mutex>

using namespace agenttest;
using testsupport::NetNamespace;

namespace {

class GatewayRecorder : public IVELVpnStatusMonitorObserver {
public:
    void routingModified(bool) override {}
    void gatewayAdded(uint64_t gateway, bool) override { record("added:" + std::to_string(gateway)); }
    void gatewayRemoved(uint64_t gateway, bool) override { record("removed:" + std::to_string(gateway)); }
    void checkRoutesAsync() override {}
    bool saw(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class VpnStatusMonitorRootTest : public AgentFixture {};

} // namespace

// The helper's answer to "which interface is the tunnel" can take its whole
// bounded wait, right after the clients heard "connected": a default route
// that goes away meanwhile is still reported, because the routes are
// watched before the helper is asked.
TEST_F(VpnStatusMonitorRootTest, ARouteChangeWhileTheHelperIsAskedIsReported)
{
    if (!NetNamespace::haveRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.addLink("e0"));
    std::string err;
    ASSERT_TRUE(ns.ip({"addr", "add", "10.40.0.2/24", "dev", "e0"}, &err)) << err;
    ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.40.0.1", "dev", "e0"}, &err)) << err;

    startAgent();
    agent->uiConnectVpn("de1");
    ASSERT_TRUE(udp().reportTunnelUp());
    NetNamespace::Enter inside(ns);
    ASSERT_TRUE(inside.ok());
    VELVpnStatusMonitor monitor(*settings, [&] {
        // The default route goes while the helper is being asked.
        std::string why;
        EXPECT_TRUE(ns.ip({"route", "del", "default"}, &why)) << why;
        return std::string("tun0");
    });
    GatewayRecorder observer;
    monitor.attach(&observer, agent.get());
    monitor.startMonitoring();
    // 10.40.0.1 in host byte order.
    EXPECT_TRUE(testsupport::waitUntil([&] { return observer.saw("removed:170393601"); }, std::chrono::seconds(20)));
    monitor.stopMonitoring();
    monitor.attach(nullptr, nullptr);
}
