// The reading side of a connection's socket (private to the connection's
// sources): whoever holds the read token reads and hands frames on, the
// reader thread or a synchronous caller while the reader runs a handler.
#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrameReader.h"

namespace OM {
namespace Xpc {

struct Connection::ReadState {
    ReadState(int socket, pid_t peer, bool hello) : fd(socket), sender(peer), awaitHello(hello) {}

    const int fd;
    const pid_t sender;
    // Held by whoever reads the socket: the reader thread, or a synchronous
    // caller while the reader runs a handler. Guards the fields below it.
    std::mutex token;
    FrameReader frames;
    size_t held = 0;  // this connection's share of the frame budget
    bool large = false;
    // Nothing is buffered, and the storage or the allocator holds memory of
    // a large frame that is given back once the peer is quiet.
    bool spareStorage = false;
    // A client's reader takes the hello first.
    bool awaitHello;
    // Reading is over; whoever holds the token next stops.
    std::atomic<bool> ended{false};
    // Counts the times the reader let go of the token to run a handler.
    std::atomic<unsigned> yields{0};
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
