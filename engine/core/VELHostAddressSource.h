// VELHostAddressSource: the host's current addresses for the agent, read
// through a fresh network-information provider on each call, without the
// addresses of the current protocol's own tunnel interface.
#pragma once

#include "engine/core/IVELNetworkAddressSource.h"

#include <functional>
#include <string>

class VELHostAddressSource : public IVELNetworkAddressSource {
public:
    // Names the tunnel interface to leave out ("" for none).
    using TunnelInterfaceName = std::function<std::string()>;

    explicit VELHostAddressSource(TunnelInterfaceName tunnelInterfaceName = nullptr);
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override;

private:
    const TunnelInterfaceName mTunnelInterfaceName;
};
