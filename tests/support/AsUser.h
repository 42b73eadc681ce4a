// A step of a test done as another local user (needs root): a forked child
// takes the user's uid and gid (no other groups), runs the step and ends with
// its result, so the test process keeps its own identity. Only what is safe
// in a forked child belongs in the step (system calls, no locks the test's
// other threads may hold).
#pragma once

#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// The step's result (0 to 99 by convention), 100 when the identity could not
// be taken, -1 when the child could not run or did not end normally. With
// `gid` the child runs as that group instead (as a program installed
// set-group-ID to it would).
inline int runAsUser(uid_t uid, const std::function<int()>& step, gid_t gid = static_cast<gid_t>(-1))
{
    if (gid == static_cast<gid_t>(-1))
        gid = static_cast<gid_t>(uid);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(100);
        ::_exit(step() & 0xff);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
