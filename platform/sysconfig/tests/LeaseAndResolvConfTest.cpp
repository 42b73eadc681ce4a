// The readers of what the system's network set-up left in files: the DHCP
// leases (a string option is the DHCP server's text, never syntax) and
// resolv.conf (the original comes back byte for byte, whatever its name
// servers are).
#include "platform/sysconfig/DhcpLease.h"
#include "platform/sysconfig/ResolvConf.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two leases as dhclient writes them, whose domain names a DHCP server chose.
std::string leases(const std::string& domainOfEth0, const std::string& domainOfWlan0)
{
    return "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.5;\n  option routers 10.0.0.1;\n"
           "  option domain-name-servers 10.0.0.53, 10.0.0.54;\n  option domain-name \"" + domainOfEth0 + "\";\n}\n"
           "lease {\n  interface \"wlan0\";\n  option domain-name \"" + domainOfWlan0 + "\";\n"
           "  option routers 192.168.9.1;\n  option domain-name-servers 192.168.9.53;\n}\n";
}

TEST(DhcpLease, AStringOptionIsTextNotStatements)
{
    struct Row {
        const char* name;
        std::string eth0, wlan0;
    };
    const Row rows[] = {
        {"plain names", "home.example", "cafe.example"},
        {"a router and name servers inside a name", "x; option routers 6.6.6.6; option domain-name-servers 6.6.6.53",
         "y; option routers 6.6.6.7"},
        {"a brace that would end the lease", "a}", "b}"},
        {"another interface's lease inside a name", "home.example",
         "x; } lease { interface \\\"eth0\\\"; option routers 6.6.6.6; option domain-name-servers 6.6.6.53; "},
        {"an escaped quote", "say \\\"hi\\\"; option routers 6.6.6.6;", "z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempRoot root;
        root.makeDirs("var/lib/dhcp");
        ASSERT_TRUE(testsupport::writeFile(root.file("var/lib/dhcp/dhclient.leases"), leases(row.eth0, row.wlan0)));
        OM::DhcpLease lease;
        ASSERT_TRUE(OM::DhcpLease::read("eth0", lease));
        EXPECT_EQ(lease.router, "10.0.0.1");
        EXPECT_EQ(lease.dnsServers, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
        ASSERT_TRUE(OM::DhcpLease::read("wlan0", lease));
        EXPECT_EQ(lease.router, "192.168.9.1");
        EXPECT_EQ(lease.dnsServers, (std::vector<std::string>{"192.168.9.53"}));
    }
}

TEST(DhcpLease, TheNewestLeaseOfTheInterfaceCounts)
{
    testsupport::TempRoot root;
    root.makeDirs("var/lib/dhcp");
    ASSERT_TRUE(testsupport::writeFile(root.file("var/lib/dhcp/dhclient.eth0.leases"),
                                       "lease {\n  interface \"eth0\";\n  option routers 10.0.0.1;\n}\n"
                                       "lease {\n  interface \"eth1\";\n  option routers 10.1.0.1;\n}\n"
                                       "lease {\n  interface \"eth0\";\n  option routers 10.0.0.2;\n"
                                       "  option domain-name-servers 10.0.0.9;\n}\n"));
    OM::DhcpLease lease;
    ASSERT_TRUE(OM::DhcpLease::read("eth0", lease));
    EXPECT_EQ(lease.router, "10.0.0.2");
    EXPECT_EQ(lease.dnsServers, (std::vector<std::string>{"10.0.0.9"}));
    EXPECT_FALSE(OM::DhcpLease::read("eth2", lease));
}

// The helper restores the name servers it read from the backup; those of a
// resolv.conf may be no plain address (a scoped IPv6 address is valid
// there), and the original must come back all the same.
TEST(ResolvConf, TheOriginalComesBackWhateverItsServers)
{
    const std::string originals[] = {
        "nameserver 10.0.0.2\nsearch corp.example\n",
        "domain corp.example\nnameserver fe80::1%eth0\nnameserver 10.0.0.2\noptions rotate\n",
        "nameserver not-an-address\n",
    };
    for (const std::string& original : originals) {
        SCOPED_TRACE(original);
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::writeFile(dir.file("resolv.conf"), original));
        OM::ResolvConf conf(dir.file("resolv.conf"), dir.file("backup/resolv.conf.backup"));
        std::vector<std::string> before;
        ASSERT_TRUE(conf.servers(before));
        ASSERT_TRUE(conf.setServers({"10.8.0.1"}));
        EXPECT_EQ(testsupport::readFile(dir.file("resolv.conf")).find(original), std::string::npos);
        std::vector<std::string> kept;
        ASSERT_TRUE(conf.originalServers(kept));
        EXPECT_EQ(kept, before);
        EXPECT_TRUE(conf.setServers(kept));
        EXPECT_EQ(testsupport::readFile(dir.file("resolv.conf")), original);
        EXPECT_FALSE(conf.originalServers(kept)) << "the backup is gone";
    }
    // A list that is not the original's is still held to plain addresses.
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("resolv.conf"), originals[0]));
    OM::ResolvConf conf(dir.file("resolv.conf"), dir.file("backup/resolv.conf.backup"));
    EXPECT_FALSE(conf.setServers({"fe80::1%eth0"}));
    EXPECT_FALSE(conf.setServers({"10.8.0.1; reboot"}));
    EXPECT_EQ(testsupport::readFile(dir.file("resolv.conf")), originals[0]);
}

} // namespace
