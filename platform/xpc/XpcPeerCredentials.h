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
// it connected. Copies share the pin and the descriptor. (Who may connect at
// all rests on the ids the kernel recorded at connect: PeerGroup.)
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
    // opened then: another user's process seen without the right to read
    // it, or a process the kernel closed to us (a set-group-ID program run
    // by our own user, seen by that user's agent).
    int openExecutable() const;
    // Why the executable could not be opened (an errno; 0 when it was).
    int executableError() const { return exeError_; }
    // The path of that executable as the kernel reported it then (empty when
    // unknown). For logs; checks read the file through openExecutable().
    const std::string& executablePath() const { return exePath_; }

    // True when the listener admitted the peer because the credentials the
    // kernel recorded at connect carry the listener's group (PeerGroup): it
    // runs one of the programs installed set-group-ID to that group. False
    // for a peer vouched for by its user, and on the client side.
    bool carriesGroup() const { return carriesGroup_; }

private:
    friend class Listener;

    struct Fd;
    std::shared_ptr<const OM::PinnedProcess> process_;
    std::shared_ptr<const Fd> exeFd_;
    std::string exePath_;
    int exeError_ = 0;
    bool carriesGroup_ = false;
};

}  // namespace Xpc
}  // namespace OM
