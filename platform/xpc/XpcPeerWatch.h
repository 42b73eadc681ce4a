// PeerWatch: tells, the moment it happens, that a peer process has ended.
//
// A connection serves its peer only while the process it admitted lives:
// once that process has ended, another process may take its pid, and
// nothing on the connection may be read any more. Every read proves the
// peer alive afterwards (Connection); this watch also ends a connection
// whose peer has gone at once, rather than at its next read, which may never
// come while another process keeps the socket open.
//
// One thread per process waits on the pidfds of all the watched peers
// (epoll): watching costs a descriptor and nothing on the path of a
// message. `ended` runs on that thread, once, when the process ends (at
// once when it has already ended); it must be quick and must not wait for a
// connection's handlers. After unwatch() returns it runs no more, except
// when it was running already: what it uses must not depend on the caller
// of unwatch() (hold weak references).
#pragma once

#include <cstdint>
#include <functional>

namespace OM {
class PinnedProcess;

namespace Xpc {

class PeerWatch {
public:
    using Ended = std::function<void()>;

    // A token for unwatch(), or 0 when the process cannot be watched (out
    // of descriptors; logged): its connection then ends at its next read.
    static uint64_t watch(const OM::PinnedProcess& process, Ended ended);
    // Stops watching; 0 and tokens already fired are ignored.
    static void unwatch(uint64_t token);
};

}  // namespace Xpc
}  // namespace OM
