#include "platform/xpc/XpcListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "platform/xpc/XpcSocket.h"

namespace OM {
namespace Xpc {

Listener::Listener(int fd, std::string name, std::string path, Endpoint endpoint)
    : fd_(fd),
      wakeFd_(::eventfd(0, EFD_CLOEXEC)),
      name_(std::move(name)),
      path_(std::move(path)),
      endpoint_(endpoint)
{
}

std::unique_ptr<Listener> Listener::forService(const std::string& serviceName, std::string* error)
{
    std::string why;
    const std::string path = XpcSocket::servicePath(serviceName);
    int fd = path.empty() ? -1 : XpcSocket::listenPath(path, why);
    if (path.empty())
        why = "invalid service name";
    if (fd < 0) {
        OMLOG(LogError) << "cannot listen on service " << serviceName << ": " << why;
        if (error)
            *error = why;
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(fd, serviceName, path, Endpoint()));
}

std::unique_ptr<Listener> Listener::anonymous(std::string* error)
{
    std::string why = "no random endpoint name";
    Endpoint endpoint = Endpoint::random();
    int fd = endpoint.isValid() ? XpcSocket::listenAbstract(endpoint.socketName(), why) : -1;
    if (fd < 0) {
        OMLOG(LogError) << "cannot create anonymous listener: " << why;
        if (error)
            *error = why;
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(fd, "anonymous " + endpoint.hex(), {}, endpoint));
}

Listener::~Listener()
{
    invalidate();
    ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Listener::setAcceptHook(AcceptHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void Listener::resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_ || thread_.joinable())
        return;
    thread_ = std::thread([this] { acceptLoop(); });
}

void Listener::invalidate()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_)
            return;
        invalidated_ = true;
        thread.swap(thread_);
        hook_ = nullptr;
    }
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof(one)) < 0)
        OMLOG(LogWarning) << "cannot wake the accept thread: " << std::strerror(errno);
    if (thread.joinable())
        thread.join();
    ::shutdown(fd_, SHUT_RDWR);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void Listener::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);  // woken by invalidate() through wakeFd_
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            OMLOG(LogError) << "poll failed: " << std::strerror(errno);
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            OMLOG(LogError) << "accept failed: " << std::strerror(errno);
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: pause instead of spinning on the backlog.
                pollfd wake{wakeFd_, POLLIN, 0};
                if (::poll(&wake, 1, 100) > 0)
                    return;
                continue;
            }
            return;
        }
        acceptOne(fd);
    }
}

void Listener::acceptOne(int fd)
{
    PeerCredentials peer;
    std::string why;
    if (!PeerCredentials::capture(fd, peer, why)) {
        OMLOG(LogWarning) << "refusing unidentifiable peer on " << name_ << ": " << why;
        ::close(fd);
        return;
    }
    AcceptHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
    }
    std::shared_ptr<Connection> connection = Connection::accepted(fd, peer, name_);
    if (!hook || !hook(connection)) {
        OMLOG(LogInfo) << "connection refused on " << name_ << ", pid " << static_cast<long long>(peer.pid())
                       << " uid " << static_cast<unsigned long long>(peer.uid());
        connection->invalidate();
        return;
    }
    connection->resume();
}

}  // namespace Xpc
}  // namespace OM
