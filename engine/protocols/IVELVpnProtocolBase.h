// IVELVpnProtocolBase: what the agent asks of one tunnel protocol object
// (OpenVPN over UDP, OpenVPN over TCP only, IKEv2).
//
// The agent owns the objects in a map keyed by protocol type and calls them
// only on its scheduler thread. A protocol object changes the VPN state only
// through the agent's state control, and only while it is the current
// protocol (the agent's isVpnOperationsAllowed), so a protocol that was just
// switched away cannot move the state behind the new one's back.
#pragma once

#include "ipc/VELSiteList.h"

#include <string>

// What a protocol reports about its configuration, passed on to clients as
// "protocol_status".
struct VELProtocolStatus {
    int protocolType = 0;
    bool mRequiresUserInteractionToSaveConfig = false;
};

class IVELVpnProtocolBase {
public:
    // Protocol types as clients see them.
    static constexpr int kTypeOpenVpnUdp = 1;
    static constexpr int kTypeIkev2 = 3;
    static constexpr int kTypeOpenVpnTcp = 4;

    virtual ~IVELVpnProtocolBase() = default;

    // Priority: OpenVPN UDP 300, OpenVPN TCP 200, IKEv2 100.
    virtual int protocolId() const = 0;
    virtual int protocolType() const = 0;
    virtual bool isSameProtocol(const IVELVpnProtocolBase& other) const { return other.protocolType() == protocolType(); }

    virtual bool init() = 0;
    // True when the connect was started; the outcome arrives later through
    // the agent's state control.
    virtual bool connectVpn(const VELSiteConfigPriv& site, const std::string& ipsecLocalIdentifier) = 0;
    virtual bool disconnectVpn() = 0;
    // False while another start of this protocol is running.
    virtual bool canStartVpnOperation() = 0;
    virtual void handleIpAddressChanged() = 0;
    // True when the protocol handled a wrong route itself.
    virtual bool handleRouteLost() = 0;
    virtual void ensureFullyDisconnected() = 0;
    virtual void handleAddedGateway(int interfaceIndex) = 0;
    virtual void handleRemovedGateway(int interfaceIndex) = 0;
    virtual int routingProblemDetectionDelayInMsecs() = 0;
    virtual bool isIkev2InUse() const = 0;
    virtual bool usesDnsHelper() const = 0;
    // How many automatic retries start at once before the back-off applies.
    virtual int autoRetryBudget() = 0;
    virtual void handleSleepStateChange(bool sleeping) = 0;
    virtual void handleConnectedStatePeriodicOperations() = 0;
    virtual void handleTelemetryListenerUpdated() = 0;
    // The protocol's own tunnel interface name (empty for OpenVPN).
    virtual std::string vpnInterfaceName() = 0;
    // True only when both addresses are known.
    virtual bool getVpnAddressDetails(std::string& publicAddress, std::string& privateAddress) = 0;
    virtual int getProtocolStatus(VELProtocolStatus& status) = 0;
    virtual int saveConfiguration(const VELSiteConfigPriv& site, const std::string& certificateCommonName) = 0;
    virtual void restartVpn() = 0;
    virtual void releaseAllResources() = 0;
    virtual bool removeConfiguration() = 0;
};
