#include "engine/protocols/localsocket/VELLocalSocket.h"

#include "common/Log.h"
#include "engine/protocols/localsocket/IVELLocalSocketObserver.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kReceiveBufferSize = 4096;

} // namespace

struct VELLocalSocket::Private {
    // The socket the observer is told about.
    VELLocalSocket* self = nullptr;
    // Atomic so that writes and reads of it need no lock: a writer holding
    // its own lock must never wait for this socket's lock, which the receive
    // worker holds while its observer takes that writer's lock. The number is
    // closed only after the worker has been joined.
    std::atomic<int> fd{-1};
    IVELLocalSocketObserver* observer = nullptr;
    bool stopping = false;
    std::shared_ptr<std::thread> worker;
    mutable std::recursive_mutex lock;
    OM::Xpc::PeerCredentials peer;

    void receiveLoop();
    bool doReceive(std::vector<uint8_t>& buffer);
};

VELLocalSocket::VELLocalSocket(int connectedFd, OM::Xpc::PeerCredentials peer) : d(std::make_unique<Private>())
{
    d->self = this;
    d->fd = connectedFd;
    d->peer = std::move(peer);
}

VELLocalSocket::~VELLocalSocket()
{
    stopReceiveWorkerThread();
}

int VELLocalSocket::descriptor() const
{
    return d->fd;
}

const OM::Xpc::PeerCredentials& VELLocalSocket::peer() const
{
    return d->peer;
}

bool VELLocalSocket::startReceiveWorkerThread(IVELLocalSocketObserver* observer)
{
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    if (d->worker) {
        OM::Log(OM::LogWarning, "startReceiveWorkerThread") << "Receive worker thread exists already";
        return false;
    }
    d->observer = observer;
    d->worker = std::make_shared<std::thread>([p = d.get()] { p->receiveLoop(); });
    return true;
}

void VELLocalSocket::stopReceiveWorkerThread()
{
    std::shared_ptr<std::thread> worker;
    {
        std::lock_guard<std::recursive_mutex> guard(d->lock);
        d->stopping = true;
        d->observer = nullptr;
        // The shutdown wakes a worker blocked in read, which then sees the end
        // of the stream. The descriptor is closed only after the join, so the
        // worker can never read from a number the process has reused.
        if (d->fd >= 0)
            ::shutdown(d->fd, SHUT_RDWR);
        worker = std::move(d->worker);
    }
    OM::Log(OM::LogDebug, "stopReceiveWorkerThread") << "stop receive socket worker";
    if (worker)
        worker->join();
    OM::Log(OM::LogDebug, "stopReceiveWorkerThread") << "stopped receive socket worker";
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    if (d->fd >= 0) {
        ::close(d->fd);
        d->fd = -1;
    }
    d->stopping = false;
    d->observer = nullptr;
}

bool VELLocalSocket::shutdown()
{
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    if (d->fd < 0)
        return false;
    if (::shutdown(d->fd, SHUT_RDWR) != 0) {
        OM::Log(OM::LogWarning, "doSocketShutdown") << "failed to do shutdown, err:" << errno;
        return false;
    }
    return true;
}

bool VELLocalSocket::writeData(const std::vector<uint8_t>& bytes)
{
    OM::Log(OM::LogDebug, "writeData") << "send bytes:" << bytes.size();
    const int fd = descriptor();
    // One call with all the bytes. MSG_NOSIGNAL: a peer that has gone makes
    // the write fail (EPIPE) instead of raising SIGPIPE in whatever program
    // links this.
    const ssize_t written = fd < 0 ? -1 : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 1) {
        OM::Log(OM::LogWarning, "sendData") << "Failed to write to socket, err:" << (fd < 0 ? EBADF : errno);
        return false;
    }
    OM::Log(OM::LogTrace, "sendData") << "Wrote bytes:" << static_cast<long long>(written);
    if (static_cast<size_t>(written) < bytes.size()) {
        OM::Log(OM::LogWarning, "sendData")
            << "Could not write all bytes, remaining bytes:" << static_cast<long long>(bytes.size() - written);
        return false;
    }
    return true;
}

bool VELLocalSocket::Private::doReceive(std::vector<uint8_t>& buffer)
{
    const int descriptor = fd;
    OM::Log(OM::LogDebug, "doReceive") << "waiting data..";
    ssize_t count;
    do {
        count = ::read(descriptor, buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    if (count == 0) {
        OM::Log(OM::LogWarning, "doReceive") << "no more data to read";
        return false;
    }
    if (count < 0) {
        OM::Log(OM::LogWarning, "doReceive") << "receive failed with err:" << errno;
        return false;
    }
    std::vector<uint8_t> chunk(buffer.begin(), buffer.begin() + count);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (stopping) {
        OM::Log(OM::LogDebug, "doReceive") << "stopping, break receive loop";
        return false;
    }
    if (observer)
        observer->dataReceived(*self, chunk);
    return true;
}

void VELLocalSocket::Private::receiveLoop()
{
    OM::Log(OM::LogDebug, "socketReceiveWorkerFunc") << "socketReceiveWorkerFunc enter";
    std::vector<uint8_t> buffer(kReceiveBufferSize, 0);
    while (doReceive(buffer)) {
    }
    OM::Log(OM::LogDebug, "socketReceiveWorkerFunc") << "No more data";
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (observer && !stopping)
        observer->socketDisconnected(*self);
    OM::Log(OM::LogDebug, "socketReceiveWorkerFunc") << "socketReceiveWorkerFunc exit";
}
