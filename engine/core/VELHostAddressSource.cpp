#include "engine/core/VELHostAddressSource.h"

#include "engine/uiipc/network/VELNetworkInfoProvider.h"

VELHostAddressSource::VELHostAddressSource(TunnelInterfaceName tunnelInterfaceName)
    : mTunnelInterfaceName(std::move(tunnelInterfaceName))
{
}

std::vector<VELIpAddressInfo> VELHostAddressSource::getCurrentIpAddresses()
{
    const std::string tunnel = mTunnelInterfaceName ? mTunnelInterfaceName() : std::string();
    VELNetworkInfoProvider provider;
    std::vector<VELIpAddressInfo> out;
    for (const auto& entry : provider.getCurrentIpAddresses(tunnel))
        out.push_back({entry.address, entry.interfaceName, entry.family});
    return out;
}
