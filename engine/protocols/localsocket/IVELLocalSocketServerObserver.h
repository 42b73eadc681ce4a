// IVELLocalSocketServerObserver: decides whether a freshly accepted local
// connection is kept.
#pragma once

#include <memory>

class VELLocalSocket;

class IVELLocalSocketServerObserver {
public:
    virtual ~IVELLocalSocketServerObserver() = default;
    // Called on the accept worker with the server's lock held. True keeps the
    // connection (the observer holds the pointer for as long as it wants it);
    // false makes the server shut it down and drop it at once.
    virtual bool newConnection(std::shared_ptr<VELLocalSocket> socket) = 0;
};
