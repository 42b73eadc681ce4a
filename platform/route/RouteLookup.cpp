/*
 * Asks the kernel by which interface and gateway a host is reached. lookup() parses the address,
 * sends one RTM_GETROUTE query through a NetlinkSocket of its own and sorts the outcome into
 * three: a route (ok), nothing leaves for the host (noRoute, with the reject's errno in error), or
 * a failure (error alone). isRouteToInterface() reduces this to yes or no, counting noRoute as yes
 * and a failure as no.
 */
#include "platform/route/RouteLookup.h"

#include "common/Log.h"
#include "platform/route/NetlinkSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace {
// The errors the kernel gives a route query when nothing leaves for the
// host: no route (ENETUNREACH), and the reject routes unreachable
// (EHOSTUNREACH), prohibit (EACCES) and blackhole (EINVAL; the query below
// is fixed and well formed, so the kernel's EINVAL to it means a
// blackhole). Only meant for the kernel's own error reply; the same numbers
// from a local failure are failures.
bool isNoRouteError(int error)
{
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL;
}

// Gives a reject route the errno the kernel would otherwise answer with, so both forms of answer
// end in the same result; 0 means the type is no reject.
int rejectError(unsigned char routeType)
{
    switch (routeType) {
    case RTN_UNREACHABLE:
        return EHOSTUNREACH;
    case RTN_PROHIBIT:
        return EACCES;
    case RTN_BLACKHOLE:
        return EINVAL;
    default:
        return 0;
    }
}
} // namespace

RouteLookup::Result RouteLookup::lookup(const std::string& destination, bool ipv6)
{
    Result result;
    const int family = ipv6 ? AF_INET6 : AF_INET;
    unsigned char address[sizeof(in6_addr)] = {};
    if (inet_pton(family, destination.c_str(), address) != 1) {
        result.error = EINVAL;
        return result;
    }
    const size_t addressLength = ipv6 ? sizeof(in6_addr) : sizeof(in_addr);

    NetlinkSocket socket;
    if (!socket.open()) {
        result.error = errno ? errno : EIO;
        return result;
    }
    rtmsg query{};
    query.rtm_family = static_cast<unsigned char>(family);
    // The full prefix length asks about a single host: 4 * 8 = 32 bits for IPv4, 16 * 8 = 128 for
    // IPv6.
    query.rtm_dst_len = static_cast<unsigned char>(addressLength * 8);
    bool answered = false;
    bool kernelAnswer = false;
    int status = socket.request(
        RTM_GETROUTE, 0, &query, sizeof query,
        [&](const nlmsghdr& message) {
            if (message.nlmsg_type != RTM_NEWROUTE)
                return;
            answered = true;
            const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
            // Some kernels answer with the reject route itself instead of
            // its error.
            if (const int rejected = rejectError(route->rtm_type)) {
                result.error = rejected;
                // The request itself still returns 0 here, since a route message is no error
                // reply; that is why noRoute is checked again after the status.
                result.noRoute = true;
                return;
            }
            int length = static_cast<int>(RTM_PAYLOAD(&message));
            for (const rtattr* rta = RTM_RTA(route); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
                // The payload sizes are checked before the bytes are read: inet_ntop takes 4 or 16
                // bytes by family, so a gateway of another length is passed over. A directly
                // connected host has no gateway attribute, and the field stays as it was.
                if (rta->rta_type == RTA_OIF && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) {
                    std::memcpy(&result.interfaceIndex, RTA_DATA(rta), sizeof(uint32_t));
                } else if (rta->rta_type == RTA_GATEWAY && RTA_PAYLOAD(rta) == addressLength) {
                    char text[INET6_ADDRSTRLEN] = {};
                    if (inet_ntop(family, RTA_DATA(rta), text, sizeof text))
                        result.gateway = text;
                }
            }
        },
        std::chrono::milliseconds(3000),
        {{RTA_DST, std::string(reinterpret_cast<const char*>(address), addressLength)}}, &kernelAnswer);
    if (status != 0) {
        result.error = status;
        // Without kernelAnswer a local EACCES or EINVAL would pass for "no route", and
        // isRouteToInterface() would then answer true after a mere failure.
        result.noRoute = kernelAnswer && isNoRouteError(status);
        return result;
    }
    if (result.noRoute)
        return result;
    char name[IF_NAMESIZE] = {};
    // The name is looked up after the route answer, so an interface removed in between ends here
    // as well.
    if (!answered || result.interfaceIndex == 0 || !if_indextoname(result.interfaceIndex, name)) {
        result.error = ENXIO;
        return result;
    }
    result.interfaceName = name;
    result.ok = true;
    return result;
}

bool RouteLookup::isRouteToInterface(const std::string& destination, const std::string& interfaceName, bool ipv6)
{
    OMLOG(OM::LogDebug) << "check route to dest:" << destination;
    if (destination.empty()) {
        OMLOG(OM::LogDebug) << "check disabled, destination empty";
        return true;
    }
    Result route = lookup(destination, ipv6);
    if (route.noRoute) {
        OMLOG(OM::LogDebug) << "No route to dest (" << std::strerror(route.error) << "), nothing leaves that way";
        return true;
    }
    if (!route.ok) {
        // The kernel's own EINVAL came back as noRoute and returned above, so this one arose
        // locally, as from text that is no address of the chosen family.
        if (route.error == EINVAL)
            OMLOG(OM::LogWarning) << "Failed to convert address";
        else
            OMLOG(OM::LogWarning) << "Route look-up failed, errno:" << route.error << " " << std::strerror(route.error)
                                  << ", taken as not routed to the interface";
        return false;
    }
    OMLOG(OM::LogDebug) << "Route using interface:" << route.interfaceName;
    return route.interfaceName == interfaceName;
}
