// The descriptor of this process's listening Unix-domain socket bound to a
// path, so a test can break a server's socket from outside the server.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// -1 when no descriptor of the process listens on `path`.
inline int listeningDescriptorOf(const std::string& path)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_un address{};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (fd > 2 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0
            && address.sun_family == AF_UNIX && path == address.sun_path
            && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
            found = fd;
    }
    ::closedir(fds);
    return found;
}

} // namespace testsupport
