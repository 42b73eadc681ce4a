// IVELDnsHelper: restores the host's DNS settings through the privileged
// helper after the tunnel changed them.
#pragma once

class IVELDnsHelper {
public:
    virtual ~IVELDnsHelper() = default;
    virtual bool restoreDnsSettings() = 0;
};
