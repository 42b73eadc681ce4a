// SendQueue: one-way messages to one peer, written by a writer of the
// queue's own, so that whoever sends them never waits for that peer.
//
// A server that tells its listeners of events must not be held up by one
// that does not read: its socket fills, and a write then waits up to the
// connection's I/O limit. Each listener gets a SendQueue; send() only puts
// the message in it and returns. The writer (a thread started while there
// is something to write, ending when the queue is empty) writes the
// messages in order. A peer that lets `capacity` messages pile up reads
// too slowly to be kept: its connection is ended at once, without waiting
// for anything of it (the writer's blocked write fails), and later
// messages are refused. One that reads nothing while fewer wait is let go
// when the writer's write has made no progress for the connection's I/O
// limit: the connection ends then, as lost, and what waits is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/xpc/XpcConnection.h"

namespace OM {
namespace Xpc {

class SendQueue {
public:
    static constexpr size_t kDefaultCapacity = 64;

    explicit SendQueue(std::shared_ptr<Connection> connection, size_t capacity = kDefaultCapacity);
    // Drops what was not written yet, without waiting for the peer (the
    // connection stays as it is).
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Queues a one-way message; never waits. False when it was refused:
    // the queue was full (the connection is ended now) or the connection
    // was ended before.
    bool send(const std::string& selector, ValueList args);
    // Waits (at most `limit`) until everything queued has been written or
    // dropped; false at the limit.
    bool waitUntilWritten(std::chrono::milliseconds limit);

    const std::shared_ptr<Connection>& connection() const { return connection_; }
    // The connection was ended for a full queue.
    bool overflowed() const;

private:
    struct State;
    const std::shared_ptr<Connection> connection_;
    const size_t capacity_;
    std::shared_ptr<State> state_;
};

}  // namespace Xpc
}  // namespace OM
