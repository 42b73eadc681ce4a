// IVELAgentEventSink: how the agent reaches its clients.
//
// The engine's client IPC server implements it: it starts receiving client
// requests when the agent starts, counts the registered client connections
// (under the connection lock) and pushes event bytes to all of them, or to
// one user's connections for answers meant for that user alone.
#pragma once

#include "engine/uiipc/IVELIpcEventChannel.h"

#include <cstdint>

// The client count and event delivery come from IVELIpcEventChannel, so the
// agent sends through the client IPC server's event senders.
class IVELAgentEventSink : public IVELIpcEventChannel {
public:
    // Catalogue messages travel as type 2, the engine's own JSON as type 3.
    static constexpr int64_t kMessageTypeCatalogue = VELIpcMessageKindCatalogue;
    static constexpr int64_t kMessageTypeRawJson = VELIpcMessageKindRawJson;

    // Starts serving client requests for the agent; false when it cannot.
    virtual bool start() = 0;
};
