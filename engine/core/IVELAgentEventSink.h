// IVELAgentEventSink: how the agent reaches its clients.
//
// The engine's client IPC server implements it: it starts receiving client
// requests when the agent starts, counts the registered client connections
// (under the connection lock) and pushes event bytes to all of them. Events
// go to every registered client, never to one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IVELAgentEventSink {
public:
    // Catalogue messages travel as type 2, the engine's own JSON as type 3.
    static constexpr int64_t kMessageTypeCatalogue = 2;
    static constexpr int64_t kMessageTypeRawJson = 3;

    virtual ~IVELAgentEventSink() = default;

    // Starts serving client requests for the agent; false when it cannot.
    virtual bool start() = 0;
    virtual size_t clientCount() const = 0;
    virtual void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t messageType) = 0;
    // Answers meant for one user (protection-log data): only to the registered
    // connections whose peer uid, as decimal text, is `userId`.
    virtual void sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes,
                                 int64_t messageType) = 0;
};
