// The reading side of a connection's socket (private to the connection's
// sources): whoever holds the turn reads and hands frames on, the reader
// thread or, while the reader runs a handler, a synchronous caller or a
// writer that finds the socket full.
//
// The turn and the answers of synchronous calls share one mutex and one
// condition variable: a caller checks "my answer came" and "the turn is
// free" together under the mutex before it waits, and every change of
// either is made under it and announced on `changed`, so no caller can miss
// the moment it may read. Whoever takes the turn first hands on the whole
// frames already received (the reader may have read an answer together with
// the frame whose handler it then ran), and only then waits on the socket.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrameReader.h"

namespace OM {
namespace Xpc {

struct Connection::ReadState {
    // bindToPeer: bytes are served only while the checked process lives
    // (the accepting side, which serves a peer it judged). A client's peer
    // is the server it connected to: its end of the socket stays with the
    // server, so the pid its bytes name is enough there, and its reads
    // spare the extra look at the pidfd.
    ReadState(int socket, const PeerCredentials& checked, bool hello, bool bindToPeer)
        : fd(socket),
          peer(checked),
          sender(checked.pid()),
          pidfd(bindToPeer && checked.process() ? checked.process()->pidfd() : -1),
          awaitHello(hello)
    {
    }

    const int fd;
    // The process the connection admitted, its pid and its pidfd (held
    // open by `peer`). Bytes are its own only when they name its pid and
    // were sent while it held that pid (Connection::awaitInput).
    const PeerCredentials peer;
    const pid_t sender;
    const int pidfd;
    // The watch on the peer's process (PeerWatch), ended with the reader.
    uint64_t watch = 0;
    // Set by the watch when the peer's process ended.
    const std::shared_ptr<std::atomic<bool>> peerEnded = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;  // guards `taken` and the results of synchronous calls
    std::condition_variable changed;  // the turn came free, or an answer came
    bool taken = false;  // someone reads (or may read) the socket

    // The turn, when it is free; false at once otherwise.
    bool tryTake()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (taken)
            return false;
        taken = true;
        return true;
    }
    // Waits for the turn, however long its holder keeps it: a synchronous
    // caller or a writer gives it back within its own time limit.
    void take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !taken; });
        taken = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken = false;
        }
        changed.notify_all();
    }

    // The fields below belong to the holder of the turn.
    FrameReader frames;
    size_t held = 0;  // this connection's share of the frame budget
    bool large = false;
    // Nothing is buffered, and the storage or the allocator holds memory of
    // a large frame that is given back once the peer is quiet.
    bool spareStorage = false;
    // A client's reader takes the hello first.
    bool awaitHello;
    // Reading is over; whoever holds the turn next stops.
    std::atomic<bool> ended{false};
    // Set when the reader was left running (a handler outlived the wait for
    // it): the descriptor is then closed by the last of the connection and
    // the reader to be done with it.
    std::atomic<bool> sharesFd{false};
    std::atomic<bool> oneDoneWithFd{false};

    // True when the caller is the last one to use the descriptor.
    bool lastToUseFd() { return !sharesFd || oneDoneWithFd.exchange(true); }

    void finish()
    {
        if (sharesFd && lastToUseFd())
            ::close(fd);
        const bool wasLarge = large || frames.reserved() >= kLargeFrame;
        frames.clear();
        FrameBudget::hold(held, 0);
        if (wasLarge)
            returnFreedMemory();
    }
};

}  // namespace Xpc
}  // namespace OM
