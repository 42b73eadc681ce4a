// The kill switch's rules text, a format other tools read: golden texts for
// each combination of addresses, flags, service user and tunnel interface,
// and the address check that keeps outside text out of it.
#include "helper/VELKillSwitchConfiguration.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

namespace {

// Every non-empty golden text opens with these lines, and the other fragments follow in a fixed
// order: addresses, DHCP, DNS, captive portal, IKEv2, tunnel. The comparison is exact, so a change
// in whitespace alone fails it.
const std::string kHead = "set block-policy drop\nset ruleset-optimization basic\nset skip on lo0\n"
                          "block out all\nblock in all\n\n";
const std::string kDhcp = "# allow dhcp\npass in proto udp from any port 67 to any port 68\n"
                          "pass out proto udp from any port 68 to any port 67\n# allow dhcpv6\n"
                          "pass in proto udp from any port 547 to any port 546\n"
                          "pass out proto udp from any port 546 to any port 547\n";
const std::string kDnsOpen = "# allow dns\npass in proto udp from any to any port 53\n"
                             "pass out proto {tcp, udp} from any to any port 53\n";
// Both rules name the default of Row::user, so a new default there means changing this text and
// kCaptiveUser with it.
const std::string kDnsUser = "# allow dns from tavelo service\npass in proto udp from any to any port 53 user _omvpn_x\n"
                             "pass out proto {tcp, udp} from any to any port 53 user _omvpn_x\n";
// The definition is expected even where no rule refers to it, as the row with an empty service
// user shows.
const std::string kCaptive = "captivePorts = \"{ 80, 443, 1443, 8443, 22080 }\"\n";
const std::string kCaptiveOpen = "# allow temporarily http and https for captive portal\n"
                                 "pass out proto tcp from any to any port $captivePorts\n";
const std::string kCaptiveUser = "# allow http and https from tavelo service\n"
                                 "pass out proto tcp from any to any port $captivePorts user _omvpn_x\n";
const std::string kIkev2 = "# allow ikev2\nipsecPorts = \"{ 500, 4500 }\"\npass out proto esp from any to any\n"
                           "pass in proto esp from any to any\npass out proto udp from any to any port $ipsecPorts\n"
                           "pass in proto udp from any to any port $ipsecPorts\n";

// Ends without a newline because the tunnel part closes the text. Expected texts that lack this
// part go through text() to lose the newline of the fragment before.
std::string vpn(const std::string& name)
{
    return "# allow vpn\nvpn = " + name + "\npass out on $vpn all";
}

std::string pass(const std::string& address)
{
    return "pass out proto {tcp, udp} from any to \"" + address + "\"\n";
}

// Removes the newline a fragment ends with when it is the text's last.
std::string text(std::string joined)
{
    // The empty check comes first because back() on an empty string is undefined.
    if (!joined.empty() && joined.back() == '\n')
        joined.pop_back();
    return joined;
}

std::vector<VELInterfaceEntry> interfaces(const std::vector<std::string>& names)
{
    std::vector<VELInterfaceEntry> list = {{"lo", IFF_UP | IFF_LOOPBACK, AF_INET, "127.0.0.1"},
                                           {"eth0", IFF_UP | IFF_RUNNING, AF_INET, "192.0.2.10"}};
    for (const std::string& name : names)
        list.push_back({name, IFF_UP | IFF_POINTOPOINT, AF_INET6, "fe80::1"});
    return list;
}

// The defaults describe a plain run: a service user, eth0 as primary interface and no tunnel
// present, which yields tun0. A row need set only what differs.
struct Row {
    const char* name;
    std::vector<std::string> addresses;
    bool bypass = false, lowered = false, ikev2 = false;
    std::string user = "_omvpn_x";
    std::string vpnInterface;
    std::string primary = "eth0";
    std::vector<std::string> present;  // tunnel interfaces of the host
    bool listFails = false;
    std::string expected;
};

class KillSwitchRulesTest : public ::testing::TestWithParam<Row> {};

TEST_P(KillSwitchRulesTest, GeneratesTheGoldenText)
{
    const Row& row = GetParam();
    VELKillSwitchConfiguration::Environment environment;
    environment.serviceUserName = [&] { return row.user; };
    environment.primaryInterface = [&] { return row.primary; };
    // The list is filled even when failure is reported. A generator that ignored the result would
    // find tun0 free and write a tunnel part, which the row with listFails does not expect.
    environment.interfaces = [&](std::vector<VELInterfaceEntry>& list) {
        list = interfaces(row.present);
        return !row.listFails;
    };
    VELKillSwitchConfiguration config(environment);
    std::set<std::string> canonical;
    // The configuration gets the checked set, not the row's raw strings. A refused list ends the
    // case here, before any text is compared.
    ASSERT_TRUE(VELKillSwitchConfiguration::canonicalAddresses(row.addresses, canonical));
    config.setAllowedAddresses(canonical);
    config.setVpnInterface(row.vpnInterface);
    config.setAllowDnsBypass(row.bypass);
    config.setLoweredProtection(row.lowered);
    config.setIkev2InUse(row.ikev2);
    EXPECT_EQ(config.generate(), row.expected);
}

Row row(const char* name, std::string expected)
{
    Row r;
    r.name = name;
    r.expected = std::move(expected);
    return r;
}

std::vector<Row> rows()
{
    std::vector<Row> list;
    {
        Row r = row("addresses_sorted_by_bytes_once_each",
                    kHead + pass("10.0.0.10") + pass("10.0.0.2") + pass("2001:db8::1") + kDhcp + kDnsUser + kCaptive
                        + kCaptiveUser + vpn("tun0"));
        r.addresses = {"10.0.0.2", "2001:DB8:0::1", "10.0.0.10", "10.0.0.2", "2001:db8::1"};
        list.push_back(r);
    }
    {
        // The bypass opens DNS to everyone but leaves the captive portal rule tied to the service
        // user; lowered protection, in the next row, opens both.
        Row r = row("dns_bypass", kHead + kDhcp + kDnsOpen + kCaptive + kCaptiveUser + vpn("tun0"));
        r.bypass = true;
        list.push_back(r);
    }
    {
        Row r = row("lowered_protection", kHead + kDhcp + kDnsOpen + kCaptive + kCaptiveOpen + vpn("tun0"));
        r.lowered = true;
        list.push_back(r);
    }
    list.push_back(row("service_user_rows", kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser + vpn("tun0")));
    {
        // Without a user name the user-bound rules are left out altogether. They must not turn
        // into the open forms, which would let every program through.
        Row r = row("empty_service_user_no_dns_at_all", kHead + kDhcp + kCaptive + vpn("tun0"));
        r.user = "";
        list.push_back(r);
    }
    {
        Row r = row("ikev2_on_ethernet_uses_ipsec0", kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser + kIkev2 + vpn("ipsec0"));
        r.ikev2 = true;
        list.push_back(r);
    }
    {
        Row r = row("ikev2_on_an_ipsec_primary", kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser + kIkev2 + vpn("ipsec3"));
        r.ikev2 = true;
        r.primary = "ipsec3";
        list.push_back(r);
    }
    {
        // The lowest free number is taken, so the next row's lone tun10 still gives tun0 and not
        // tun11.
        Row r = row("tun0_to_tun3_present_gives_tun4", kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser + vpn("tun4"));
        r.present = {"tun0", "tun1", "tun2", "tun3"};
        list.push_back(r);
    }
    {
        Row r = row("tun10_reserves_only_itself", kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser + vpn("tun0"));
        r.present = {"tun10"};
        list.push_back(r);
    }
    {
        // A name that is set goes in as it stands; a search would have given tun1 here.
        Row r = row("given_tunnel_interface", kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser + vpn("tun7"));
        r.vpnInterface = "tun7";
        r.present = {"tun0"};
        r.ikev2 = false;
        list.push_back(r);
    }
    {
        // With tun0 to tun99 taken there is no name left to give. The text then ends after the
        // captive portal rule, and the blocking rules in its head remain.
        Row r = row("all_hundred_names_taken", text(kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser));
        for (int i = 0; i < 100; ++i)
            r.present.push_back("tun" + std::to_string(i));
        list.push_back(r);
    }
    {
        Row r = row("interface_list_unreadable", text(kHead + kDhcp + kDnsUser + kCaptive + kCaptiveUser));
        r.listFails = true;
        list.push_back(r);
    }
    {
        // The newline would start a rule of its own, so the whole text is withheld and not only
        // the tunnel part.
        Row r = row("not_an_interface_name_gives_no_text", "");
        r.vpnInterface = "tun0\npass out all";
        list.push_back(r);
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Rules, KillSwitchRulesTest, ::testing::ValuesIn(rows()),
                         testsupport::NameOfRow());

TEST(KillSwitchAddressTest, OnlyAddressesPassInCanonicalForm)
{
    std::set<std::string> canonical;
    ASSERT_TRUE(VELKillSwitchConfiguration::canonicalAddresses(
        {"192.0.2.1", "2001:0DB8::0001", "::ffff:192.0.2.9", "0:0:0:0:0:0:0:1"}, canonical));
    EXPECT_EQ(canonical, (std::set<std::string>{"192.0.2.1", "2001:db8::1", "::1", "::ffff:192.0.2.9"}));

    // The last entry needs its explicit length: nine characters of address, a NUL and an x make
    // 11. Built from a plain literal it would end at the NUL and be a valid address.
    for (const std::string& bad : {std::string("192.0.2.1\"\npass out all"), std::string("192.0.2.1\""),
                                   std::string("192.0.2"), std::string(""), std::string("192.0.2.1 "),
                                   std::string("gw.example"), std::string("192.0.2.0/24"),
                                   std::string("192.0.2.1\0x", 11)}) {
        std::set<std::string> kept = {"198.51.100.1"};
        EXPECT_FALSE(VELKillSwitchConfiguration::canonicalAddresses({"192.0.2.1", bad}, kept)) << bad;
        EXPECT_EQ(kept, (std::set<std::string>{"198.51.100.1"})) << "a refused list changes nothing";
    }
}

} // namespace
