// PublishedServices: the service names ("MachServices") the supervisor
// publishes for one job of the system domain, for as long as the job is
// loaded.
//
// Each name is a socket bound in the root-owned run folder, made by the
// supervisor as root, so a job that runs as another user still serves a
// system-wide name and no other user can take it. The job receives the
// sockets from descriptor 3 on and takes them over, listening on them
// (XpcSocket::adoptInheritedService); until it does, a client's connect is
// refused. Each run gets sockets of its own, so a client never meets a run
// that has ended. When the job is unloaded the socket file is removed,
// unless another has taken its place meanwhile.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace OM {

class PublishedServices {
public:
    // Binds every name; a name that cannot be bound is logged and left out
    // (the job may still publish it itself, as before).
    explicit PublishedServices(const std::vector<std::string>& names);
    ~PublishedServices();
    PublishedServices(const PublishedServices&) = delete;
    PublishedServices& operator=(const PublishedServices&) = delete;

    bool empty() const { return m_sockets.empty(); }
    std::vector<int> descriptors() const;
    // The environment entry naming the descriptors, in their order.
    std::string environmentEntry() const;

private:
    struct Socket {
        std::string name;
        std::string path;
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<Socket> m_sockets;
};

} // namespace OM
