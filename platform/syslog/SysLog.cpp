#include "platform/syslog/SysLog.h"

#include "platform/paths/OmPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace OM {

namespace {

std::mutex gMutex;
int gFd = -1;
std::string gConnectedPath;

// Connects (again) when none is open or the root prefix moved; gMutex held.
bool connectSocket(const std::string& path)
{
    if (gFd >= 0 && gConnectedPath == path)
        return true;
    if (gFd >= 0) {
        ::close(gFd);
        gFd = -1;
    }
    struct sockaddr_un address = {};
    struct stat info;
    if (path.size() >= sizeof address.sun_path || ::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    gFd = fd;
    gConnectedPath = path;
    return true;
}

} // namespace

std::string SysLog::socketPath()
{
    return OmPaths::underRoot("/dev/log");
}

bool SysLog::send(int priority, const std::string& text)
{
    const std::string message = "<" + std::to_string(priority) + ">" + program_invocation_short_name + "[" +
                                std::to_string(::getpid()) + "]: " + text;
    std::lock_guard<std::mutex> lock(gMutex);
    if (!connectSocket(socketPath()))
        return false;
    // Never block the caller on a slow or stuck syslog daemon.
    if (::send(gFd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        if (errno != EAGAIN) {
            ::close(gFd);
            gFd = -1;
        }
        return false;
    }
    return true;
}

} // namespace OM
