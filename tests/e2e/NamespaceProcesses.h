// The processes of a program that run inside a network namespace, found
// from /proc by the namespace each process is in: a test stops the client's
// openvpn without touching the host's other ones (the gateway's servers,
// other tests').
#pragma once

#include "tests/support/TempDir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace e2e {

// The openvpn processes in the network namespace `nsName` (the host's other
// openvpn processes, e.g. the gateway's servers, are not counted).
inline std::vector<std::string> openVpnProcessesIn(const std::string& nsName)
{
    std::vector<std::string> found;
    struct stat ns {};
    if (::stat(("/run/netns/" + nsName).c_str(), &ns) != 0)
        return {"no namespace " + nsName};
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {"no /proc"};
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat processNs {};
        if (::stat(("/proc/" + pid + "/ns/net").c_str(), &processNs) != 0 || processNs.st_ino != ns.st_ino
            || processNs.st_dev != ns.st_dev)
            continue;
        if (testsupport::readFile("/proc/" + pid + "/comm") == "openvpn\n")
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

} // namespace e2e
