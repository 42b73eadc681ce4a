// VELSiteListHelper: two byte buffers the provisioning manager keeps for its
// site list; both start empty and live as long as the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class VELSiteListHelper {
public:
    VELSiteListHelper()
        : first(std::make_shared<std::vector<uint8_t>>()), second(std::make_shared<std::vector<uint8_t>>())
    {
    }
    virtual ~VELSiteListHelper() = default;

    std::shared_ptr<std::vector<uint8_t>> first;
    std::shared_ptr<std::vector<uint8_t>> second;
};
