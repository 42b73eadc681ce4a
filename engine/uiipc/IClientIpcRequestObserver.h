// IClientIpcRequestObserver: where the engine's front door hands ordinary
// client requests, as they arrive on a connection's queue.
//
// `userId` is the requesting connection's peer uid as decimal text, taken from
// the credentials the front door captured when it accepted the connection
// (ipcUserIdFromPeer). It is never empty for a real connection; the server
// drops a request without it rather than trusting the uid the client wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The outcome of delivering an answer to a client; only the code is read.
struct ServiceIpcResponse {
    int32_t errorCode = 0;
};

class IClientIpcRequestObserver {
public:
    virtual void clientRequestReceived(const std::vector<uint8_t>& request, bool expectsResponse,
                                       const std::string& userId) = 0;
    virtual void clientFailedToReceiveResponse(std::shared_ptr<ServiceIpcResponse> response,
                                               const std::string& userId) = 0;

protected:
    // Not deleted through this interface.
    ~IClientIpcRequestObserver() = default;
};
