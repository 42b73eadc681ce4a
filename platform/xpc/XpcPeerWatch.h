// PeerWatch: ends the reading side of a connection the moment its peer
// process ends.
//
// A connection serves its peer only while the process it admitted lives:
// once that process has ended, another process may take its pid. Every read
// proves the pid was still the peer's (Connection); this watch also wakes a
// reader blocked on a socket that another process keeps open, so the
// connection ends at once rather than at a next read that may never come.
//
// One thread waits on the pidfds of all watched peers (epoll): watching costs
// two descriptors and nothing on the path of a message. When a peer ends, its
// flag is set and the reading side of its socket is shut down: what the peer
// queued before is still read, nothing can be queued after. The thread runs
// only while something is watched, and the unwatch() that removes the last
// watch joins it, so a program that closes all its connections is left with
// no thread of ours.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace OM {
class PinnedProcess;

namespace Xpc {

class PeerWatch {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // Watches `process` for the connection on `socketFd` (a duplicate is
    // held until unwatch(), so the caller may close its descriptor at any
    // time). A token for unwatch(), or 0 when the process cannot be watched
    // (logged): its connection then ends at its next read.
    static uint64_t watch(const OM::PinnedProcess& process, int socketFd, Flag ended);
    // Stops watching (also after the process ended); 0 is ignored. Must not
    // be called from inside the watch, which never calls out of this module.
    static void unwatch(uint64_t token);
};

}  // namespace Xpc
}  // namespace OM
