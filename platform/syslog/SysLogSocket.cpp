/*
 * Sends syslog datagrams over one cached connection. Each send() goes through connectTo(), which
 * reuses the descriptor while the path is unchanged and otherwise closes it and connects anew.
 * m_fd and m_path are set together, only after connect() succeeds.
 */
#include "platform/syslog/SysLogSocket.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace OM {

SysLogSocket::~SysLogSocket()
{
    close();
}

void SysLogSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool SysLogSocket::connectTo(const std::string& path)
{
    if (m_fd >= 0 && m_path == path)
        return true;
    close();
    struct sockaddr_un address = {};
    struct stat info = {};
    // The path needs room for its terminating zero in sun_path, so one that is too long is refused
    // and not cut to another name.
    if (path.size() >= sizeof address.sun_path || ::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

bool SysLogSocket::send(const std::string& path, int priority, const std::string& tag, const std::string& text)
{
    return send(path, priority, tag, text, ::getpid());
}

bool SysLogSocket::send(const std::string& path, int priority, const std::string& tag, const std::string& text,
                        pid_t pid)
{
    if (!connectTo(path))
        return false;
    const std::string message =
        "<" + std::to_string(priority) + ">" + tag + "[" + std::to_string(pid) + "]: " + text;
    // Never block the caller on a slow or stuck syslog daemon.
    if (::send(m_fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        // EAGAIN means a full queue on a working connection, which is kept; after another error
        // the next send() connects again.
        if (errno != EAGAIN)
            close();
        return false;
    }
    return true;
}

} // namespace OM
