// IVELLocalSocketObserver: receives what arrives on an accepted connection.
#pragma once

#include <cstdint>
#include <vector>

class IVELLocalSocketObserver {
public:
    virtual ~IVELLocalSocketObserver() = default;
    // One chunk exactly as read (1 to 4096 bytes), on the receive worker with
    // the socket's lock held. Chunk borders follow the reads, not messages.
    virtual void dataReceived(const std::vector<uint8_t>& bytes) = 0;
    // The peer closed the stream or a read failed; not reported when the
    // owner stopped the socket itself.
    virtual void socketDisconnected() = 0;
};
