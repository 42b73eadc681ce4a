// RouteLookup: which interface the kernel would send traffic to a host
// through (RTM_GETROUTE, the answer `ip route get` prints).
//
// isRouteToInterface is the check a VPN uses to see that its traffic still
// enters the tunnel. It fails closed: when the question cannot be answered
// (bad address text, socket failure, time-out, no interface in the answer)
// the answer is "not routed to the interface", because taking an unknown
// route as correct would hide traffic leaking past the tunnel. The kernel
// saying that nothing leaves that way at all (no route, or an unreachable,
// blackhole or prohibit route) is an answer, not a failure: no traffic can
// leak there, so it counts as routed correctly. A host without IPv6 is the
// common case. An empty destination switches the check off and answers true.
#pragma once

#include <string>

class RouteLookup {
public:
    struct Result {
        bool ok = false;             // the kernel named an outgoing interface
        std::string interfaceName;   // e.g. "eth0"
        unsigned interfaceIndex = 0;
        std::string gateway;         // next hop, empty for a directly reached host
        int error = 0;               // errno when !ok (EINVAL for a bad address text)
        bool noRoute = false;        // !ok because the kernel has no way out for the host
    };

    static Result lookup(const std::string& destination, bool ipv6);

    static bool isRouteToInterface(const std::string& destination, const std::string& interfaceName, bool ipv6);
};
