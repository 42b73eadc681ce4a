// VELLocalSocket: one accepted connection of a VELLocalSocketServer.
//
// Reads on a receive worker of its own and hands every chunk to its observer;
// writes are one write call each. The peer's credentials are captured and its
// process pinned right after accept, so the owner judges the peer by who
// connected, never by a process id looked up again later.
//
// The observer's callbacks run with the socket's lock held: an observer must
// not stop or destroy the socket from inside them (the stop joins the very
// thread that runs the callback). Destroying the socket stops the worker and
// closes the descriptor.
#pragma once

#include "platform/xpc/XpcPeerCredentials.h"

#include <cstdint>
#include <memory>
#include <vector>

class IVELLocalSocketObserver;

class VELLocalSocket {
public:
    // Takes ownership of a connected descriptor; only the server creates
    // sockets. The peer is whatever could be captured at accept.
    VELLocalSocket(int connectedFd, OM::Xpc::PeerCredentials peer);
    VELLocalSocket(const VELLocalSocket&) = delete;
    VELLocalSocket& operator=(const VELLocalSocket&) = delete;
    virtual ~VELLocalSocket();

    // Stores the observer and starts the receive worker; false (observer
    // unchanged) when a worker exists already. A thread that cannot be
    // created raises std::system_error.
    bool startReceiveWorkerThread(IVELLocalSocketObserver* observer);
    // Detaches the observer, shuts the connection down, closes it and joins
    // the worker. The observer gets nothing more, not even a disconnect.
    void stopReceiveWorkerThread();
    // One write call with all the bytes; false when it fails or is short.
    bool writeData(const std::vector<uint8_t>& bytes);
    // Shuts the connection down in both directions, keeping the descriptor.
    bool shutdown();

    // The descriptor, or -1 once closed. For logs and socket options only.
    int descriptor() const;
    // The peer as captured at accept (invalid when it could not be pinned).
    const OM::Xpc::PeerCredentials& peer() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
