// IDirectIpcResponseProvider: answers the requests that a client waits for
// ("get_networks", "get_protocol_status"), on the calling connection's queue.
#pragma once

#include <cstdint>
#include <vector>

class IDirectIpcResponseProvider {
public:
    // True only when `response` was filled with the answer's bytes.
    virtual bool doRequestReceivedExpectingResponse(const std::vector<uint8_t>& request,
                                                    std::vector<uint8_t>& response) = 0;
    virtual ~IDirectIpcResponseProvider() = default;
};
