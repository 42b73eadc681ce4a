// The DNS restore through the real helper: the helper put the tunnel's name
// server into the prefix's resolv.conf; the restore puts the network's own
// settings back, and reports a helper that is gone as a failed restore.
#include "engine/protocols/killswitch/VELDnsHelper.h"
#include "engine/protocols/killswitch/tests/HelperClientFixture.h"

#include <cstdlib>

namespace killswitchtest {
namespace {

class DnsRestoreHelperTest : public HelperClientFixture {
protected:
    const std::string m_original = "search example.test\nnameserver 192.0.2.53\n";

    // The tunnel as openvpn's route-up script records it, and the helper's
    // network set-up for it.
    void setUpTunnelDns()
    {
        ASSERT_TRUE(ns().addLink("wan0"));
        ASSERT_TRUE(ns().ip({"addr", "add", "10.20.0.2/24", "dev", "wan0"}));
        ASSERT_TRUE(ns().ip({"route", "add", "default", "via", "10.20.0.1", "dev", "wan0"}));
        ASSERT_TRUE(testsupport::writeFile(root().file("etc/resolv.conf"), m_original));
        const std::string admin = root().path() + "/var/lib/ombrix/"
                                  + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "SupportFolder")
                                  + "/admin";
        ASSERT_EQ(std::system(("mkdir -p '" + admin + "'").c_str()), 0);
        ASSERT_TRUE(testsupport::writeFile(admin + "/OmVpn.state", "TunnelDevice=tun3\nPID=" + std::to_string(::getpid())
                                                                       + "\nService=wan0\nServerAddresses=10.8.0.1\n"));
        ASSERT_TRUE(client().setupNetwork(true)) << helper().log();
        ASSERT_NE(testsupport::readFile(root().file("etc/resolv.conf")).find("nameserver 10.8.0.1\n"),
                  std::string::npos);
    }
};

TEST_F(DnsRestoreHelperTest, PutsTheNetworksOwnDnsBack)
{
    ASSERT_NO_FATAL_FAILURE(setUpTunnelDns());
    VELDnsHelper dns(client());
    EXPECT_FALSE(dns.lastRestoreSucceeded());
    EXPECT_TRUE(dns.restoreDnsSettings()) << helper().log();
    EXPECT_TRUE(dns.lastRestoreSucceeded());
    EXPECT_EQ(testsupport::readFile(root().file("etc/resolv.conf")), m_original);
}

TEST_F(DnsRestoreHelperTest, AHelperThatIsGoneIsAFailedRestore)
{
    ASSERT_NO_FATAL_FAILURE(setUpTunnelDns());
    VELDnsHelper dns(client());
    ASSERT_TRUE(dns.restoreDnsSettings());
    helper().stop();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(dns.restoreDnsSettings());
    EXPECT_FALSE(dns.lastRestoreSucceeded());
    // Bounded by the client's limits, whatever state the connection was in.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

} // namespace
} // namespace killswitchtest
