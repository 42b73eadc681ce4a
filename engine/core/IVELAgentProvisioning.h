// IVELAgentProvisioning: the provisioning manager's operations that the
// agent's state machine, connect logic and lifecycle use.
#pragma once

#include "ipc/VELSiteListJson.h"

#include <string>

class IVELAgentProvisioning {
public:
    // Credentials state meaning the VPN credentials are available.
    static constexpr int kCredentialsReady = 2;

    virtual ~IVELAgentProvisioning() = default;

    virtual bool beginSetup() = 0;
    // Called on every state change, after the new state is stored.
    virtual void vpnStateChanged() = 0;
    virtual int credentialsState() const = 0;
    virtual bool isSetupFinished() const = 0;
    // True when the client-status request was queued.
    virtual bool createStatusRequest(const std::string& requestId, bool force) = 0;
    virtual void sendConnectionHealthCheckRequest() = 0;
    virtual std::string ipsecLocalIdentifier() const = 0;
    virtual bool isIpSecDisabledByBackend() const = 0;
    virtual bool isOpenVpnTcpOnlyDisabledByBackend() const = 0;
    // A copy of the site with that id from the last applied site list; an
    // empty record when there is none.
    virtual VELSiteConfigPriv getSiteConfigById(const std::string& siteId) const = 0;
};
