// The OmVpnSDK shared library's own translation unit: the library is the
// SDK core and the om_ runtime, whole; this file gives the target a source
// of its own, and the library's one step at load.
//
// A client of the SDK installed set-group-ID to the product's group holds
// the group as a credential only (platform/process/SetIdProcess.h): the
// product's own programs take their user's file rights before any thread
// starts; another program may not, so the library does it when it is
// loaded. The file-system ids are each thread's own: when threads that run
// with the group's file rights already exist, taking the user's on this
// thread would leave them with theirs, so the library gives the group up
// wholly instead (the servers then refuse the client, rather than its
// threads acting with the group's rights on paths its user names).
#include "platform/process/SetIdProcess.h"
#include "sdk/OmVpnIpcData.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The file-system gid of thread `tid` of this process, from the fourth field
// of its status's "Gid:" line; false when it cannot be read.
bool fileSystemGidOf(const std::string& tid, gid_t& gid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
        unsigned real = 0, effective = 0, saved = 0, files = 0;
        if (std::sscanf(line.c_str(), "Gid: %u %u %u %u", &real, &effective, &saved, &files) == 4) {
            gid = files;
            return true;
        }
    }
    return false;
}

// Every thread but the caller already holds its user's file rights (a
// thread that ended meanwhile holds nothing).
bool otherThreadsHoldTheUsersFileRights()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    const std::string self = std::to_string(::syscall(SYS_gettid));
    bool hold = true;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self)
            continue;
        gid_t gid = 0;
        if (fileSystemGidOf(tid, gid) ? gid != ::getgid() : ::access(("/proc/self/task/" + tid).c_str(), F_OK) == 0)
            hold = false;
    }
    ::closedir(tasks);
    return hold;
}

__attribute__((constructor)) void keepTheGroupACredentialOnly()
{
    if (!OM::isSetIdProcess())
        return;
    // No thread can start meanwhile on its own: a constructor runs where the
    // program loads this library, and a thread that started before was
    // counted.
    if (otherThreadsHoldTheUsersFileRights() && OM::takeTheUsersFileRights())
        return;
    const gid_t real = ::getgid();
    // The C library changes every thread's ids.
    if (::setresgid(real, real, real) != 0) {
        std::fprintf(stderr, "OmVpnSDK: cannot give up the group of the program's set-group-ID bit: %s\n",
                     std::strerror(errno));
        std::abort();
    }
    std::fprintf(stderr, "OmVpnSDK: threads of this program started with the group's file rights before the SDK was "
                         "loaded: the group is given up\n");
}

} // namespace
