// VELHelperToolPeerCheck: the one place that decides whether a process that
// connects to the helper may talk to it, and in which role.
//
// The decision rests on what the connection captured when the peer
// connected: its credentials (pid, effective uid and gid, pinned by a pidfd)
// and the executable it was running, opened through the pin. Nothing is
// looked up again by pid. The peer's executable must still exist as a
// regular file at the path the kernel reported (a deleted or replaced one is
// refused), must carry a valid signature that meets the requirement (the
// plugin's, with the minimum-version clause when the customization names
// one) and the peer's user must have an account. The engine's service user
// gets the service role; every other user, root included, the user role.
#pragma once

#include "platform/xpc/XpcConnection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

enum class VELHelperToolRole { User, Service };

// The peer as the check saw it.
struct VELHelperToolPeer {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::string userName;
    std::string executable;
    // When the process started (clock ticks since boot), read through the
    // pin: with the pid it names the process an administrator's right is
    // asked for.
    uint64_t startTime = 0;
};

class VELHelperToolPeerCheck {
public:
    // `requirement`: the clients' signature requirement without the version
    // clause, which check() adds from the customization.
    explicit VELHelperToolPeerCheck(std::string requirement);

    // True, with the peer and its role, when the connection may be accepted;
    // false (the reason logged) when it must be refused.
    bool check(const std::shared_ptr<OM::Xpc::Connection>& connection, VELHelperToolPeer& peer,
               VELHelperToolRole& role) const;

private:
    const std::string m_requirement;
};
