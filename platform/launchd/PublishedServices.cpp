/*
 * Binds one socket file per service name and holds the descriptors until the object is destroyed,
 * when the files go too. Names that cannot be bound are dropped in the constructor, so the
 * descriptor list and the environment entry, both built from the same vector, match position by
 * position.
 */
#include "platform/launchd/PublishedServices.h"

#include "common/Log.h"
#include "platform/xpc/XpcSocket.h"

#include <sys/stat.h>
#include <unistd.h>

namespace OM {

PublishedServices::PublishedServices(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        Socket socket;
        socket.name = name;
        socket.path = Xpc::XpcSocket::servicePath(name);
        // Reported for an empty path, where no bind runs that could set a reason.
        std::string error = "unusable name";
        socket.fd = socket.path.empty() ? -1 : Xpc::XpcSocket::bindServicePath(socket.path, error);
        struct stat info {};
        if (socket.fd >= 0 && ::lstat(socket.path.c_str(), &info) != 0) {
            error = "the socket file is gone";
            ::close(socket.fd);
            socket.fd = -1;
        }
        if (socket.fd < 0) {
            OMLOG(LogError) << "cannot publish " << name << ": " << error;
            continue;
        }
        // Device and inode identify this very file, so the destructor can tell it from a later one
        // at the same path.
        socket.device = info.st_dev;
        socket.inode = info.st_ino;
        OMLOG(LogInfo) << "published " << name << " at " << socket.path;
        m_sockets.push_back(std::move(socket));
    }
}

PublishedServices::~PublishedServices()
{
    for (const Socket& socket : m_sockets) {
        struct stat info {};
        if (::lstat(socket.path.c_str(), &info) == 0 && info.st_dev == socket.device && info.st_ino == socket.inode)
            ::unlink(socket.path.c_str());
        ::close(socket.fd);
    }
}

std::vector<int> PublishedServices::descriptors() const
{
    std::vector<int> fds;
    for (const Socket& socket : m_sockets)
        fds.push_back(socket.fd);
    return fds;
}

std::string PublishedServices::environmentEntry() const
{
    // Sockets "a" and "b" give "a/b" after the equals sign.
    std::string names;
    for (const Socket& socket : m_sockets)
        names += (names.empty() ? "" : "/") + socket.name;
    return std::string(Xpc::XpcSocket::kInheritedServicesVariable) + "=" + names;
}

} // namespace OM
