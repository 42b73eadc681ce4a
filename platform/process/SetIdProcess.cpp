#include "platform/process/SetIdProcess.h"

#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace OM {

bool isSetIdProcess()
{
    return ::getauxval(AT_SECURE) != 0 || ::getegid() != ::getgid() || ::geteuid() != ::getuid();
}

bool holdsTheUsersFileRights()
{
    // Asked with an id no one has, each call changes nothing and answers the
    // id held.
    return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == ::getgid()
        && static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == ::getuid();
}

GroupFileRights::GroupFileRights()
{
    // The file-system ids are the calling thread's alone (direct system
    // calls: the C library changes them per thread too, but says nothing of
    // it), so no other thread gains the group meanwhile.
    const gid_t group = ::getegid();
    m_previous = static_cast<unsigned>(::syscall(SYS_setfsgid, group));
    m_ok = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == group;
}

GroupFileRights::~GroupFileRights()
{
    ::syscall(SYS_setfsgid, static_cast<gid_t>(m_previous));
    // A scope that cannot give the group back leaves the thread with a file
    // right no code of it expects: nothing after may run on it.
    if (static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) != static_cast<gid_t>(m_previous))
        ::abort();
}

} // namespace OM
