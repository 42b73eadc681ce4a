// PeerLog: the share of the log the lines of one peer's connections get.
//
// A server logs a few lines for each connection: its check and admission,
// its loss, a call it refuses. Bounded per connection, they would still grow
// with the number of connections, and a client that connects thousands of
// times would rotate out of the log everything written before it. So they
// are bounded per peer instead, by the process's one OM::PeerLogLimit. A
// peer is what the kernel vouches for: the user and group it connected as
// and the file it runs (its device and inode, which every process of that
// program shares, under whatever name or hard link it was started). Its
// path only names it in the lines. A peer's first lines go out, then a
// few a minute; the number held back is said with the next line of that
// peer that goes out.
#pragma once

#include "common/LogLimits.h"
#include "platform/xpc/XpcPeerCredentials.h"

#include <string>

namespace OM {
namespace Xpc {

class PeerLog {
public:
    // No peer's: every line goes out.
    PeerLog() = default;
    explicit PeerLog(const PeerCredentials& peer);

    // Whether a line of this peer may go out now; `note` is then empty or
    // says how many of its lines were held back, for the end of the line.
    // A line that says it stands for lines not logged before it stands for
    // `records`: held back, they are all counted.
    bool admit(std::string& note, size_t records = 1) const;
    // Releases what `held` holds, and then says how many lines were held
    // back before, when this peer may log now; drops it otherwise. A hold
    // that holds nothing costs the peer nothing.
    void release(OM::LogHold& held) const;

    // "uid <uid> <executable> (<device>:<inode>)"; empty for no peer.
    const std::string& name() const { return name_; }

private:
    std::string key_;   // what the share is kept under
    std::string name_;  // how its lines name it
};

}  // namespace Xpc
}  // namespace OM
