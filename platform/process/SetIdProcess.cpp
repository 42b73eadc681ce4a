#include "platform/process/SetIdProcess.h"

#include <sys/auxv.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace OM {

bool isSetIdProcess()
{
    return ::getauxval(AT_SECURE) != 0 || ::getegid() != ::getgid() || ::geteuid() != ::getuid();
}

bool runWithTheUsersFileRights(const std::function<void()>& work)
{
    if (!isSetIdProcess()) {
        work();
        return true;
    }
    bool ran = false;
    try {
        // The file-system ids are the calling thread's alone: the rest of
        // the process keeps the ids it was given, and they go with this
        // thread.
        std::thread worker([&] {
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            // Each call answers the id held before it: asked again, it tells
            // whether the change took.
            ::setfsgid(gid);
            ::setfsuid(uid);
            if (static_cast<gid_t>(::setfsgid(gid)) != gid || static_cast<uid_t>(::setfsuid(uid)) != uid)
                return;
            work();
            ran = true;
        });
        worker.join();
    } catch (const std::system_error&) {
        return false;
    }
    return ran;
}

} // namespace OM
