// VELIpAddressInfo: one address of the host as the agent sees it.
#pragma once

#include <cstdint>
#include <string>

struct VELIpAddressInfo {
    static constexpr int32_t kFamilyIpv4 = 0;
    static constexpr int32_t kFamilyIpv6 = 1;

    std::string address;
    std::string interfaceName;
    int32_t family = kFamilyIpv4;

    // Link-local addresses come up before DHCP or router advertisements have
    // given the host a route out, so they cannot carry a tunnel.
    bool isLinkLocal() const { return address.rfind("169.254", 0) == 0 || address.rfind("fe80::", 0) == 0; }
};
