// DhcpLease: what the DHCP server handed an interface (its router and DNS
// servers), read from the lease files the DHCP clients of the system keep:
// dhclient's (/var/lib/dhcp/dhclient.<ifname>.leases, then
// /var/lib/dhcp/dhclient.leases; the last lease of the interface counts) and
// systemd-networkd's (/run/systemd/netif/leases/<ifindex>). Paths are below
// the root prefix. Addresses that do not read as IPv4 or IPv6 addresses are
// left out, so nothing else of a lease file reaches a route or resolv.conf;
// and a quoted string of a dhclient lease (a domain name the DHCP server
// chose, say) is read as text, so nothing in it passes for a statement, a
// block's end or another interface's lease.
#pragma once

#include <string>
#include <vector>

namespace OM {

struct DhcpLease {
    std::string router;                  // the first router, or ""
    std::vector<std::string> dnsServers; // in the lease's order

    // False when no lease of the interface is found.
    static bool read(const std::string& interfaceName, DhcpLease& lease);
};

} // namespace OM
