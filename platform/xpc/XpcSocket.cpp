#include "platform/xpc/XpcSocket.h"

#include "platform/paths/OmPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace OM {
namespace Xpc {

namespace {

constexpr int kBacklog = 64;

// Every byte received names its sender (see the header).
void passCredentials(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
}

bool makeAddress(const std::string& name, bool abstract, sockaddr_un& addr, socklen_t& len, std::string& error)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    const size_t room = sizeof(addr.sun_path) - 1;
    if (name.empty() || name.size() > room) {
        error = "socket name empty or too long";
        return false;
    }
    if (abstract) {
        // Leading NUL: an abstract name, gone with its last socket, no file.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
        std::memcpy(addr.sun_path, name.data(), name.size());
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    }
    return true;
}

// The sender a received message names (SCM_CREDENTIALS). It only tells
// bytes of the admitted peer from bytes of another process holding the
// socket: who the peer is rests on what the kernel recorded at connect
// (PeerGroup), never on a pid named here. Descriptors a peer passes along
// are closed unread.
void readControl(msghdr& message, pid_t& sender)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
            sender = credentials.pid;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                ::close(passed);
            }
        }
    }
}

int connectAddress(const std::string& name, bool abstract, std::chrono::milliseconds limit, std::string& error)
{
    sockaddr_un addr;
    socklen_t len = 0;
    if (!makeAddress(name, abstract, addr, len, error))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A listener with a full backlog makes connect() wait; the send limit
    // bounds that wait too.
    XpcSocket::setSendLimit(fd, limit);
    passCredentials(fd);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        error = std::string("connect: ") + std::strerror(err);
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int listenAddress(const std::string& name, bool abstract, std::string& error)
{
    sockaddr_un addr;
    socklen_t len = 0;
    if (!makeAddress(name, abstract, addr, len, error))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    passCredentials(fd);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, kBacklog) != 0) {
        error = std::string("bind/listen: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool makeFolders(const std::string& dir)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a user's agents: ours alone. Missing parents are made as
// usual; the folder itself is made 0700, and one found with wider bits is
// narrowed, provided it is ours.
bool makePrivateFolder(const std::string& dir, std::string& error)
{
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(dir.substr(0, slash))) {
        error = "cannot create " + dir.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = dir + " belongs to uid " + std::to_string(st.st_uid);
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        error = "cannot narrow " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A socket file at path that no one listens on any more is removed; a live
// one, or anything else at that path, is an error.
bool clearStaleSocket(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        std::string probeError;
        int probe = connectAddress(path, false, std::chrono::milliseconds(1000), probeError);
        if (probe >= 0 || errno != ECONNREFUSED) {
            if (probe >= 0)
                ::close(probe);
            error = "a listener is already serving " + path;
            return false;
        }
        ::unlink(path.c_str());  // refused: left behind by a listener that died
    }
    return true;
}

int listenInFolder(const std::string& path, std::string& error)
{
    if (!clearStaleSocket(path, error))
        return -1;
    return listenAddress(path, false, error);
}

// The service names of the inherited-sockets entry, in descriptor order.
std::vector<std::string> inheritedServiceNames()
{
    std::vector<std::string> names;
    const char* value = std::getenv(XpcSocket::kInheritedServicesVariable);
    if (!value)
        return names;
    std::string rest(value);
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        names.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return names;
}

}  // namespace

std::string XpcSocket::runDirectory()
{
    return OmPaths::runFolder();
}

std::string XpcSocket::servicePath(const std::string& serviceName)
{
    // One path component only: it must not climb out of the run folder.
    return OmPaths::serviceSocket(serviceName);
}

std::string XpcSocket::userServicePath(const std::string& serviceName)
{
    return OmPaths::userServiceSocket(serviceName);
}

std::string XpcSocket::userServicePath(const std::string& serviceName, uid_t uid)
{
    return OmPaths::userServiceSocket(serviceName, uid);
}

bool XpcSocket::servicePublished(const std::string& serviceName)
{
    const std::string path = servicePath(serviceName);
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

int XpcSocket::connectPath(const std::string& path, std::chrono::milliseconds limit, std::string& error)
{
    return connectAddress(path, false, limit, error);
}

int XpcSocket::connectAbstract(const std::string& name, std::chrono::milliseconds limit, std::string& error)
{
    return connectAddress(name, true, limit, error);
}

int XpcSocket::listenPath(const std::string& path, std::string& error)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!makeFolders(dir)) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return -1;
    }
    int fd = listenInFolder(path, error);
    if (fd < 0)
        return -1;
    // Anyone may knock; who gets in is the accept hook's decision, made on
    // the peer's pinned credentials.
    ::chmod(path.c_str(), 0666);
    return fd;
}

int XpcSocket::listenPrivatePath(const std::string& path, std::string& error)
{
    if (!makePrivateFolder(path.substr(0, path.rfind('/')), error))
        return -1;
    return listenInFolder(path, error);
}

int XpcSocket::bindServicePath(const std::string& path, std::string& error)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!makeFolders(dir)) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return -1;
    }
    if (!clearStaleSocket(path, error))
        return -1;
    sockaddr_un addr;
    socklen_t len = 0;
    if (!makeAddress(path, false, addr, len, error))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    passCredentials(fd);
    // Bound, not listening: the job listens once it runs, so every client
    // meets the job's credentials (a socket's peer credentials are those of
    // whoever called listen last). Until then a connect is refused and the
    // client tries again, as it would with no job at all.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        error = std::string("bind: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // As for listenPath: anyone may knock, the job's accept hook decides.
    ::chmod(path.c_str(), 0666);
    return fd;
}

int XpcSocket::adoptInheritedService(const std::string& serviceName)
{
    const std::string path = servicePath(serviceName);
    if (path.empty())
        return -1;
    const std::vector<std::string> names = inheritedServiceNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != serviceName)
            continue;
        const int fd = kFirstInheritedFd + static_cast<int>(i);
        int type = 0;
        socklen_t typeLen = sizeof type;
        sockaddr_un bound{};
        socklen_t boundLen = sizeof bound;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_STREAM
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0 || bound.sun_family != AF_UNIX
            || boundLen <= offsetof(sockaddr_un, sun_path)
            || std::strncmp(bound.sun_path, path.c_str(), sizeof bound.sun_path) != 0)
            return -1;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        passCredentials(fd);
        // Listening here makes the kernel name this process to every
        // client that connects.
        if (::listen(fd, kBacklog) != 0)
            return -1;
        return fd;
    }
    return -1;
}

int XpcSocket::listenAbstract(const std::string& name, std::string& error)
{
    return listenAddress(name, true, error);
}

bool XpcSocket::writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;  // includes EAGAIN: the send limit ran out
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t XpcSocket::sendSome(int fd, const struct iovec* pieces, size_t count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = std::min<size_t>(count, IOV_MAX);
    return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t XpcSocket::receive(int fd, uint8_t* data, size_t size, pid_t& sender)
{
    sender = 0;
    iovec io{data, size};
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(ucred))];
    } control{};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0)
        return n;
    // Descriptors a peer passes along do not fit the buffer: the kernel
    // drops them, and they never reach us.
    readControl(message, sender);
    return n;
}

long XpcSocket::pendingBytes(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void XpcSocket::setSendLimit(int fd, std::chrono::milliseconds limit)
{
    const long long ms = limit.count() > 0 ? limit.count() : 1;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace Xpc
}  // namespace OM
