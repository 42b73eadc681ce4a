#include "platform/xpc/XpcPeerCredentials.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace OM {
namespace Xpc {

struct PeerCredentials::Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

bool PeerCredentials::capture(int socketFd, PeerCredentials& out, std::string& error, int64_t connectedAtNs)
{
    int err = 0;
    OM::PinnedProcess::PeerOptions options;
    options.connectedAtNs = connectedAtNs;
    auto pin = std::make_shared<OM::PinnedProcess>(OM::PinnedProcess::fromSocketPeer(socketFd, options, err));
    if (!pin->isValid()) {
        error = std::string("cannot pin peer: ") + std::strerror(err ? err : ESRCH);
        return false;
    }
    std::string path;
    int exeFd = pin->openExecutable(path, err);
    // openExecutable proves the pin alive after the open; a peer that is
    // gone now cannot be identified and is not let in.
    if (exeFd < 0 && err == ESRCH) {
        error = "peer exited before it could be identified";
        return false;
    }
    PeerCredentials result;
    result.process_ = std::move(pin);
    if (exeFd >= 0)
        result.exeFd_ = std::make_shared<const Fd>(exeFd);
    result.exePath_ = path;
    result.exeError_ = exeFd >= 0 ? 0 : err;
    out = std::move(result);
    return true;
}

int PeerCredentials::openExecutable() const
{
    if (!exeFd_)
        return -1;
    // Reopening through our own descriptor gives the caller the same file
    // with an offset of its own, so readers do not disturb each other.
    const std::string self = "/proc/self/fd/" + std::to_string(exeFd_->fd);
    int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : fcntl(exeFd_->fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace Xpc
}  // namespace OM
