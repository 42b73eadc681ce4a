// IVELIpcClientRegistry: what the client IPC server needs of the engine's
// front door, which owns the client connections.
//
// The front door (engine core) implements it; the server registers itself in
// the two slots when it starts and clears them when it goes away. Each
// registered client connection carries the peer uid captured at accept, so
// answers meant for one user reach only that user's connections.
#pragma once

#include "engine/uiipc/IClientIpcRequestObserver.h"
#include "engine/uiipc/IDirectIpcResponseProvider.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ipcMessageType values of client events.
enum VELIpcMessageKind : int64_t {
    VELIpcMessageKindCatalogue = 2, // a catalogue message
    VELIpcMessageKindRawJson = 3,   // JSON the engine builds without a catalogue class
};

class IVELIpcClientRegistry {
public:
    virtual ~IVELIpcClientRegistry() = default;

    // Registration slots; null clears. Calls from connection queues must see
    // a slot change atomically.
    virtual void setDirectResponseProvider(IDirectIpcResponseProvider* provider) = 0;
    virtual void setRequestObserver(IClientIpcRequestObserver* observer) = 0;

    // The set of user ids seen in requests (scheduler thread only).
    virtual void addUserId(const std::string& userId) = 0;
    virtual void removeUserId(const std::string& userId) = 0;

    // Number of registered client connections.
    virtual size_t clientCount() const = 0;
    // Delivers the bytes to every registered connection, in registration order.
    virtual void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t ipcMessageType) = 0;
    // Delivers the bytes only to the registered connections whose peer uid, as
    // decimal text, equals `userId`.
    virtual void sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes,
                                 int64_t ipcMessageType) = 0;
};
