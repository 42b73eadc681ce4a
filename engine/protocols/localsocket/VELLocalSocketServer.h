// VELLocalSocketServer: a Unix-domain stream socket in the file system that
// accepts connections on an accept worker of its own.
//
// Each accepted connection becomes a VELLocalSocket offered to the observer,
// which keeps it or refuses it (then it is shut down and closed before the
// next accept). The socket file is restricted to mode 0700, so only its owner
// and root can connect. A server listens once: a second listen while it
// listens is refused.
//
// A failed accept that can pass (the process or the system out of
// descriptors or memory) is logged once and retried after a short pause, so
// one bad moment never ends the service for good. Any other failure ends
// listening: the listening socket is closed, isListening turns false and a
// new listen on the same object works.
//
// Paths must fit sockaddr_un's path field with their terminating zero; a
// longer path is refused, never shortened (a shortened path would name
// another file).
#pragma once

#include <memory>
#include <string>

class IVELLocalSocketServerObserver;

class VELLocalSocketServer {
public:
    explicit VELLocalSocketServer(IVELLocalSocketServerObserver* observer);
    VELLocalSocketServer(const VELLocalSocketServer&) = delete;
    VELLocalSocketServer& operator=(const VELLocalSocketServer&) = delete;
    // Stops the accept worker. The socket file stays; the next listen on the
    // same path replaces it.
    virtual ~VELLocalSocketServer();

    // Binds (replacing a file left behind at the path), listens, restricts the
    // file to 0700 and starts the accept worker.
    bool listen(const std::string& path);
    // The last step of listen.
    bool startAcceptWorkerThread();
    // Wakes the accept worker, closes the listening socket and joins it.
    void stopAcceptWorkerThread();
    // Listening since a successful listen, until a stop or an accept failure
    // that cannot pass.
    bool isListening() const;

    // Longest path listen takes (without its terminating zero).
    static size_t maxPathLength();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
