// IVELIpcEventChannel: where the engine's events go out: the count of
// registered client connections and the delivery of event bytes to all of
// them or to one user's connections.
//
// The front door's client registry and the agent's event sink both are one,
// so the event senders serve the agent and the server alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ipcMessageType values of client events.
enum VELIpcMessageKind : int64_t {
    VELIpcMessageKindCatalogue = 2, // a catalogue message
    VELIpcMessageKindRawJson = 3,   // JSON the engine builds without a catalogue class
};

class IVELIpcEventChannel {
public:
    virtual ~IVELIpcEventChannel() = default;

    // Number of registered client connections.
    virtual size_t clientCount() const = 0;
    // Delivers the bytes to every registered connection, in registration order.
    virtual void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t ipcMessageType) = 0;
    // Delivers the bytes only to the registered connections whose peer uid, as
    // decimal text, equals `userId`.
    virtual void sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes,
                                 int64_t ipcMessageType) = 0;
};
