// IProvisioningManagerConfigRequestSender: the configuration requests the
// backend configuration handler asks the provisioning manager for.
#pragma once

#include <string>

class IProvisioningManagerConfigRequestSender {
public:
    virtual ~IProvisioningManagerConfigRequestSender() = default;
    virtual bool downloadConfig(bool force) = 0;
    virtual bool uploadConfig(const std::string& config, const std::string& revision) = 0;
};
