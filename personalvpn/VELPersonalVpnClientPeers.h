// VELPersonalVpnClientPeers: the IKE agents registered with the engine, one
// connection ("peer") per endpoint, newest last.
//
// Requests go to the newest peer. A peer that drops (its process went away
// or its connection failed) is removed; the requestor is told, and when an
// older agent is still registered its status is requested at once, so
// requests fall back to it instead of staying refused as "pending".
//
// An agent receives the gateway, the IPsec identity's local identifier and
// the telemetry endpoint, so the process behind an endpoint is checked
// before the first byte is sent to it: the user that registered it must be
// root or the console user, the process behind the endpoint must run as
// that same user, and its executable must meet the agent's code-signature
// requirement. Without a requirement every agent is refused.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "personalvpn/VELPersonalVpnError.h"
#include "personalvpn/VELPersonalVpnRequestor.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcExportedObject.h"

class VELPersonalVpnClientPeers : public std::enable_shared_from_this<VELPersonalVpnClientPeers> {
public:
    // The process-wide registry, bound to the process-wide requestor.
    static std::shared_ptr<VELPersonalVpnClientPeers> sharedInstance();
    // A registry bound to the given requestor (tests).
    static std::shared_ptr<VELPersonalVpnClientPeers> create(std::shared_ptr<VELPersonalVpnRequestor> requestor);

    // The code-signature requirement the agent must meet (from the plugin).
    void setAgentRequirement(const std::string& requirement);

    // Opens a peer to the agent's endpoint. `agentUid` is the user of the
    // process that registered it (root or the console user, else refused).
    // An unset error when the peer was added; an
    // error of VELPvpnErrorDomain when the agent was refused or unreachable.
    VELPvpnError addListenerEndpoint(const OM::Xpc::Endpoint& endpoint, uid_t agentUid);

    // Serves addPersonalVpnListenerEndpoint:withCompletionHandler: on the
    // engine's listener: registers the endpoint for the calling process's
    // user and replies (none, error).
    void handleRegistration(OM::Xpc::Invocation& invocation);

    // The newest peer, or none.
    std::shared_ptr<OM::Xpc::Connection> consolePeer() const;
    std::vector<std::shared_ptr<OM::Xpc::Connection>> peers() const;
    // Tears every peer down; later registrations are not recorded.
    void invalidate();

    const std::shared_ptr<VELPersonalVpnRequestor>& requestor() const { return m_requestor; }

private:
    explicit VELPersonalVpnClientPeers(std::shared_ptr<VELPersonalVpnRequestor> requestor);
    void dropped(const std::shared_ptr<OM::Xpc::Connection>& connection, bool interrupted);

    const std::shared_ptr<VELPersonalVpnRequestor> m_requestor;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<OM::Xpc::Connection>> m_peers;
    bool m_invalidated = false;
    std::string m_requirement;
};
