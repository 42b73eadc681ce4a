// OmVpnServiceEventListener: the SDK's side of the engine's event calls.
// It admits only the engine (a peer running as the service user whose code
// meets the plugin's requirement) and hands every message it pushes to the
// SDK's event dispatch, until the channel that made it stops.
#pragma once

#include "sdk/OmVpnAcceptedConnections.h"
#include "sdk/OmVpnPeerChecks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace OM::Xpc {
class Connection;
} // namespace OM::Xpc

class OmVpnServiceEventListener : public std::enable_shared_from_this<OmVpnServiceEventListener> {
public:
    // The listener's accept hook.
    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);
    // Ends the engine's connections to this listener; nothing of them is
    // handed on any more. Returns those it could not join (see
    // OmVpnAcceptedConnections::close).
    OmVpnAcceptedConnections::ConnectionList close() { return m_accepted.close(); }

private:
    // One message as a buffer: type 2 is a catalogue message (a public
    // response), any other type JSON for the own GUI (a private one); null
    // for an empty one, which is dropped.
    static std::unique_ptr<OmVpnSDK::OmVpnIpcData> eventBuffer(const std::vector<uint8_t>& message,
                                                               int64_t messageType);
    void onOmVpnServiceEventMessage(const OM::Xpc::Connection& connection, const std::vector<uint8_t>& message,
                                    int64_t messageType);

    OmVpnAcceptedConnections m_accepted;
};
