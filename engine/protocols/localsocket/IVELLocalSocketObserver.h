// IVELLocalSocketObserver: receives what arrives on an accepted connection.
#pragma once

//
// Each call names the socket it comes from: an observer that replaces one
// connection by another can then tell a late event of the old one (its
// worker may already be on its way into a callback while the new one is
// adopted) from the new one's.
#include <cstdint>
#include <vector>

class VELLocalSocket;

class IVELLocalSocketObserver {
public:
    virtual ~IVELLocalSocketObserver() = default;
    // One chunk exactly as read (1 to 4096 bytes), on the receive worker with
    // the socket's lock held. Chunk borders follow the reads, not messages.
    virtual void dataReceived(VELLocalSocket& socket, const std::vector<uint8_t>& bytes) = 0;
    // The peer closed the stream or a read failed; not reported when the
    // owner stopped the socket itself.
    virtual void socketDisconnected(VELLocalSocket& socket) = 0;
};
