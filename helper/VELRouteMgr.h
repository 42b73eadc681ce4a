// VELRouteMgr: inspects and repairs the IPv4 default route after the
// network has been reset: without a default route, one is added through the
// router that DHCP gave the interface. Every method runs its tool to the end
// and logs under its own name.
#pragma once

#include <memory>
#include <string>

class VELRouteMgr {
public:
    // True when a default route through the interface's router was added.
    static bool addDefaultRouteWith(const std::string& interfaceName);
    // The router of the interface's DHCP lease, or null.
    static std::shared_ptr<std::string> getRouterIpv4AddressForInterfaceNamed(const std::string& interfaceName);
    // The tool's output, or null when adding failed.
    static std::shared_ptr<std::string> addDefaultIpv4Address(const std::string& router);
    static bool hasDefaultRoute();
    // The default route as the tool prints it, or null on failure.
    static std::shared_ptr<std::string> getDefaultIpv4Route();
};
