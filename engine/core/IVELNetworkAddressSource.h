// IVELNetworkAddressSource: the host's current IP addresses.
#pragma once

#include "engine/core/VELIpAddressInfo.h"

#include <vector>

class IVELNetworkAddressSource {
public:
    virtual ~IVELNetworkAddressSource() = default;
    virtual std::vector<VELIpAddressInfo> getCurrentIpAddresses() = 0;
};
