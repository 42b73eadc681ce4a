// PeerCredentials: who is on the other end of a connection.
//
// Captured once, when the socket is accepted (or, on the client side, right
// after connecting), and never looked up again by pid: the kernel's
// SO_PEERCRED values are pinned by a pidfd to the very process that
// connected (OM::PinnedProcess), and that process's executable is opened at
// once, while the pidfd shows the process alive. A pid later reused by
// another process therefore cannot be mistaken for the peer: checks run
// against this record, the pin tells whether the peer still exists, and the
// executable descriptor always refers to the file the peer was running when
// it connected. Copies share the pin and the descriptor.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/process/PinnedProcess.h"

namespace OM {
namespace Xpc {

class PeerCredentials {
public:
    PeerCredentials() = default;

    // Reads and pins the peer of a connected Unix socket. False (with a
    // reason) when the peer cannot be pinned, e.g. it has already exited.
    // connectedAtNs: when the connection was known to exist (see
    // OM::PinnedProcess::PeerOptions); 0 means now.
    static bool capture(int socketFd, PeerCredentials& out, std::string& error, int64_t connectedAtNs = 0);

    bool isValid() const { return process_ && process_->isValid(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    uid_t uid() const { return process_ ? process_->uid() : static_cast<uid_t>(-1); }
    gid_t gid() const { return process_ ? process_->gid() : static_cast<gid_t>(-1); }

    // The pinned process, for signature checks of the peer; null when invalid.
    const OM::PinnedProcess* process() const { return process_.get(); }
    // True while the pinned process has not gone.
    bool isAlive() const { return process_ && process_->isAlive(); }

    // A new descriptor (the caller closes it) for the executable the peer ran
    // when it connected, with an offset of its own; -1 when it could not be
    // opened then (another user's process seen without the right to read it).
    // For a root peer of an agent run by another user, which may not open a
    // root process's executable, it is the file the peer presented instead
    // (Listener): what root says it runs, all anyone but root can learn. The
    // same for a peer of the agent's own user that closed itself to the
    // user's other processes (OM::ProcessTracing).
    int openExecutable() const;
    // The path of that executable as the kernel reported it then (empty when
    // unknown). For logs; checks read the file through openExecutable().
    const std::string& executablePath() const { return exePath_; }

private:
    friend class Listener;
    // Takes `fd` (a presented executable) when the peer's own could not be
    // opened; closes it otherwise.
    void adoptPresentedExecutable(int fd);

    struct Fd;
    std::shared_ptr<const OM::PinnedProcess> process_;
    std::shared_ptr<const Fd> exeFd_;
    std::string exePath_;
};

}  // namespace Xpc
}  // namespace OM
