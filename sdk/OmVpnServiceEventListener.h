// OmVpnServiceEventListener: the SDK's side of the engine's event calls.
// It admits only the engine (a peer running as the service user whose code
// meets the plugin's requirement) and hands every message it pushes to the
// SDK's event dispatch.
#pragma once

#include "sdk/OmVpnPeerChecks.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace OM::Xpc {
class Connection;
} // namespace OM::Xpc

class OmVpnServiceEventListener {
public:
    // The listener's accept hook.
    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);
    // One message: type 2 is a catalogue message (a public response), any
    // other type JSON for the own GUI (a private one); empty ones are
    // dropped. Holds the API lock for the whole hand-off.
    static void onOmVpnServiceEventMessage(const std::vector<uint8_t>& message, int64_t messageType);
    // Ends the engine's connections to this listener.
    void invalidateConnections() { m_accepted.invalidateAll(); }

private:
    OmVpnAcceptedConnections m_accepted;
};
