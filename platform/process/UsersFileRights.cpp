// takeTheUsersFileRights, on its own: compiled into platform_process and into
// the start object of every program (SetIdStart.cpp), where it runs before
// the C++ runtime, and the sanitizers' if any, may be ready. So it makes
// system calls only, and its start object's copy is built without
// instrumentation.
#include "platform/process/SetIdProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace OM {

bool takeTheUsersFileRights()
{
    const gid_t gid = ::getgid();
    const uid_t uid = ::getuid();
    // Each call answers the id held before it: asked again with an id no
    // one has, it tells whether the change took.
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid
        && static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid;
}

} // namespace OM
