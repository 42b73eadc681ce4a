// The DHCP leases the helper reads an interface's router and name servers
// from, as dhclient and systemd-networkd leave them (below a root prefix of
// the target's own).
//
// The input: byte 0 picks what the rest is. 0: a text the DHCP server
// chose (a domain name, say), which dhclient writes into its lease as a
// quoted string option, escaped as dhclient escapes it, in the lease of
// "eth0" and in that of another interface; 1: a whole dhclient lease file;
// 2: a whole systemd-networkd lease of the loopback interface.
//
// Every address read is an IPv4 or IPv6 address. A string a server chose
// is data: it neither changes the router and name servers of the lease it
// stands in nor makes another interface's lease one of "eth0".
//
// Links: platform_sysconfig
#include "fuzz/support/FuzzInput.h"
#include "platform/sysconfig/AddressText.h"
#include "platform/sysconfig/DhcpLease.h"

#include <net/if.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string g_root;

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void makeFolders(const std::string& folder)
{
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        ::mkdir(folder.substr(0, at).c_str(), 0755);
        if (at == std::string::npos)
            break;
    }
}

// As dhclient prints a string option: quoted, with '"' and '\' escaped and
// bytes outside printable ASCII as three octal digits.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void checkAddresses(const OM::DhcpLease& lease)
{
    OMVPN_FUZZ_CHECK(lease.router.empty() || OM::isAddressText(lease.router));
    for (const std::string& server : lease.dnsServers)
        OMVPN_FUZZ_CHECK(OM::isAddressText(server));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = omfuzz::scratchFolder("dhcp-lease");
    ::setenv("OMVPN_ROOT", g_root.c_str(), 1);
    makeFolders(g_root + "/var/lib/dhcp");
    makeFolders(g_root + "/run/systemd/netif/leases");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const uint8_t mode = input.byte() % 3;
    const std::string text = input.rest();
    const std::string perInterface = g_root + "/var/lib/dhcp/dhclient.eth0.leases";
    const std::string shared = g_root + "/var/lib/dhcp/dhclient.leases";
    const std::string networkd = g_root + "/run/systemd/netif/leases/" + std::to_string(if_nametoindex("lo"));
    std::remove(perInterface.c_str());
    std::remove(shared.c_str());
    std::remove(networkd.c_str());

    OM::DhcpLease lease;
    if (mode == 0) {
        const std::string value = quoted(text);
        writeFile(shared, "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.5;\n"
                          "  option routers 10.0.0.1;\n  option domain-name-servers 10.0.0.53, 10.0.0.54;\n"
                          "  option domain-name " + value + ";\n  renew 4 2024/01/04 10:00:00;\n}\n"
                          "lease {\n  interface \"wlan9\";\n  option domain-name " + value + ";\n"
                          "  option routers 10.9.9.1;\n  option domain-name-servers 10.9.9.53;\n}\n");
        OMVPN_FUZZ_CHECK(OM::DhcpLease::read("eth0", lease));
        OMVPN_FUZZ_CHECK(lease.router == "10.0.0.1");
        OMVPN_FUZZ_CHECK(lease.dnsServers == (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
        OMVPN_FUZZ_CHECK(OM::DhcpLease::read("wlan9", lease));
        OMVPN_FUZZ_CHECK(lease.router == "10.9.9.1");
        OMVPN_FUZZ_CHECK(lease.dnsServers == (std::vector<std::string>{"10.9.9.53"}));
        return 0;
    }
    writeFile(mode == 1 ? perInterface : networkd, text);
    OM::DhcpLease::read(mode == 1 ? "eth0" : "lo", lease);
    checkAddresses(lease);
    return 0;
}
