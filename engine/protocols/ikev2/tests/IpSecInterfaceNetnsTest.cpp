// The IKEv2 protocol's tunnel interface and its byte counters on real links.
// The whole test process moves, before any thread exists, into network and
// mount namespaces of its own with a sysfs of that network, so the dynamic
// store (rtnetlink) and the counters (sysfs) both see only the test's links.
// The far end of the veth lives in a second namespace the test makes; all
// traffic stays between the two. Needs root; skipped otherwise.
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"
#include "engine/protocols/ikev2/tests/IpSecFakeAgent.h"
#include "personalvpn/VELPersonalVpnRequestor.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ikev2test {
namespace {

using testsupport::run;

// "" once the process is in its namespaces.
std::string& networkError()
{
    static std::string error = "not set up";
    return error;
}

class OwnNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (geteuid() != 0) {
            networkError() = "needs root";
            return;
        }
        // A mount namespace can be entered only while single-threaded.
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            networkError() = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
            networkError() = std::string("mounts: ") + std::strerror(errno);
            return;
        }
        // No traffic of the kernel's own (router solicitations, DAD) on the
        // links: the counters move only with the test's datagrams.
        run({"/usr/sbin/sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"});
        run({"/usr/sbin/ip", "link", "set", "lo", "up"});
        networkError().clear();
    }
};

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OwnNetworkEnvironment);

constexpr const char* kLocal = "10.231.9.1";
constexpr const char* kFar = "10.231.9.2";

bool ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run(argv);
    if (r.exitCode != 0)
        ADD_FAILURE() << r.err;
    return r.exitCode == 0;
}

uint64_t sysCounter(const std::string& link, const char* name)
{
    return std::stoull(testsupport::readFile("/sys/class/net/" + link + "/statistics/" + name));
}

class IpSecInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!networkError().empty())
            GTEST_SKIP() << networkError();
        ASSERT_TRUE(m_far.ok());
        m_far.exec({"/usr/sbin/sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                    "net.ipv6.conf.default.disable_ipv6=1"});
        ASSERT_TRUE(ip({"link", "add", "ipsec0", "type", "veth", "peer", "name", "gw0", "netns", m_far.name()}));
        ASSERT_TRUE(m_far.ip({"addr", "add", std::string(kFar) + "/30", "dev", "gw0"}));
        ASSERT_TRUE(m_far.ip({"link", "set", "gw0", "up"}));
        ASSERT_TRUE(carryDefaultRoute("ipsec0"));

        VELVpnProtocolIpSecMac::Options options;
        options.requestor = VELPersonalVpnRequestor::create();
        options.connectionDescription = [] { return std::string("Tavelo VPN"); };
        protocol = std::make_unique<VELVpnProtocolIpSecMac>(nullptr, &agent, &agent, std::move(options));
        agent.current = protocol.get();
        agent.state = VELVpnState::VpnConnected;
    }
    void TearDown() override
    {
        protocol.reset();
        run({"/usr/sbin/ip", "link", "del", m_link});  // takes its peer with it
    }

    // Our end of the veth, named `name`, with the address and the default route.
    bool carryDefaultRoute(const std::string& name)
    {
        if (name != m_link) {
            if (!ip({"link", "set", m_link, "down"}) || !ip({"link", "set", m_link, "name", name}))
                return false;
            m_link = name;
        }
        return ip({"addr", "replace", std::string(kLocal) + "/30", "dev", m_link}) && ip({"link", "set", m_link, "up"})
               && ip({"route", "replace", "default", "via", kFar, "dev", m_link});
    }
    // Datagrams between the two ends: `out` of `size` bytes from us, `back`
    // of them from the far end.
    void traffic(int out, int back, int size)
    {
        const char* script = "import socket,sys\n"
                             "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                             "for _ in range(int(sys.argv[2])): s.sendto(b'x'*int(sys.argv[3]),(sys.argv[1],9))\n";
        const auto sent = run({"/usr/bin/python3", "-c", script, kFar, std::to_string(out), std::to_string(size)});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        const auto back2 = m_far.exec({"/usr/bin/python3", "-c", script, kLocal, std::to_string(back), std::to_string(size)});
        ASSERT_EQ(back2.exitCode, 0) << back2.err;
    }
    // One periodic operation 20 s after the last.
    void periodic()
    {
        agent.clock->advanceMs(20'000);
        protocol->handleConnectedStatePeriodicOperations();
    }
    // One periodic operation that must report the kernel's counters as they
    // were around it.
    void periodicReportsSysCounters()
    {
        const size_t before = agent.traffic.size();
        const uint64_t txLow = sysCounter(m_link, "tx_bytes"), rxLow = sysCounter(m_link, "rx_bytes");
        periodic();
        const uint64_t txHigh = sysCounter(m_link, "tx_bytes"), rxHigh = sysCounter(m_link, "rx_bytes");
        ASSERT_EQ(agent.traffic.size(), before + 1);
        const auto [received, sent] = agent.traffic.back();
        EXPECT_GE(static_cast<uint64_t>(sent), txLow);
        EXPECT_LE(static_cast<uint64_t>(sent), txHigh);
        EXPECT_GE(static_cast<uint64_t>(received), rxLow);
        EXPECT_LE(static_cast<uint64_t>(received), rxHigh);
    }

    testsupport::NetNamespace m_far;
    std::string m_link = "ipsec0";
    testsupport::LogRecorder log;
    FakeAgent agent;
    std::unique_ptr<VELVpnProtocolIpSecMac> protocol;
};

TEST_F(IpSecInterfaceTest, TheInterfaceIdentifierIsTheDefaultRoutesIpsecLink)
{
    EXPECT_EQ(protocol->getInterfaceIdentifier(), "ipsec0");

    ASSERT_TRUE(carryDefaultRoute("wan0"));
    EXPECT_EQ(protocol->getInterfaceIdentifier(), "");
    EXPECT_TRUE(log.contains(OM::LogWarning, "getInterfaceIdentifier: Primary Interface is not ipsec:wan0"));

    ASSERT_TRUE(ip({"route", "del", "default"}));
    EXPECT_EQ(protocol->getInterfaceIdentifier(), "");
    EXPECT_TRUE(log.contains(OM::LogWarning, "getPrimaryInterfaceName: SCDynamicStoreCopyValue. errno:"));
}

TEST_F(IpSecInterfaceTest, CountersFollowTheKernelAndRepeatsOrZerosAreNotReported)
{
    // Nothing received yet: a zero counter is no report.
    ASSERT_EQ(sysCounter("ipsec0", "rx_bytes"), 0u);
    periodic();
    EXPECT_TRUE(agent.traffic.empty());

    traffic(20, 3, 1000);
    periodicReportsSysCounters();
    ASSERT_EQ(agent.traffic.size(), 1u);
    EXPECT_GE(agent.traffic[0].second, 20 * 1000) << "sent";
    EXPECT_GE(agent.traffic[0].first, 3 * 1000) << "received";

    // The same counters again: nothing to report.
    periodic();
    EXPECT_EQ(agent.traffic.size(), 1u);

    // New traffic within 20 s of the last read waits for the next period.
    traffic(5, 5, 500);
    agent.clock->advanceMs(19'999);
    protocol->handleConnectedStatePeriodicOperations();
    EXPECT_EQ(agent.traffic.size(), 1u);
    periodicReportsSysCounters();
    EXPECT_GT(agent.traffic[1].second, agent.traffic[0].second);
    EXPECT_GT(agent.traffic[1].first, agent.traffic[0].first);

    // Not connected: no read at all.
    traffic(1, 1, 100);
    agent.state = VELVpnState::VpnConnecting;
    periodic();
    EXPECT_EQ(agent.traffic.size(), 2u);
}

TEST_F(IpSecInterfaceTest, AnotherPrimaryInterfaceIsNotCounted)
{
    traffic(2, 2, 100);
    ASSERT_TRUE(carryDefaultRoute("wan0"));
    periodic();
    EXPECT_TRUE(agent.traffic.empty());
    EXPECT_TRUE(log.contains(OM::LogWarning, "updateTrafficCountForCurrentConnection: Primary Interface is not ipsec:wan0"));
}

} // namespace
} // namespace ikev2test
