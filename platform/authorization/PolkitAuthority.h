// PolkitAuthority: asks polkit (polkitd, on the system bus) whether a
// process may perform an action, as its authority's CheckAuthorization call
// does: the subject is the process itself ("unix-process": its pid, its
// start time and its user), so a process that ended and whose pid was
// taken by another never counts as the one asked about.
//
// With user interaction allowed, polkitd has the authentication agent of the
// subject's session (the desktop's, or a text agent registered for the
// process) ask for what the action's rule wants (an administrator's
// password for "auth_admin_keep"). The call then lasts as long as the person
// takes to answer, up to `limit`: once it passes, the check is cancelled
// (the agent's question withdrawn) and the answer is TimedOut. Every call
// opens a connection of its own, so checks made at once never wait on each
// other.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace OM {

struct PolkitSubject {
    pid_t pid = -1;
    uint64_t startTime = 0; // clock ticks since boot, field 22 of /proc/<pid>/stat
    uid_t uid = static_cast<uid_t>(-1);
};

enum class PolkitResult {
    Authorized,
    NotAuthorized,   // refused, or the person asked did not authenticate
    ChallengeNeeded, // only with interaction, which was not allowed
    NoAgent,         // only with interaction, allowed, but no authentication agent serves the subject
    Dismissed,       // the person dismissed the agent's question
    TimedOut,        // no answer within the limit: the check was cancelled
    Failed,          // polkitd refused the question (unknown action, subject gone)
    Unreachable,     // no system bus, or nobody serves polkit on it
};

struct PolkitAnswer {
    PolkitResult result = PolkitResult::Unreachable;
    std::string detail; // what the bus or polkitd said, for the log
};

PolkitAnswer polkitCheckAuthorization(const std::string& actionId, const PolkitSubject& subject,
                                      bool allowUserInteraction, std::chrono::milliseconds limit);

} // namespace OM
