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
#include "engine/uiipc/IVELIpcEventChannel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The client count and event delivery come from IVELIpcEventChannel.
class IVELIpcClientRegistry : public IVELIpcEventChannel {
public:
    // Registration slots; null clears. Calls from connection queues must see
    // a slot change atomically.
    virtual void setDirectResponseProvider(IDirectIpcResponseProvider* provider) = 0;
    virtual void setRequestObserver(IClientIpcRequestObserver* observer) = 0;

    // The set of user ids seen in requests (scheduler thread only).
    virtual void addUserId(const std::string& userId) = 0;
    virtual void removeUserId(const std::string& userId) = 0;
};
