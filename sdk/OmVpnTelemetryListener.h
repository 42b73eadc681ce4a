// OmVpnTelemetryListener: the SDK's side of OmVpnTelemetryProtocol. It
// admits any process whose code meets the plugin's requirement, whatever
// its user (the engine runs as its service user, the privileged helper as
// root), and hands each call, as the channel manager makes it an event, to
// the SDK's dispatch until the channel stops.
#pragma once

#include "sdk/OmVpnAcceptedConnections.h"
#include "sdk/OmVpnPeerChecks.h"

#include <memory>

namespace OM::Xpc {
class Connection;
} // namespace OM::Xpc

class OmVpnTelemetryListener : public std::enable_shared_from_this<OmVpnTelemetryListener> {
public:
    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);
    // As OmVpnServiceEventListener::close.
    OmVpnAcceptedConnections::ConnectionList close() { return m_accepted.close(); }

private:
    OmVpnAcceptedConnections m_accepted;
};
