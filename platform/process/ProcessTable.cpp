/*
 * Reads process facts from /proc: the numeric folder names as a sorted list of pids, and one
 * process's session number.
 */
#include "platform/process/ProcessTable.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace OM {

int ProcessTable::listProcessIds(std::vector<pid_t>& pids)
{
    pids.clear();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return errno;
    // readdir returns null at the end and on failure alike; errno, cleared here, tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (!std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (end && *end == '\0' && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    // Saved before closedir can change it.
    const int error = errno;
    ::closedir(proc);
    if (error != 0) {
        pids.clear();
        return error;
    }
    std::sort(pids.begin(), pids.end());
    return 0;
}

int ProcessTable::readLoginSessionId(pid_t pid, uint32_t& session)
{
    if (pid <= 0)
        return ESRCH;
    std::ifstream in("/proc/" + std::to_string(pid) + "/sessionid");
    unsigned long long value = 0;
    // A file that does not open counts as ESRCH, one without a number as EINVAL; session is
    // untouched in both cases.
    if (!(in >> value))
        return in.is_open() ? EINVAL : ESRCH;
    session = static_cast<uint32_t>(value);
    return 0;
}

} // namespace OM
