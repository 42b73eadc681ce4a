// OmVpnTelemetryListener: the SDK's side of OmVpnTelemetryProtocol. It
// admits any process whose code meets the plugin's requirement, whatever
// its user (the engine runs as its service user, the privileged helper as
// root), and passes each call to the channel manager.
#pragma once

#include "sdk/OmVpnPeerChecks.h"

#include <memory>

namespace OM::Xpc {
class Connection;
} // namespace OM::Xpc

class OmVpnTelemetryListener {
public:
    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);
    void invalidateConnections() { m_accepted.invalidateAll(); }

private:
    OmVpnAcceptedConnections m_accepted;
};
