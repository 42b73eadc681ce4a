// IVELVpnProtocolBase: what the agent asks of one tunnel protocol object
// (OpenVPN over UDP, OpenVPN over TCP only, IKEv2).
//
// The agent owns the objects in a map keyed by protocol type and calls them
// only on its scheduler thread; an operation may block that thread (the
// OpenVPN connect waits for the helper and for name resolution). A protocol
// object changes the VPN state only through the agent's state control, and
// only while it is the current protocol (the agent's isVpnOperationsAllowed),
// so a protocol that was just switched away cannot move the state behind the
// new one's back. Events a protocol receives on other threads are posted to
// the scheduler before they act.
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
    // Protocol types: the key the rest of the engine uses (the agent's map,
    // the clients' protocol choice).
    static constexpr int kTypeOpenVpnUdp = 1;
    static constexpr int kTypeIkev2 = 3;
    static constexpr int kTypeOpenVpnTcp = 4;

    virtual ~IVELVpnProtocolBase() = default;

    // One-time set-up after construction; false when the protocol cannot be
    // used.
    virtual bool initialize() = 0;
    // A second number each object reports: OpenVPN 300, OpenVPN TCP 200,
    // IKEv2 100.
    virtual int getProtocolId() const = 0;
    virtual int getProtocolType() const = 0;
    // Types, not ids, tell protocols apart.
    virtual bool isSameProtocol(const IVELVpnProtocolBase& other) const
    {
        return other.getProtocolType() == getProtocolType();
    }
    // True when the connect was started or already runs for that site; the
    // outcome arrives later through the agent's state control.
    virtual bool connectVpn(const VELSiteConfigPriv& site, const std::string& localIdentifier) = 0;
    virtual bool disconnectVpn() = 0;
    virtual bool restartVpn() = 0;
    // False while the object is itself in the middle of starting: the agent
    // then drops an automatic retry.
    virtual bool canStartVpn() = 0;
    virtual void handleIpAddressChanged() = 0;
    // True when the protocol handled a wrong route itself.
    virtual bool handleRouteLost() = 0;
    // The protocol's own tunnel interface name, empty when it knows none.
    virtual std::string getInterfaceIdentifier() = 0;
    // Drops every task and process the object owns.
    virtual void releaseAllResources() = 0;
    // Removes configuration stored in the system for this protocol.
    virtual bool removeConfiguration() = 0;
    // Makes sure no tunnel process is left.
    virtual void ensureFullyDisconnected() = 0;
    virtual bool isDriverInstallationNeeded() = 0;
    // A default gateway appeared: its IPv4 address in host byte order.
    virtual void handleAddedGateway(unsigned long gateway) = 0;
    virtual void handleRemovedGateway() = 0;
    // How long the agent waits before judging the tunnel routing wrong.
    virtual int routingProblemDetectionDelayInMsecs() = 0;
    // DNS queries may pass the kill-switch block while it is on.
    virtual bool isDnsBypassAllowed() = 0;
    // The engine restores the system DNS settings itself when the tunnel goes.
    virtual bool isDnsRestoreNeeded() = 0;
    // Budget of automatic reconnect attempts.
    virtual int getMaxAutoRetries() = 0;
    virtual void handleSleepStateChange(bool inSleep) = 0;
    virtual void handleConnectedStatePeriodicOperations() = 0;
    // Outer (public) and inner (private) address; false when either is empty.
    virtual bool getVpnAddressDetails(std::string& publicIp, std::string& privateIp) = 0;
    // 0 when the record was filled, else a PvpnError code.
    virtual int getProtocolStatus(VELProtocolStatus& status) = 0;
    // Stores the protocol's system configuration ahead of connecting; 0 on
    // success, else a PvpnError code.
    virtual int saveProtocolConfiguration(const VELSiteConfigPriv& site, const std::string& localIdentifier) = 0;
    virtual void handleTelemetryListenerUpdated() = 0;
};
