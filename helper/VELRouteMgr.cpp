/*
 * Repairs the default route in two steps: the interface's DHCP lease yields a router address, and
 * the route tool adds a default route through it. Each step answers with a pointer that is null on
 * failure, so addDefaultRouteWith stops at the first null. The class keeps no state;
 * hasDefaultRoute asks the tool afresh at each call.
 */
#include "helper/VELRouteMgr.h"

#include "common/Log.h"
#include "platform/route/DefaultRoute.h"
#include "platform/sysconfig/DhcpLease.h"

#include <arpa/inet.h>

bool VELRouteMgr::addDefaultRouteWith(const std::string& interfaceName)
{
    const auto router = getRouterIpv4AddressForInterfaceNamed(interfaceName);
    if (!router)
        return false;
    return addDefaultIpv4Address(*router) != nullptr;
}

std::shared_ptr<std::string> VELRouteMgr::getRouterIpv4AddressForInterfaceNamed(const std::string& interfaceName)
{
    const char* name = "+[VELRouteMgr getRouterIpv4AddressForInterfaceNamed:]";
    OM::DhcpLease lease;
    in_addr address{};
    // inet_pton answers 1 only for a well-formed IPv4 address, so a lease with an empty or
    // malformed router ends here and never reaches the route tool.
    if (!OM::DhcpLease::read(interfaceName, lease) || inet_pton(AF_INET, lease.router.c_str(), &address) != 1) {
        OM::Log(OM::LogError, name) << "getRouterIpv4AddressForInterfaceNamed failed:" << "no DHCP router for "
                                    << interfaceName;
        return nullptr;
    }
    OM::Log(OM::LogDebug, name) << "getRouterIpv4AddressForInterfaceNamed succeeded:" << lease.router;
    return std::make_shared<std::string>(lease.router);
}

std::shared_ptr<std::string> VELRouteMgr::addDefaultIpv4Address(const std::string& router)
{
    const char* name = "+[VELRouteMgr addDefaultIpv4Address:]";
    const OM::ToolResult result = OM::DefaultRoute::add(router);
    if (!result.ok()) {
        OM::Log(OM::LogError, name) << "addDefaultIpv4Address failed:" << result.output;
        return nullptr;
    }
    OM::Log(OM::LogDebug, name) << "addDefaultIpv4Address succeeded:" << result.output;
    return std::make_shared<std::string>(result.output);
}

bool VELRouteMgr::hasDefaultRoute()
{
    const auto route = getDefaultIpv4Route();
    // A failed query and a successful one that prints nothing both count as no route, so a caller
    // may try to add one in either case.
    return route && !route->empty();
}

std::shared_ptr<std::string> VELRouteMgr::getDefaultIpv4Route()
{
    const char* name = "+[VELRouteMgr getDefaultIpv4Route]";
    const OM::ToolResult result = OM::DefaultRoute::show();
    if (!result.ok()) {
        OM::Log(OM::LogError, name) << "getDefaultIpv4Route failed:" << result.output;
        return nullptr;
    }
    OM::Log(OM::LogDebug, name) << "getDefaultIpv4Route succeeded:" << result.output;
    return std::make_shared<std::string>(result.output);
}
