// RegularFile::openAs: root opens a path with a user's rights.
//
// The open runs on a thread of its own, which takes the user's file-system
// identity (the ids the kernel checks a path against) and gives up every
// capability first: the rest of the process keeps root's identity
// throughout, and the thread's goes with it. Only the calling thread changes
// because the system calls are made directly: the C library's setgroups
// changes every thread of the process. The file-system ids decide no signal
// and no tracing, so the user gains no hold on the process by them.
#include "platform/files/RegularFile.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace OM {
namespace {

// On the calling thread alone: the user's ids for file access, its primary
// group as the only group, and no capability left (one kept across the
// change of ids would read past the user's rights). 0, or the errno of the
// step that failed.
int takeFileIdentity(uid_t uid, gid_t gid)
{
    if (::syscall(SYS_setgroups, 1, &gid) != 0)
        return errno;
    // Each call answers the ids held before it: asked again with an id no
    // one has, it tells whether the change took.
    ::syscall(SYS_setfsgid, gid);
    if (static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) != gid)
        return EPERM;
    ::syscall(SYS_setfsuid, uid);
    if (static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) != uid)
        return EPERM;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return errno;
    return 0;
}

} // namespace

RegularFile RegularFile::openAs(const std::string& path, uint64_t maxSize, uid_t uid, gid_t gid)
{
    if (uid == 0)
        return open(path, maxSize);
    RegularFile file;
    file.m_maxSize = maxSize;
    try {
        std::thread opener([&] {
            const int error = takeFileIdentity(uid, gid);
            if (error != 0) {
                file.m_error = std::string("cannot take the rights of uid ") + std::to_string(uid) + ": "
                               + std::strerror(error);
                return;
            }
            file = open(path, maxSize);
        });
        opener.join();
    } catch (const std::system_error& error) {
        file.m_error = std::string("cannot start the opener: ") + error.what();
    }
    return file;
}

} // namespace OM
